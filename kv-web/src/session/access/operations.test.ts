import { describe, expect, it, vi } from 'vitest'
import {
  accessRedirectTarget,
  mapAccessError,
  startSocialLogin,
  submitAccess,
  validateAccess,
  type AccessAuth,
  type AccessForm,
  type AccessMode,
} from './operations'

const form = (over: Partial<AccessForm> = {}): AccessForm => ({
  email: 'ana@example.com',
  password: 'secret',
  pais: 'mx',
  idioma: 'es',
  terminosAceptados: true,
  ...over,
})

describe('validateAccess', () => {
  it.each<[AccessMode, Partial<AccessForm>, string | null]>([
    ['recover', { email: '  ', password: 'x' }, 'auth.errors.missingFields'],
    ['recover', { password: '', pais: '', terminosAceptados: false }, null],
    ['login', { email: ' ' }, 'auth.errors.missingFields'],
    ['login', { password: '' }, 'auth.errors.missingFields'],
    ['login', { pais: '', terminosAceptados: false }, null],
    ['signup', { password: '' }, 'auth.errors.missingFields'],
    ['signup', { pais: '', terminosAceptados: true }, 'auth.errors.missingCountry'],
    ['signup', { pais: '', terminosAceptados: false }, 'auth.errors.missingCountry'],
    ['signup', { terminosAceptados: false }, 'auth.legalMustAccept'],
    ['signup', {}, null],
  ])('%s %o gives %s', (mode, over, key) => {
    expect(validateAccess(mode, form(over))).toBe(key)
  })
})

describe('mapAccessError', () => {
  it.each([
    ['Invalid login credentials', 'auth.errors.invalidCredentials'],
    ['invalid LOGIN credentials', 'auth.errors.invalidCredentials'],
    ['Email rate limit exceeded', 'auth.errors.rateLimit'],
    ['User already registered', 'auth.errors.alreadyRegistered'],
    ['Password should be at least 6 characters.', 'auth.errors.weakPassword'],
    ['Database error saving new user', null],
    ['', null],
  ])('%j → %s', (message, key) => {
    expect(mapAccessError(message)).toBe(key)
  })

  it('takes the first pattern that matches', () => {
    expect(mapAccessError('Invalid login credentials; email rate limit')).toBe('auth.errors.invalidCredentials')
  })
})

function fakeAuth(over: Partial<Record<keyof AccessAuth, unknown>> = {}) {
  const ok = { data: { session: null }, error: null }
  return {
    signInWithPassword: vi.fn(async () => ({ data: { session: { access_token: 't' } }, error: null })),
    signUp: vi.fn(async () => ok),
    resetPasswordForEmail: vi.fn(async () => ({ data: {}, error: null })),
    signInWithOAuth: vi.fn(async () => ({ data: {}, error: null })),
    ...over,
  } as unknown as AccessAuth & Record<keyof AccessAuth, ReturnType<typeof vi.fn>>
}

const site = { siteUrl: 'https://korvane.example/' }

describe('submitAccess', () => {
  it('logs in with the e-mail trimmed and the password exactly as typed', async () => {
    const auth = fakeAuth()
    const result = await submitAccess(auth, 'login', form({ email: '  ana@example.com \t', password: ' pa ss ' }), site)
    expect(result).toEqual({ kind: 'sesion' })
    expect(auth.signInWithPassword).toHaveBeenCalledWith({ email: 'ana@example.com', password: ' pa ss ', options: {} })
  })

  it('treats a log-in without a session as a generic error', async () => {
    const auth = fakeAuth({ signInWithPassword: vi.fn(async () => ({ data: { session: null }, error: null })) })
    expect(await submitAccess(auth, 'login', form(), site)).toEqual({ kind: 'error', clave: 'auth.errors.generic', texto: '' })
  })

  it('signs up with the country and language as metadata and asks for confirmation when no session comes back', async () => {
    const auth = fakeAuth()
    const result = await submitAccess(auth, 'signup', form({ email: ' new@example.com ', pais: 'pe', idioma: 'fr' }), site)
    expect(result).toEqual({ kind: 'correo-de-alta', email: 'new@example.com' })
    expect(auth.signUp).toHaveBeenCalledWith({
      email: 'new@example.com',
      password: 'secret',
      options: { data: { country_code: 'pe', country: 'pe', language: 'fr' } },
    })
  })

  it('reports a session when the sign-up logs in at once', async () => {
    const auth = fakeAuth({ signUp: vi.fn(async () => ({ data: { session: { access_token: 't' } }, error: null })) })
    expect(await submitAccess(auth, 'signup', form(), site)).toEqual({ kind: 'sesion' })
  })

  it('sends the reset e-mail back to the website page of the language, with the captcha token', async () => {
    const auth = fakeAuth()
    const result = await submitAccess(auth, 'recover', form({ email: ' ana@example.com', idioma: 'pt' }), site, 'cap-1')
    expect(result).toEqual({ kind: 'enlace-de-recuperacion', email: 'ana@example.com' })
    expect(auth.resetPasswordForEmail).toHaveBeenCalledWith('ana@example.com', {
      redirectTo: 'https://korvane.example/pt',
      captchaToken: 'cap-1',
    })
  })

  it.each([
    [{ message: 'Invalid login credentials' }, { kind: 'error', clave: 'auth.errors.invalidCredentials', texto: 'Invalid login credentials' }],
    [{ message: 'Signups not allowed for this instance' }, { kind: 'error', clave: null, texto: 'Signups not allowed for this instance' }],
    [{ message: '' }, { kind: 'error', clave: 'auth.errors.generic', texto: '' }],
    [{}, { kind: 'error', clave: 'auth.errors.generic', texto: '' }],
  ])('turns the service error %o into %o', async (error, expected) => {
    const auth = fakeAuth({ signInWithPassword: vi.fn(async () => ({ data: { session: null }, error })) })
    expect(await submitAccess(auth, 'login', form(), site)).toEqual(expected)
  })

  it('reports a request that could not be sent as an error with its text', async () => {
    const auth = fakeAuth({ signUp: vi.fn(async () => Promise.reject(new TypeError('Failed to fetch'))) })
    expect(await submitAccess(auth, 'signup', form(), site)).toEqual({ kind: 'error', clave: null, texto: 'Failed to fetch' })
  })
})

describe('startSocialLogin', () => {
  it('starts the provider with the website page of the language as return address', async () => {
    const auth = fakeAuth()
    expect(await startSocialLogin(auth, 'google', 'en', site)).toBeNull()
    expect(auth.signInWithOAuth).toHaveBeenCalledWith({ provider: 'google', options: { redirectTo: 'https://korvane.example/en' } })
  })

  it.each([
    [{ message: 'Email rate limit exceeded' }, 'auth.errors.rateLimit'],
    [{ message: 'Unsupported provider: provider is not enabled' }, 'auth.errors.generic'],
  ])('maps the error %o to %s', async (error, key) => {
    const auth = fakeAuth({ signInWithOAuth: vi.fn(async () => ({ data: {}, error })) })
    expect(await startSocialLogin(auth, 'facebook', 'es', site)).toBe(key)
  })
})

it('builds the redirect target from the site base and the language', () => {
  expect(accessRedirectTarget('https://korvane.example', 'ar')).toBe('https://korvane.example/ar')
})
