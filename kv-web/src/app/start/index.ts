// The session steps of the terminal's start sequence: check the session,
// follow its loss, load the user and read the first-session flag, then hand
// the deep link to whoever can open it. Later areas add their own steps to
// `steps`; a failing step ends the sequence quietly with what is on screen.
import { onScopeDispose, readonly, shallowRef } from 'vue'
import { browserSessionStorage } from '../../platform/storage'
import { firstSessionLanguage, takeDeepLinkPanel, takeFirstSessionFlag, type DeepLinkPanel } from './rules'

import type { TerminalUser } from '../../session/user'

export type { TerminalUser }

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

/**
 * `user-failed`: the session exists but the user could not be loaded; the
 * terminal offers to try again or to sign out instead of an empty frame.
 */
export type StartStatus = 'starting' | 'ready' | 'stopped' | 'no-session' | 'user-failed'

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
    status.value = 'starting'
    let auth: TerminalAuth
    let session: object | null = null
    try {
      auth = options.auth()
      const { data, error } = await auth.getSession()
      session = error ? null : (data?.session ?? null)
    } catch (e) {
      // A session that cannot be read or renewed is no session.
      console.warn('[start] session unreadable', e)
      session = null
    }
    if (disposed) return
    if (!session) {
      status.value = 'no-session'
      options.onNoSession()
      return
    }
    subscription?.unsubscribe()
    subscription = auth!.onAuthStateChange((_event, s) => {
      if (!s) options.onNoSession()
    }).data.subscription

    let u: { id: string; email?: string; user_metadata?: Record<string, unknown> } | null = null
    try {
      const answer = await auth!.getUser()
      u = answer.error ? null : (answer.data?.user ?? null)
      if (answer.error) console.warn('[start] user not loaded', answer.error)
    } catch (e) {
      console.warn('[start] user not loaded', e)
    }
    if (disposed) return
    if (!u) {
      status.value = 'user-failed'
      return
    }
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

  /** Runs the sequence again after `user-failed`. */
  async function retry(): Promise<void> {
    if (status.value === 'user-failed' || status.value === 'stopped') await start()
  }

  return { user: readonly(user), firstSession: readonly(firstSession), status: readonly(status), start, retry }
}
