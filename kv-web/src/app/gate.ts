// The session gate: the trading room's single mount point shows either the
// access panel or the terminal, kept in step with the backend session for the
// life of the page. The page stays hidden (class "preauth") until the first
// session check has decided which one to show.
import { browserSessionStorage, LOCAL_KEYS, SESSION_KEYS } from '../platform/storage'

export interface GateSession {
  access_token?: string
}

/** The three operations of the backend's authentication client the gate needs. */
export interface GateAuth {
  getSession(): Promise<{ data: { session: GateSession | null }; error: unknown }>
  onAuthStateChange(callback: (event: string, session: GateSession | null) => void): {
    data: { subscription: { unsubscribe(): void } }
  }
  signOut(options?: { scope?: 'global' | 'local' | 'others' }): Promise<{ error: unknown }>
}

/** A mounted Vue application, as far as the gate is concerned. */
export interface Mountable {
  mount(target: Element | string): unknown
  unmount(): void
}

export const PREAUTH_CLASS = 'preauth'
export const DARK_MODE_KEY = LOCAL_KEYS.darkMode
export const ACTIVE_SUB_ACCOUNT_KEY = SESSION_KEYS.activeSubAccountId

// --- no-session handler -------------------------------------------------------
// One slot per page. Code that notices a lost session (requests, the engine
// stream) runs the handler instead of navigating, so the gate decides what
// replaces the terminal.

let noSessionHandler: (() => void) | null = null

export function registerNoSessionHandler(handler: (() => void) | null): void {
  noSessionHandler = handler
}

export function runNoSessionHandler(): void {
  if (noSessionHandler) noSessionHandler()
  else globalThis.location?.replace('/')
}

// --- theme --------------------------------------------------------------------

/** Dark unless the stored choice is exactly "false". */
export function applyStoredTheme(root: HTMLElement, storage: Pick<Storage, 'getItem'> | undefined): boolean {
  let stored: string | null = null
  try {
    stored = storage?.getItem(DARK_MODE_KEY) ?? null
  } catch {
    // Unreadable storage counts as no choice.
  }
  const dark = stored !== 'false'
  root.classList.toggle('dark', dark)
  return dark
}

// --- log-out ------------------------------------------------------------------

export async function logOut(auth: Pick<GateAuth, 'signOut'>, session: Pick<Storage, 'removeItem'> | undefined = browserSessionStorage()): Promise<void> {
  try {
    session?.removeItem(ACTIVE_SUB_ACCOUNT_KEY)
  } catch {
    // Nothing to clear when session storage is unavailable.
  }
  try {
    const { error } = await auth.signOut()
    // A failed server-side sign-out (offline, service down) must not leave the
    // session stored in this window: drop it locally so a reload stays logged out.
    if (error) await auth.signOut({ scope: 'local' })
  } catch {
    await auth.signOut({ scope: 'local' }).catch(() => undefined)
  }
  runNoSessionHandler()
}

// --- the gate -----------------------------------------------------------------

export interface SessionGateOptions {
  auth: () => GateAuth
  createTerminal: () => Mountable
  createPanel: () => Mountable
  /** Element (or selector) both are mounted on. */
  target: Element | string
  root?: HTMLElement
  /**
   * Runs work outside the backend client's listener: the client holds its
   * session lock while it notifies listeners, and the terminal reads the
   * session as soon as it mounts.
   */
  defer?: (work: () => void) => void
  /** Settles when the texts of the current language are in (the page stays hidden until then). */
  ready?: Promise<unknown>
}

export interface SessionGate {
  readonly shown: () => 'none' | 'terminal' | 'panel'
  mountTerminal(): void
  mountAccessPanel(): void
  /** Page start: the first session check and the choice it leads to. */
  start(): Promise<void>
}

export function createSessionGate(options: SessionGateOptions): SessionGate {
  const root = options.root ?? document.documentElement
  const defer = options.defer ?? ((work: () => void) => setTimeout(work, 0))
  let terminal: Mountable | null = null
  let panel: Mountable | null = null
  let listening = false

  function reveal() {
    root.classList.remove(PREAUTH_CLASS)
  }

  function installAuthListener() {
    if (listening) return
    listening = true
    try {
      options.auth().onAuthStateChange((_event, session) => {
        defer(() => (session ? mountTerminal() : runNoSessionHandler()))
      })
    } catch (e) {
      listening = false
      console.error('[auth] listener not installed', e)
    }
  }

  function mountTerminal() {
    if (panel) {
      panel.unmount()
      panel = null
    }
    if (terminal) return
    reveal()
    terminal = options.createTerminal()
    terminal.mount(options.target)
  }

  function mountAccessPanel() {
    if (terminal) {
      terminal.unmount()
      terminal = null
    }
    if (!panel) {
      reveal()
      panel = options.createPanel()
      panel.mount(options.target)
    }
    installAuthListener()
  }

  async function readSession(): Promise<GateSession | null> {
    try {
      const { data, error } = await options.auth().getSession()
      return error ? null : data.session
    } catch {
      // No client (missing settings) or unreadable storage: nobody is logged in.
      return null
    }
  }

  async function start() {
    registerNoSessionHandler(mountAccessPanel)
    const [session] = await Promise.all([readSession(), options.ready?.catch(() => undefined)])
    if (!session) {
      runNoSessionHandler()
      return
    }
    mountTerminal()
    installAuthListener()
  }

  return {
    shown: () => (terminal ? 'terminal' : panel ? 'panel' : 'none'),
    mountTerminal,
    mountAccessPanel,
    start,
  }
}
