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

// Catalogues: one file per language holding the keys the product's texts share,
// plus a messages.json beside each feature (src/<area>/<service>/messages.json)
// holding the keys that feature added, for all seven languages
// ({ "en": {...}, "es": {...}, ... }). English is the fallback of every
// language and ships with the entry script; the other six shared catalogues
// are separate chunks, loaded when a language is chosen.
const englishFile = import.meta.glob<MessageTree>('./messages/en.json', {
  eager: true,
  import: 'default',
  query: '?part=start',
})
const lateEnglishCatalogue = import.meta.glob<MessageTree>('./messages/en.json', { import: 'default', query: '?part=late' })
// Each feature's fragment arrives one language at a time (`?lang=xx`, see
// scripts/messages-by-language.ts): English with the entry, the others with
// their language's catalogue.
type FragmentMap = Record<string, Partial<Record<string, MessageTree>>>
const englishFragmentFiles = import.meta.glob<MessageTree>(
  ['../**/messages.json', '!../money/**', '!../social/**', '!../help/**', '!../performance/**', '!../accounts/profile/**', '!../settings/desktopNotifications/**'],
  { eager: true, import: 'default', query: '?lang=en' },
)
// Areas whose every screen loads on demand keep their English texts out of the
// entry too (./parts.ts): they arrive in one chunk soon after start
// (loadLateTexts), and each of their panels waits for it before it is drawn.
const lateEnglishFragmentFiles = import.meta.glob<MessageTree>(
  [
    '../money/**/messages.json', '../social/**/messages.json', '../help/**/messages.json', '../performance/**/messages.json',
    '../accounts/profile/**/messages.json', '../settings/desktopNotifications/messages.json',
  ],
  { import: 'default', query: '?lang=en' },
)

function asFragments(lang: Lang, files: Record<string, MessageTree>): FragmentMap {
  return Object.fromEntries(Object.entries(files).map(([path, tree]) => [path, { [lang]: tree }]))
}

async function loadFragments(lang: Lang): Promise<FragmentMap> {
  if (lang === 'en') return asFragments('en', englishFragmentFiles)
  const lazy = (await import('./otherLanguages')).fragmentLoaders(lang)
  const entries = await Promise.all(Object.entries(lazy).map(async ([path, load]) => [path, await load()] as const))
  return asFragments(lang, Object.fromEntries(entries))
}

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

function fragmentsInOrder(
  fragments: Record<string, Partial<Record<string, MessageTree>>>,
): Partial<Record<string, MessageTree>>[] {
  // File-name order, so the result does not depend on load order.
  return Object.entries(fragments)
    .sort(([a], [b]) => a.localeCompare(b))
    .map(([, fragment]) => fragment)
}

/** One language's catalogue with the areas' fragments merged in. */
export function mergeLanguage(
  lang: Lang,
  catalogue: MessageTree | undefined,
  fragments: Record<string, Partial<Record<string, MessageTree>>>,
): MessageTree {
  const merged = deepMerge({}, isTree(catalogue) ? catalogue : {})
  for (const fragment of fragmentsInOrder(fragments)) {
    const part = fragment[lang]
    if (isTree(part)) deepMerge(merged, part)
  }
  return merged
}

export function buildMessages(
  catalogues: Record<string, MessageTree>,
  fragments: Record<string, Partial<Record<string, MessageTree>>>,
): Record<Lang, MessageTree> {
  const out = {} as Record<Lang, MessageTree>
  for (const lang of SUPPORTED_LANGS) {
    const base = Object.entries(catalogues).find(([path]) => path.endsWith(`/${lang}.json`))?.[1]
    out[lang] = mergeLanguage(lang, base, fragments)
  }
  return out
}

/** The languages loaded so far (English always). */
const loaded: Partial<Record<Lang, MessageTree>> = {
  en: mergeLanguage('en', Object.values(englishFile)[0], asFragments('en', englishFragmentFiles)),
}
const loading = new Map<Lang, Promise<boolean>>()

type MessageTarget = { setLocaleMessage(lang: Lang, messages: MessageTree): void }
// i18n instances created over the shared catalogues; they receive a language
// when it arrives. Weak, so unmounted apps are not kept alive.
const liveTargets = new Set<WeakRef<MessageTarget>>()

function deliver(lang: Lang, tree: MessageTree): void {
  for (const ref of liveTargets) {
    const target = ref.deref()
    if (target) target.setLocaleMessage(lang, tree)
    else liveTargets.delete(ref)
  }
}

export function isLanguageLoaded(lang: Lang): boolean {
  return loaded[lang] !== undefined
}

/**
 * Loads a language's catalogue (once). Resolves to false when it could not be
 * loaded: texts then stay in English and a later call tries again.
 */
export function loadLanguage(lang: Lang): Promise<boolean> {
  if (loaded[lang]) return Promise.resolve(true)
  let pending = loading.get(lang)
  if (!pending) {
    const catalogue = async (): Promise<MessageTree | undefined> => {
      if (lang === 'en') return undefined
      const load = (await import('./otherLanguages')).catalogueLoader(lang)
      return load ? load() : undefined
    }
    pending = Promise.all([catalogue(), loadFragments(lang)]).then(
      ([catalogue, fragments]) => {
        const tree = mergeLanguage(lang, catalogue, fragments)
        loaded[lang] = tree
        loading.delete(lang)
        deliver(lang, tree)
        return true
      },
      (err: unknown) => {
        loading.delete(lang)
        console.error('Error loading language', lang, err)
        return false
      },
    )
    loading.set(lang, pending)
  }
  return pending
}

let lateTexts: Promise<void> | undefined

/**
 * The English texts of the areas loaded on demand (once; a failure lets a
 * later call try again). Until they arrive those areas' keys show in English
 * only where another language lacks them, which the catalogue checks forbid.
 */
export function loadLateTexts(): Promise<void> {
  if (!lateTexts) {
    const catalogue = Object.values(lateEnglishCatalogue)[0]
    lateTexts = Promise.all([
      catalogue ? catalogue() : Promise.resolve({}),
      Promise.all(Object.entries(lateEnglishFragmentFiles).map(async ([path, load]) => [path, await load()] as const)),
    ]).then(
      ([shared, entries]) => {
        const tree = deepMerge(loaded.en ?? {}, mergeLanguage('en', shared, asFragments('en', Object.fromEntries(entries))))
        loaded.en = tree
        deliver('en', tree)
      },
      (err: unknown) => {
        lateTexts = undefined
        console.error('Error loading texts', err)
      },
    )
  }
  return lateTexts
}

/** Every language, complete (for checks of the catalogues). */
export async function loadAllMessages(): Promise<Record<Lang, MessageTree>> {
  await loadLateTexts()
  await Promise.all(SUPPORTED_LANGS.map(loadLanguage))
  return { ...loaded } as Record<Lang, MessageTree>
}

export type KvI18n = I18n<Record<Lang, MessageTree>, {}, {}, Lang, false>

/**
 * An i18n instance for one app. Without `catalogues` it uses the shared ones:
 * a language not loaded yet shows English until it arrives (await
 * loadLanguage first to avoid that).
 */
export function createKvI18n(lang: Lang, catalogues?: Partial<Record<Lang, MessageTree>>): KvI18n {
  const code = normalizeLang(lang)
  const i18n = createI18n({
    legacy: false,
    globalInjection: true,
    locale: code,
    fallbackLocale: 'en',
    messages: (catalogues ?? { ...loaded }) as Record<Lang, MessageTree>,
    // Missing keys and fallbacks to English are expected and stay silent.
    missingWarn: false,
    fallbackWarn: false,
    // Three messages carry markup on purpose; they are rendered by MarkupMessage only.
    warnHtmlMessage: false,
  }) as unknown as KvI18n
  if (!catalogues) {
    liveTargets.add(new WeakRef(i18n.global as unknown as MessageTarget))
    void loadLanguage(code)
  }
  return i18n
}

/** Makes `lang` current (loading its catalogue if needed), marks the document (always left-to-right) and remembers the choice. */
export function applyLanguage(i18n: Pick<KvI18n, 'global'>, lang: unknown): Lang {
  const code = normalizeLang(lang)
  i18n.global.locale.value = code
  if (!isLanguageLoaded(code)) {
    const target = i18n.global as unknown as MessageTarget
    void loadLanguage(code).then((ok) => {
      const tree = loaded[code]
      if (ok && tree) target.setLocaleMessage(code, tree)
    })
  }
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
export async function createPageI18n(): Promise<KvI18n> {
  const lang = readStoredLang()
  await loadLanguage(lang)
  const i18n = createKvI18n(lang)
  applyLanguage(i18n, lang)
  return i18n
}
