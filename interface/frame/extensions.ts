// What the areas hand the frame at start. The frame never imports an area: interface/areas.ts
// installs each area, which registers here what the frame calls at its own moments.
import { computed, markRaw, ref, shallowReactive, type Component } from 'vue';
import type { AxiosHeaders, AxiosRequestConfig } from 'axios';

/** Runs on every API request once the login token is set; throwing refuses the request. */
export type RequestPreparer = (config: AxiosRequestConfig, headers: AxiosHeaders) => void;

/** The conditions a notice's text reports (a platform's missing login), each closed by notices.close(condition). */
export type NoticeConditionReader = (notice: { message: string; description: string }) => string[];

export interface FrameExtensions {
  /** Before the application mounts (e.g. the window-close handler). Failures are logged. */
  beforeMount: Array<() => Promise<void>>;
  requestPreparers: RequestPreparer[];
  /** At sign-out and when the server no longer accepts the login. */
  userStateResets: Array<() => void>;
  /** After the stored login was confirmed by the server at start, and after a sign-in. */
  afterSignIn: Array<() => Promise<void>>;
  /** Before the program replaces itself with an update; a failure stops the install. */
  beforeUpdateInstall: Array<() => Promise<void>>;
  /** Shown above every page, in registration order. */
  rootComponents: Component[];
  /** Cards of the home page between the welcome and the shortcuts. */
  homeCards: Component[];
  /** Read in every notice's text as it is shown (frame/notices). */
  noticeConditions: NoticeConditionReader[];
}

export const frameExtensions: FrameExtensions = {
  beforeMount: [],
  requestPreparers: [],
  userStateResets: [],
  afterSignIn: [],
  beforeUpdateInstall: [],
  rootComponents: shallowReactive<Component[]>([]),
  homeCards: shallowReactive<Component[]>([]),
  noticeConditions: [],
};

/** Adds a component to one of the frame's component lists once. */
export function addFrameComponent(list: Component[], component: Component): void {
  if (!list.includes(component)) list.push(markRaw(component));
}

/** Adds a hook once (installing an area twice registers nothing new). */
export function addFrameHook<T>(list: T[], hook: T): void {
  if (!list.includes(hook)) list.push(hook);
}

/** How many pieces of the sign-in's work are under way (the stored login's check, the after-sign-in hooks). */
const signInWork = ref(0);

/**
 * Whether the sign-in's work is under way: at start the stored login's check and, after it as after
 * a sign-in, the after-sign-in hooks (the ERP accounts' automatic sign-in). A page whose state comes
 * from what that work brings decides nothing is missing until it has settled.
 */
export const signInSettling = computed(() => signInWork.value > 0);

/** Marks the sign-in's work as under way until the function it returns is called (once). */
export function holdSignInWork(): () => void {
  signInWork.value += 1;
  let held = true;
  return () => {
    if (!held) return;
    held = false;
    signInWork.value -= 1;
  };
}

/** Runs the after-sign-in hooks one after another. */
export async function runAfterSignIn(): Promise<void> {
  const release = holdSignInWork();
  try {
    for (const hook of frameExtensions.afterSignIn) await hook();
  } finally {
    release();
  }
}
