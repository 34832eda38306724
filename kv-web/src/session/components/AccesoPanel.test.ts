import { describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createKvI18n } from '../../i18n'
import AccesoPanel from './AccesoPanel.vue'
import type { AccessAuth } from '../access/operations'

function deferred<T>() {
  let resolve!: (v: T) => void
  const promise = new Promise<T>((r) => (resolve = r))
  return { promise, resolve }
}

function fakeAuth(over: Partial<Record<keyof AccessAuth, unknown>> = {}): AccessAuth {
  return {
    signInWithPassword: vi.fn(async () => ({ data: { session: { access_token: 't' } }, error: null })),
    signUp: vi.fn(async () => ({ data: { session: null }, error: null })),
    resetPasswordForEmail: vi.fn(async () => ({ data: {}, error: null })),
    signInWithOAuth: vi.fn(async () => ({ data: {}, error: null })),
    ...over,
  } as unknown as AccessAuth
}

function mountPanel(auth: AccessAuth = fakeAuth(), lang: 'en' | 'fr' = 'en', initialError?: string) {
  return mount(AccesoPanel, {
    props: { auth, siteUrl: 'https://korvane.example', initialError },
    global: { plugins: [createKvI18n(lang)] },
    attachTo: document.body,
  })
}

type Wrapper = ReturnType<typeof mountPanel>
const tab = (w: Wrapper, label: string) => w.findAll('[role=tab]').find((b) => b.text() === label)!
const errorLine = (w: Wrapper) => w.find('[role=alert]')

describe('AccesoPanel', () => {
  it('shows the service error mapped to its text, or the raw text when nothing matches', async () => {
    const signIn = vi
      .fn()
      .mockResolvedValueOnce({ data: { session: null }, error: { message: 'Invalid login credentials' } })
      .mockResolvedValueOnce({ data: { session: null }, error: { message: 'Database is read-only' } })
    const w = mountPanel(fakeAuth({ signInWithPassword: signIn }))
    await w.find('input[type=email]').setValue('ana@example.com')
    await w.find('input[name=password]').setValue('wrong')
    await w.find('form').trigger('submit')
    await flushPromises()
    expect(errorLine(w).text()).toBe('Incorrect email or password.')
    expect((w.find('input[type=email]').element as HTMLInputElement).value).toBe('ana@example.com')

    await w.find('form').trigger('submit')
    await flushPromises()
    expect(errorLine(w).text()).toBe('Database is read-only')
    w.unmount()
  })

  it('disables the button and shows the busy label of the mode while the request runs', async () => {
    const pending = deferred<unknown>()
    const w = mountPanel(fakeAuth({ resetPasswordForEmail: vi.fn(() => pending.promise) }))
    await w.find('.acc-link').trigger('click') // "Forgot password?"
    expect(w.find('input[name=password]').exists()).toBe(false)
    await w.find('input[type=email]').setValue('ana@example.com')
    await w.find('form').trigger('submit')
    const button = w.find('button[type=submit]')
    expect(button.text()).toBe('Sending…')
    expect(button.attributes('disabled')).toBeDefined()
    pending.resolve({ data: {}, error: null })
    await flushPromises()
    expect(w.find('[data-screen=recuperacion]').text()).toContain('ana@example.com')
    w.unmount()
  })

  it('asks for the country before the terms and marks the check box only for the terms', async () => {
    const auth = fakeAuth()
    const w = mountPanel(auth)
    await tab(w, 'Signup').trigger('click')
    await w.find('input[type=email]').setValue('new@example.com')
    await w.find('input[name=password]').setValue('Str0ng!pass')
    await w.find('form').trigger('submit')
    expect(errorLine(w).text()).toBe('Select your country.')
    expect(w.find('.acc-terms').classes()).not.toContain('is-invalid')

    await w.find('select').setValue('pe')
    await w.find('form').trigger('submit')
    expect(errorLine(w).text()).toContain('You must accept the Privacy Policy')
    expect(w.find('.acc-terms').classes()).toContain('is-invalid')
    expect(auth.signUp).not.toHaveBeenCalled()

    await w.find('input[name=terms]').setValue(true)
    await w.find('form').trigger('submit')
    await flushPromises()
    const sent = w.find('[data-screen=alta]')
    expect(sent.find('strong').text()).toBe('new@example.com')
    expect(sent.text()).toContain('Check your email')

    // Back to the form: log-in mode, password and error cleared, e-mail kept.
    await sent.find('button').trigger('click')
    expect(w.find('form').attributes('data-mode')).toBe('login')
    expect((w.find('input[type=email]').element as HTMLInputElement).value).toBe('new@example.com')
    expect((w.find('input[name=password]').element as HTMLInputElement).value).toBe('')
    expect(errorLine(w).exists()).toBe(false)
    w.unmount()
  })

  it('lists the 114 countries after a first option that cannot be chosen, and links the legal PDFs', async () => {
    const w = mountPanel()
    await tab(w, 'Signup').trigger('click')
    const options = w.findAll('select option')
    expect(options).toHaveLength(115)
    expect(options[0]!.attributes('disabled')).toBeDefined()
    expect(options[1]!.text()).toBe('Albania')
    expect(options[114]!.attributes('value')).toBe('zw')
    const links = w.findAll('.acc-terms a').map((a) => [a.attributes('href'), a.attributes('target')])
    expect(links).toEqual([
      ['/legal/privacy-policy.pdf', '_blank'],
      ['/legal/terms-and-conditions.pdf', '_blank'],
    ])
    w.unmount()
  })

  it.each([
    ['The user denied the sign-in', 'The user denied the sign-in'],
    ['Email rate limit exceeded', 'Too many attempts. Please try again later.'],
  ])('opens with the failure %j that brought the visitor back', (reason, shown) => {
    const w = mountPanel(fakeAuth(), 'en', reason)
    expect(errorLine(w).text()).toBe(shown)
    w.unmount()
  })

  it('clears the error when the mode changes', async () => {
    const w = mountPanel()
    await w.find('form').trigger('submit')
    expect(errorLine(w).exists()).toBe(true)
    await tab(w, 'Signup').trigger('click')
    expect(errorLine(w).exists()).toBe(false)
    w.unmount()
  })

  it('shows the generic text when a social provider cannot be started', async () => {
    const oauth = vi.fn(async () => ({ data: {}, error: { message: 'provider is not enabled' } }))
    const w = mountPanel(fakeAuth({ signInWithOAuth: oauth }))
    await w.find('.is-facebook').trigger('click')
    await flushPromises()
    expect(oauth).toHaveBeenCalledWith({ provider: 'facebook', options: { redirectTo: 'https://korvane.example/en' } })
    expect(errorLine(w).text()).toBe('An error occurred.')
    w.unmount()
  })
})
