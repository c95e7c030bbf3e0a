// Installs every area's part in the frame (hooks, providers, components). Called once at start,
// before the application mounts; tests call it too.
import { installErpArea } from './erp/area';
import { installAutomationArea } from './automation/area';

export function installAreas(): void {
  installErpArea();
  installAutomationArea();
}
