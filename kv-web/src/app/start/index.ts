// The session steps of the terminal's start sequence: check the session,
// follow its loss, load the user and read the first-session flag, then hand
// the deep link to whoever can open it. Later areas add their own steps to
// `steps`; a failing step ends the sequence quietly with what is on screen.
import { onScopeDispose, readonly, shallowRef } from 'vue'
import { browserSessionStorage } from '../../platform/storage'
import { firstSessionLanguage, takeDeepLinkPanel, takeFirstSessionFlag, type DeepLinkPanel } from './rules'

export interface TerminalUser {
  readonly id: string
  readonly email: string
  readonly metadata: Readonly<Record<string, unknown>>
}

interface AuthSubscription {
  unsubscribe(): void
}

/** The backend authentication operations the start sequence reads. */
export interface TerminalAuth {
  getSession(): Promise<{ data: { session: object | null }; error: unknown }>
  getUser(): Promise<{
    data: { user: { id: string; email?: string; user_metadata?: Record<string, unknown> } | null }
    error: unknown
  }>
  onAuthStateChange(callback: (event: string, session: object | null) => void): { data: { subscription: AuthSubscription } }
}

export interface StartContext {
  user: TerminalUser
  firstSession: boolean
  /** True once the terminal was unmounted; long steps check it before applying results. */
  disposed(): boolean
}

export interface UseTerminalStartOptions {
  auth: () => TerminalAuth
  onNoSession: () => void
  /** Applies a language taken from the user's metadata in a first session. */
  applyLanguage?: (lang: 'es' | 'en') => void
  /** Opens what a `panel` parameter of the address names. */
  openDeepLink?: (panel: DeepLinkPanel) => void
  /** Further steps, run in order after the user is loaded. */
  steps?: ReadonlyArray<(ctx: StartContext) => Promise<void> | void>
  sessionStore?: Pick<Storage, 'getItem' | 'removeItem'>
  location?: Pick<Location, 'href'>
  history?: Pick<History, 'replaceState' | 'state'>
}

export type StartStatus = 'starting' | 'ready' | 'stopped' | 'no-session'

export function useTerminalStart(options: UseTerminalStartOptions) {
  const user = shallowRef<TerminalUser | null>(null)
  const firstSession = shallowRef(false)
  const status = shallowRef<StartStatus>('starting')
  let subscription: AuthSubscription | null = null
  let disposed = false

  onScopeDispose(() => {
    disposed = true
    subscription?.unsubscribe()
    subscription = null
  })

  async function run(): Promise<void> {
    const auth = options.auth()
    const { data, error } = await auth.getSession()
    if (disposed) return
    if (error || !data.session) {
      status.value = 'no-session'
      options.onNoSession()
      return
    }
    subscription = auth.onAuthStateChange((_event, session) => {
      if (!session) options.onNoSession()
    }).data.subscription

    const answer = await auth.getUser()
    if (disposed) return
    const u = answer.data.user
    if (answer.error || !u) throw new Error('user not loaded')
    user.value = Object.freeze({ id: u.id, email: u.email ?? '', metadata: Object.freeze({ ...(u.user_metadata ?? {}) }) })

    firstSession.value = takeFirstSessionFlag(options.sessionStore ?? browserSessionStorage())

    const ctx: StartContext = { user: user.value, firstSession: firstSession.value, disposed: () => disposed }
    for (const step of options.steps ?? []) {
      await step(ctx)
      if (disposed) return
    }

    if (firstSession.value) {
      const lang = firstSessionLanguage(user.value.metadata)
      if (lang) options.applyLanguage?.(lang)
    }

    const panel = takeDeepLinkPanel(options.location ?? globalThis.location, options.history ?? globalThis.history)
    if (panel) options.openDeepLink?.(panel)
    status.value = 'ready'
  }

  /** Runs the sequence once; failures stop it without a message (logged for developers). */
  async function start(): Promise<void> {
    try {
      await run()
    } catch (e) {
      if (!disposed) {
        status.value = 'stopped'
        console.warn('[start] sequence stopped', e)
      }
    }
  }

  return { user: readonly(user), firstSession: readonly(firstSession), status: readonly(status), start }
}
