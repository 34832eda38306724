import { createI18n, type I18n } from 'vue-i18n'
import { normalizeLang, readStoredLang, storeLang, SUPPORTED_LANGS, type Lang } from './languages'

export {
  SUPPORTED_LANGS,
  LANGUAGES,
  DEFAULT_LANG,
  LANG_STORAGE_KEY,
  isLang,
  normalizeLang,
  languageInfo,
  flagUrl,
  readStoredLang,
  storeLang,
  type Lang,
  type LanguageInfo,
} from './languages'

export type MessageTree = { [key: string]: string | MessageTree }

// Catalogues: one file per language, plus per-area fragments holding the keys
// an area added for all seven languages ({ "en": {...}, "es": {...}, ... }).
const catalogueFiles = import.meta.glob<MessageTree>('./messages/*.json', { eager: true, import: 'default' })
const fragmentFiles = import.meta.glob<Partial<Record<Lang, MessageTree>>>('./messages/extra/*.json', {
  eager: true,
  import: 'default',
})

function isTree(v: unknown): v is MessageTree {
  return typeof v === 'object' && v !== null && !Array.isArray(v)
}

/** Copies `from` into `into`; on a clash the later text wins, subtrees merge. */
export function deepMerge(into: MessageTree, from: MessageTree): MessageTree {
  for (const [key, value] of Object.entries(from)) {
    const current = into[key]
    if (isTree(value)) {
      into[key] = deepMerge(isTree(current) ? current : {}, value)
    } else {
      into[key] = value
    }
  }
  return into
}

export function buildMessages(
  catalogues: Record<string, MessageTree>,
  fragments: Record<string, Partial<Record<string, MessageTree>>>,
): Record<Lang, MessageTree> {
  const out = {} as Record<Lang, MessageTree>
  for (const lang of SUPPORTED_LANGS) {
    const base = Object.entries(catalogues).find(([path]) => path.endsWith(`/${lang}.json`))?.[1]
    const merged = deepMerge({}, isTree(base) ? base : {})
    // Fragments in file-name order so the result does not depend on load order.
    for (const [, fragment] of Object.entries(fragments).sort(([a], [b]) => a.localeCompare(b))) {
      const part = fragment[lang]
      if (isTree(part)) deepMerge(merged, part)
    }
    out[lang] = merged
  }
  return out
}

/** Every catalogue of the seven languages with the areas' fragments merged in. */
export const messages: Record<Lang, MessageTree> = buildMessages(catalogueFiles, fragmentFiles)

export type KvI18n = I18n<Record<Lang, MessageTree>, {}, {}, Lang, false>

export function createKvI18n(lang: Lang, catalogues: Record<Lang, MessageTree> = messages): KvI18n {
  return createI18n({
    legacy: false,
    globalInjection: true,
    locale: normalizeLang(lang),
    fallbackLocale: 'en',
    messages: catalogues,
    // Missing keys and fallbacks to English are expected and stay silent.
    missingWarn: false,
    fallbackWarn: false,
    // Three messages carry markup on purpose; they are rendered by MarkupMessage only.
    warnHtmlMessage: false,
  }) as unknown as KvI18n
}

/** Makes `lang` current, marks the document (always left-to-right) and remembers the choice. */
export function applyLanguage(i18n: Pick<KvI18n, 'global'>, lang: unknown): Lang {
  const code = normalizeLang(lang)
  i18n.global.locale.value = code
  if (typeof document !== 'undefined') {
    document.documentElement.lang = code
    document.documentElement.dir = 'ltr'
  }
  storeLang(code)
  return code
}

/**
 * The page's i18n at start: the stored kv_lang, normalised (a first visit gets
 * English), made current and written to the document.
 */
export function createPageI18n(): KvI18n {
  const lang = readStoredLang()
  const i18n = createKvI18n(lang)
  applyLanguage(i18n, lang)
  return i18n
}
