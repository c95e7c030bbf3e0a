// The page-wide mark that the application is updating itself (set by the update dialog while an
// update is checked, downloaded and installed); the component installer refuses to start then.
let inProgress = false;

export function isAppUpdateInProgress(): boolean {
  return inProgress;
}

export function setAppUpdateInProgress(value: boolean): void {
  inProgress = value;
}
