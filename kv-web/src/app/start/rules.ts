// Small rules of the terminal's start that need no component: the window
// title, the first-session flag and the deep-link parameter of the address.
import { SESSION_KEYS } from '../../platform/storage'

export const BASE_TITLE = 'Dozezevud'
export const FIRST_SESSION_KEY = SESSION_KEYS.firstSession

/** "100234 Dozezevud" when the active sub-account has a login number, else the base title. */
export function windowTitle(loginNumber: string | number | null | undefined): string {
  const n = loginNumber == null ? '' : String(loginNumber).trim()
  return n ? `${n} ${BASE_TITLE}` : BASE_TITLE
}

/** Reads the first-session flag once: true when it was "1". The flag is removed either way. */
export function takeFirstSessionFlag(storage: Pick<Storage, 'getItem' | 'removeItem'> | undefined): boolean {
  try {
    const value = storage?.getItem(FIRST_SESSION_KEY) ?? null
    storage?.removeItem(FIRST_SESSION_KEY)
    return value === '1'
  } catch {
    return false
  }
}

export const DEEP_LINK_PANELS = ['account', 'deposit', 'withdrawal', 'transfer', 'tx-history', 'settings'] as const
export type DeepLinkPanel = (typeof DEEP_LINK_PANELS)[number]

function isDeepLinkPanel(v: string | null): v is DeepLinkPanel {
  return v !== null && (DEEP_LINK_PANELS as readonly string[]).includes(v)
}

/**
 * Takes the `panel` query parameter off the address (replacing the history
 * entry, nothing reloads) and returns it when it names something the terminal
 * can open. Unknown values are dropped too, so a reload does not see them again.
 */
export function takeDeepLinkPanel(
  location: Pick<Location, 'href'>,
  history: Pick<History, 'replaceState' | 'state'>,
): DeepLinkPanel | null {
  const url = new URL(location.href)
  if (!url.searchParams.has('panel')) return null
  const value = url.searchParams.get('panel')
  url.searchParams.delete('panel')
  history.replaceState(history.state, '', `${url.pathname}${url.search}${url.hash}`)
  return isDeepLinkPanel(value) ? value : null
}

/** The interface language a first session takes from the sign-up metadata, when it is one of these. */
export function firstSessionLanguage(metadata: Record<string, unknown> | null | undefined): 'es' | 'en' | null {
  const lang = metadata?.language
  return lang === 'es' || lang === 'en' ? lang : null
}
