// The languages of the trading room. LANGUAGES below is in menu order.
import { browserLocalStorage, LOCAL_KEYS } from '../platform/storage'

export const SUPPORTED_LANGS = ['es', 'en', 'fr', 'pt', 'ru', 'zh', 'ar'] as const

export type Lang = (typeof SUPPORTED_LANGS)[number]

export interface LanguageInfo {
  readonly code: Lang
  readonly label: string
  /** Image name under /img/flags/ */
  readonly flag: string
  /** Locale handed to the chart kit */
  readonly chartLocale: string
}

export const LANGUAGES: readonly LanguageInfo[] = [
  { code: 'en', label: 'English', flag: 'gb', chartLocale: 'en' },
  { code: 'es', label: 'Español', flag: 'es', chartLocale: 'es' },
  { code: 'fr', label: 'Français', flag: 'fr', chartLocale: 'fr' },
  { code: 'zh', label: '简体中文', flag: 'cn', chartLocale: 'zh' },
  { code: 'ru', label: 'Русский', flag: 'ru', chartLocale: 'ru' },
  { code: 'pt', label: 'Português', flag: 'pt', chartLocale: 'pt' },
  { code: 'ar', label: 'العربية', flag: 'sa', chartLocale: 'ar' },
]

export const DEFAULT_LANG: Lang = 'en'

export const LANG_STORAGE_KEY = LOCAL_KEYS.lang

export function isLang(v: unknown): v is Lang {
  return typeof v === 'string' && (SUPPORTED_LANGS as readonly string[]).includes(v)
}

/** Codes are matched exactly: "EN", "de", "" or anything not a string give English. */
export function normalizeLang(v: unknown): Lang {
  return isLang(v) ? v : DEFAULT_LANG
}

export function languageInfo(lang: Lang): LanguageInfo {
  return LANGUAGES.find((l) => l.code === lang) ?? LANGUAGES[0]!
}

export function flagUrl(lang: Lang): string {
  return `/img/flags/${languageInfo(lang).flag}.svg`
}

/** The stored choice, normalised; unreadable storage counts as no choice. */
export function readStoredLang(storage: Pick<Storage, 'getItem'> | undefined = browserLocalStorage()): Lang {
  try {
    return normalizeLang(storage?.getItem(LANG_STORAGE_KEY))
  } catch {
    return DEFAULT_LANG
  }
}

export function storeLang(lang: Lang, storage: Pick<Storage, 'setItem'> | undefined = browserLocalStorage()): void {
  try {
    storage?.setItem(LANG_STORAGE_KEY, lang)
  } catch {
    // Storage can be full or disabled; the choice then lasts for this page only.
  }
}
