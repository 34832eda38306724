// The signed-in user as the frame sees it, and the way out. The root component
// provides it once the start sequence has loaded the user.
import { inject, type ComputedRef, type InjectionKey } from 'vue'

export interface TerminalUser {
  readonly id: string
  readonly email: string
  readonly metadata: Readonly<Record<string, unknown>>
}

export interface SessionContext {
  readonly user: ComputedRef<TerminalUser | null>
  readonly signingOut: ComputedRef<boolean>
  /** The log-out: forgets the active sub-account, signs out, shows the access panel. */
  signOut(): Promise<void>
}

export const SessionContextKey: InjectionKey<SessionContext> = Symbol('session')

export function injectSession(): SessionContext {
  const session = inject(SessionContextKey)
  if (!session) throw new Error('session not provided')
  return session
}

/** The two-letter country of the user's sign-up, lower-cased, or null. */
export function countryCodeOf(user: TerminalUser | null): string | null {
  const code = user?.metadata.country_code
  return typeof code === 'string' && /^[a-z]{2}$/i.test(code.trim()) ? code.trim().toLowerCase() : null
}
