/// <reference types="vite/client" />

interface ImportMetaEnv {
  readonly VITE_KV_BACKEND_URL?: string
  readonly VITE_KV_BACKEND_KEY?: string
  readonly VITE_KV_ENGINE_URL?: string
  readonly VITE_KV_AGENT_URL?: string
  readonly VITE_KV_SITE_URL?: string
}

interface ImportMeta {
  readonly env: ImportMetaEnv
}

declare module '*.vue' {
  import type { DefineComponent } from 'vue'
  const component: DefineComponent<object, object, unknown>
  export default component
}
