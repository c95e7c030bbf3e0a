/// <reference types="vite/client" />
declare module '*.vue' {
  import type { DefineComponent } from 'vue';
  const component: DefineComponent<object, object, unknown>;
  export default component;
}
interface ImportMetaEnv {
  /** Origin of the vendor's API server (scheme, host, port), from the build setting. */
  readonly VITE_BRIVANE_API_ORIGIN?: string;
  /** WeCom user id that owns, and is first member of, every notification group created here. */
  readonly VITE_BRIVANE_WECOM_GROUP_OWNER?: string;
  /** The older invoice service's identification headers `userType` and `x-user-id`, from the build settings. */
  readonly VITE_BRIVANE_LEGACY_USER_TYPE?: string;
  readonly VITE_BRIVANE_LEGACY_USER_ID?: string;
}
