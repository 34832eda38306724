// What every scenario shares: the served app, the sandbox's settings and
// the few page operations they repeat.
import { test as base, expect, type Page } from '@playwright/test'
import { readFileSync } from 'node:fs'
import { resolve } from 'node:path'
import type { SandboxInfo } from './support/sandbox'

export interface Kv {
  baseUrl: string
  sandbox: SandboxInfo
  /** Address of the trading room's entry page. */
  room: string
}

export const test = base.extend<{ kv: Kv }>({
  // eslint-disable-next-line no-empty-pattern
  kv: async ({}, use) => {
    const baseUrl = process.env.KV_E2E_BASE_URL
    const sandbox = process.env.KV_E2E_SANDBOX
    if (!baseUrl || !sandbox) throw new Error('global setup did not run')
    await use({ baseUrl, sandbox: JSON.parse(sandbox) as SandboxInfo, room: `${baseUrl}/dozezevud.html` })
  },
})
export { expect }

type Catalogue = { [key: string]: string | Catalogue }
const catalogues = new Map<string, Catalogue>()

/** A text of a catalogue as the page shows it (these texts carry no placeholders). */
export function text(lang: string, key: string): string {
  let cat = catalogues.get(lang)
  if (!cat) {
    cat = JSON.parse(readFileSync(resolve(import.meta.dirname, '..', 'src/i18n/messages', `${lang}.json`), 'utf8')) as Catalogue
    catalogues.set(lang, cat)
  }
  let node: string | Catalogue | undefined = cat
  for (const part of key.split('.')) node = typeof node === 'object' ? node[part] : undefined
  if (typeof node !== 'string') throw new Error(`no text ${lang}:${key}`)
  return node.replace(/\{'(.)'\}/g, '$1')
}

export function uniqueEmail(tag: string): string {
  return `e2e-${tag}-${Date.now().toString(36)}${Math.random().toString(36).slice(2, 7)}@example.com`
}

export const accessForm = (page: Page) => page.locator('form.acc-form')
export const terminal = (page: Page) => page.locator('.kv-terminal')
export const errorLine = (page: Page) => page.locator('.acc-form [role=alert]')

export async function fillLogIn(page: Page, email: string, password: string): Promise<void> {
  const form = accessForm(page)
  await form.locator('input[name=email]').fill(email)
  await form.locator('input[name=password]').fill(password)
  await form.locator('button[type=submit]').click()
}

export async function logInDemo(page: Page, kv: Kv): Promise<void> {
  await page.goto(kv.room)
  await fillLogIn(page, kv.sandbox.demoEmail, kv.sandbox.demoPassword)
  await expect(terminal(page).locator('.kv-account-email')).toHaveText(kv.sandbox.demoEmail)
}

export type MailKind = 'signup' | 'recovery' | 'email_change'

interface MailboxMessage {
  id: number
  to: string
  kind: MailKind
  subject: string
  links: string[]
}

const SUBJECTS: Record<MailKind, string> = {
  signup: 'Confirm your signup',
  recovery: 'Reset your password',
  email_change: 'Confirm change of email',
}

async function mailsTo(page: Page, kv: Kv, address: string): Promise<MailboxMessage[]> {
  const base = kv.sandbox.mailboxUrl.replace(/\/+$/, '')
  const answer = await page.request.get(`${base}/api/messages?to=${encodeURIComponent(address)}`)
  return answer.ok() ? ((await answer.json()) as MailboxMessage[]) : []
}

/** Id of the newest e-mail to `address` so far (0 when none), to wait for a later one. */
export async function lastMailId(page: Page, kv: Kv, address: string): Promise<number> {
  return (await mailsTo(page, kv, address))[0]?.id ?? 0
}

/**
 * Waits for an e-mail of `kind` to `address` newer than `after`, checks that
 * it is that e-mail (subject, and one action link to the backend's verify
 * address carrying the same type and, given `backTo`, leading back there),
 * opens its page in the mailbox and returns it with that link.
 */
export async function openMail(
  page: Page,
  kv: Kv,
  address: string,
  kind: MailKind,
  { after = 0, backTo }: { after?: number; backTo?: string } = {},
): Promise<{ message: MailboxMessage; link: URL }> {
  let message: MailboxMessage | undefined
  await expect
    .poll(
      async () => {
        message = (await mailsTo(page, kv, address)).find((m) => m.kind === kind && m.id > after)
        return message?.kind
      },
      { message: `a ${kind} e-mail to ${address} in the mailbox`, timeout: 15_000 },
    )
    .toBe(kind)
  const mail = message!
  expect(mail.to.toLowerCase()).toBe(address.toLowerCase())
  expect(mail.subject).toBe(SUBJECTS[kind])
  const actions = mail.links.map((l) => new URL(l)).filter((u) => u.pathname.endsWith('/auth/v1/verify'))
  expect(actions, `one action link among ${mail.links.join(', ')}`).toHaveLength(1)
  const link = actions[0]!
  expect(link.origin).toBe(new URL(kv.sandbox.backendUrl).origin)
  expect(link.searchParams.get('type')).toBe(kind)
  expect(link.searchParams.get('token')).toBeTruthy()
  if (backTo) {
    const back = link.searchParams.get('redirect_to') ?? ''
    expect(back === backTo || back.startsWith(`${backTo}/`), `redirect_to ${back} comes back to ${backTo}`).toBe(true)
  }

  const base = kv.sandbox.mailboxUrl.replace(/\/+$/, '')
  await page.goto(`${base}/${mail.id}`)
  const shown = await page.locator('.msg a[href]').evaluateAll((as) => as.map((a) => (a as HTMLAnchorElement).href))
  expect(shown, 'the message page shows the same link').toContain(link.href)
  return { message: mail, link }
}

/**
 * Opens the newest e-mail sent to `address` in the sandbox's mailbox (found
 * through its JSON list) and returns the links of its message page. Prefer
 * `openMail`, which checks that it is the e-mail expected.
 */
export async function openNewestMail(page: Page, kv: Kv, address: string): Promise<{ message: MailboxMessage; links: string[] }> {
  const base = kv.sandbox.mailboxUrl.replace(/\/+$/, '')
  let message: MailboxMessage | undefined
  await expect
    .poll(
      async () => {
        message = (await mailsTo(page, kv, address))[0]
        return message?.to.toLowerCase()
      },
      { message: `an e-mail to ${address} in the mailbox`, timeout: 15_000 },
    )
    .toBe(address.toLowerCase())
  await page.goto(`${base}/${message!.id}`)
  const links = await page.locator('.msg a[href]').evaluateAll((as) => as.map((a) => (a as HTMLAnchorElement).href))
  return { message: message!, links }
}

/**
 * A new user's first start asks for the missing profile (names, country,
 * username) before the terminal can be used: answers it as a user would. The
 * dialog must come: a new user who is not asked is a fault, not a shortcut.
 */
export async function completeProfile(page: Page): Promise<void> {
  const dialog = page.locator('[data-complete-profile]')
  await expect(dialog, 'a new user is asked to complete the profile').toBeVisible({ timeout: 15_000 })
  for (const [name, value] of [['first_name', 'Test'], ['last_name', 'User']] as const) {
    const field = dialog.locator(`input[name=${name}]`)
    if (!(await field.inputValue()).trim()) await field.fill(value)
  }
  // A country stored at sign-up is locked; otherwise any listed one will do.
  if (await dialog.locator('.cp__country').isEnabled()) {
    await dialog.locator('.cp__country').click()
    await dialog.getByRole('option').first().click()
  }
  await dialog.locator('input[name=username]').fill(`u${Date.now().toString(36)}${Math.random().toString(36).slice(2, 6)}`)
  await expect(dialog.getByRole('button', { name: 'Continue' })).toBeEnabled()
  await dialog.getByRole('button', { name: 'Continue' }).click()
  await expect(dialog).toHaveCount(0)
}

/**
 * Signs a new user up through the sandbox's simulated Google provider, waits
 * for the terminal to show the user's account and completes the profile.
 * Returns the user's e-mail.
 */
export async function signUpWithGoogle(page: Page, kv: Kv, tag: string, fullName: string): Promise<string> {
  const email = uniqueEmail(tag)
  await page.goto(kv.room)
  await page.locator('form.acc-form').getByRole('button', { name: 'Continue with Google' }).click()
  await page.getByLabel('E-mail').fill(email)
  await page.getByLabel('Full name').fill(fullName)
  await page.getByRole('button', { name: 'Continue' }).click()
  await expect(terminal(page).locator('.kv-account-email')).toHaveText(email)
  await expect(terminal(page).locator('[data-balance] [data-login]')).toHaveText(/^#\d+$/)
  await completeProfile(page)
  return email
}
