import { describe, expect, it } from 'vitest'
import { readServiceSettings } from './config'

describe('service settings', () => {
  it('drops trailing slashes and surrounding blanks', () => {
    expect(
      readServiceSettings({
        VITE_KV_BACKEND_URL: 'http://127.0.0.1:54321/',
        VITE_KV_BACKEND_KEY: ' eyJ.a.b \n',
        VITE_KV_ENGINE_URL: 'https://engine.example//',
        VITE_KV_AGENT_URL: 'http://127.0.0.1:3003',
        VITE_KV_SITE_URL: 'https://www.example/ ',
      }),
    ).toEqual({
      backendUrl: 'http://127.0.0.1:54321',
      backendKey: 'eyJ.a.b',
      engineUrl: 'https://engine.example',
      agentUrl: 'http://127.0.0.1:3003',
      siteUrl: 'https://www.example',
    })
  })

  it('leaves unset values empty', () => {
    expect(readServiceSettings({})).toEqual({ backendUrl: '', backendKey: '', engineUrl: '', agentUrl: '', siteUrl: '' })
  })
})
