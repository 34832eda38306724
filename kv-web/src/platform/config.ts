// The five service settings are fixed when the web app is built (Vite
// variables). URLs are kept without trailing slashes so that callers can
// append paths that start with "/".

export interface ServiceSettings {
  readonly backendUrl: string
  readonly backendKey: string
  readonly engineUrl: string
  readonly agentUrl: string
  readonly siteUrl: string
}

export type ServiceSettingsSource = Partial<Record<
  'VITE_KV_BACKEND_URL' | 'VITE_KV_BACKEND_KEY' | 'VITE_KV_ENGINE_URL' | 'VITE_KV_AGENT_URL' | 'VITE_KV_SITE_URL',
  string | undefined
>>

export function withoutTrailingSlash(url: string): string {
  return url.trim().replace(/\/+$/, '')
}

export function readServiceSettings(env: ServiceSettingsSource): ServiceSettings {
  return Object.freeze({
    backendUrl: withoutTrailingSlash(env.VITE_KV_BACKEND_URL ?? ''),
    backendKey: (env.VITE_KV_BACKEND_KEY ?? '').trim(),
    engineUrl: withoutTrailingSlash(env.VITE_KV_ENGINE_URL ?? ''),
    agentUrl: withoutTrailingSlash(env.VITE_KV_AGENT_URL ?? ''),
    siteUrl: withoutTrailingSlash(env.VITE_KV_SITE_URL ?? ''),
  })
}

export const serviceSettings: ServiceSettings = readServiceSettings(import.meta.env)
