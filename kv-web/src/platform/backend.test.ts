import { beforeEach, describe, expect, it, vi } from 'vitest'

const createClient = vi.fn((_url: string, _key: string, _options: unknown) => ({ tag: Symbol('client') }))
vi.mock('@supabase/supabase-js', () => ({ createClient }))
vi.mock('./config', () => ({
  serviceSettings: { backendUrl: 'http://127.0.0.1:54321', backendKey: 'anon-key', engineUrl: '', agentUrl: '', siteUrl: '' },
}))

beforeEach(() => {
  createClient.mockClear()
  vi.resetModules()
})

describe('backend client', () => {
  it('is created once per page, keeping sessions in local storage and reading e-mail/social links', async () => {
    const { getBackend } = await import('./backend')
    const first = getBackend()
    expect(getBackend()).toBe(first)
    expect(createClient).toHaveBeenCalledTimes(1)
    const [url, key, options] = createClient.mock.calls[0]!
    expect([url, key]).toEqual(['http://127.0.0.1:54321', 'anon-key'])
    expect(options).toEqual({
      auth: { persistSession: true, autoRefreshToken: true, detectSessionInUrl: true, flowType: 'implicit', storage: localStorage },
    })
  })

  it('names the missing settings', async () => {
    const { createBackendClient } = await import('./backend')
    expect(() => createBackendClient({ backendUrl: '', backendKey: '' })).toThrow(
      'Backend settings missing at build time: VITE_KV_BACKEND_URL, VITE_KV_BACKEND_KEY',
    )
  })
})
