import { describe, expect, it, vi } from 'vitest'
import { takeRedirectError } from './redirectError'

describe('takeRedirectError', () => {
  it.each([
    ['https://x/dozezevud.html#error=access_denied&error_description=The+user+denied+the+sign-in', 'The user denied the sign-in'],
    ['https://x/dozezevud.html?a=1#error=otp_expired', 'otp_expired'],
    ['https://x/dozezevud.html#error_description=Email%20link%20is%20invalid', 'Email link is invalid'],
  ])('%s → %j, address cleaned', (href, text) => {
    const history = { state: null, replaceState: vi.fn() }
    expect(takeRedirectError({ href }, history)).toBe(text)
    expect(history.replaceState).toHaveBeenCalledWith(null, '', href.includes('?a=1') ? '/dozezevud.html?a=1' : '/dozezevud.html')
  })

  it.each(['https://x/dozezevud.html', 'https://x/dozezevud.html#access_token=t&type=signup'])('leaves %s alone', (href) => {
    const history = { state: null, replaceState: vi.fn() }
    expect(takeRedirectError({ href }, history)).toBeNull()
    expect(history.replaceState).not.toHaveBeenCalled()
  })
})
