// The website's "choose a new password" card, shown when a reset link from
// the e-mail lands on the website. The backend client picks the recovery
// session out of the address; the new password is saved on that session,
// which the trading room then shares (same origin, same storage).
import { getBackend } from '../platform/backend'

const MIN_PASSWORD = 8

export function passwordProblem(password: string, repeat: string): string | null {
  if (password.length < MIN_PASSWORD) return `Use at least ${MIN_PASSWORD} characters.`
  if (password !== repeat) return 'The two passwords do not match.'
  return null
}

function el(tag: string, props: Record<string, unknown> = {}, ...children: Array<Node | string>): HTMLElement {
  const node = document.createElement(tag)
  Object.assign(node, props)
  node.append(...children)
  return node
}

function input(name: string, props: Record<string, unknown>): HTMLInputElement {
  return el('input', { type: 'password', name, autocomplete: 'new-password', required: true, ...props }) as HTMLInputElement
}

export async function showPasswordReset(body: HTMLElement): Promise<void> {
  const status = el('p', { className: 'site-reset-status', role: 'alert' })
  const password = input('password', { minLength: MIN_PASSWORD })
  const repeat = input('repeat', {})
  const submit = el('button', { type: 'submit', className: 'site-cta' }, 'Save the new password') as HTMLButtonElement
  const form = el(
    'form',
    { className: 'site-reset', noValidate: true },
    el('h2', {}, 'Choose a new password'),
    el('label', {}, 'New password', password),
    el('label', {}, 'Repeat it', repeat),
    status,
    submit,
  )
  const dialog = el('div', { className: 'site-reset-backdrop' }, form)
  dialog.setAttribute('role', 'dialog')
  dialog.setAttribute('aria-modal', 'true')
  dialog.setAttribute('aria-label', 'Choose a new password')
  // The page behind stays visible but cannot be reached until the password is set.
  for (const child of Array.from(body.children)) (child as HTMLElement).inert = true
  body.append(dialog)
  password.focus()

  let backend: ReturnType<typeof getBackend>
  try {
    backend = getBackend()
    const { data } = await backend.auth.getSession()
    if (!data.session) throw new Error('no session')
  } catch {
    status.textContent = 'This reset link has expired or was already used. Ask for a new one from the trading room.'
    password.disabled = repeat.disabled = submit.disabled = true
    return
  }

  form.addEventListener('submit', async (e) => {
    e.preventDefault()
    const problem = passwordProblem(password.value, repeat.value)
    status.textContent = problem ?? ''
    if (problem) return
    submit.disabled = true
    const { error } = await backend.auth.updateUser({ password: password.value })
    submit.disabled = false
    if (error) {
      status.textContent = error.message || 'The password could not be saved.'
      return
    }
    form.replaceChildren(
      el('h2', {}, 'Password changed'),
      el('p', {}, 'Your new password is saved and you are signed in.'),
      el('a', { className: 'site-cta', href: '/dozezevud.html' }, 'Open the trading room'),
    )
  })
}
