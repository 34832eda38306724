import { createClient, type SupabaseClient } from '@supabase/supabase-js'
import { serviceSettings, type ServiceSettings } from './config'

// One backend client per page: every area shares its session, its token
// renewal and its authentication listeners.
let client: SupabaseClient | null = null

export function createBackendClient(settings: Pick<ServiceSettings, 'backendUrl' | 'backendKey'>): SupabaseClient {
  if (!settings.backendUrl || !settings.backendKey) {
    // A build without its settings cannot reach any service; say which one is missing
    // instead of the client's generic "supabaseUrl is required".
    const missing = [
      settings.backendUrl ? null : 'VITE_KV_BACKEND_URL',
      settings.backendKey ? null : 'VITE_KV_BACKEND_KEY',
    ].filter(Boolean)
    throw new Error(`Backend settings missing at build time: ${missing.join(', ')}`)
  }
  return createClient(settings.backendUrl, settings.backendKey, {
    auth: {
      persistSession: true,
      autoRefreshToken: true,
      // E-mail confirmation, recovery and social log-in come back with
      // "#access_token=…" in the address: the implicit flow picks it up.
      detectSessionInUrl: true,
      flowType: 'implicit',
      storage: globalThis.localStorage,
    },
  })
}

export function getBackend(): SupabaseClient {
  client ??= createBackendClient(serviceSettings)
  return client
}

/** The backend client as the areas' services receive it. */
export type BackendClient = SupabaseClient
