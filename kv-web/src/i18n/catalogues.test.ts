import { describe, expect, it } from 'vitest'
import { baseCompile, type CompileError } from '@intlify/message-compiler'
import { buildMessages, createKvI18n, SUPPORTED_LANGS, type Lang, type MessageTree } from './index'
import { MARKUP_KEYS } from '../ui/MarkupMessage'

// The catalogues as the page loads them: one file per language with the areas'
// fragments merged in. Every check below runs on that merged result.
const catalogueFiles = import.meta.glob<MessageTree>('./messages/*.json', { eager: true, import: 'default' })
const fragmentFiles = import.meta.glob<Partial<Record<Lang, MessageTree>>>('../**/messages.json', {
  eager: true,
  import: 'default',
})
const messages = buildMessages(catalogueFiles, fragmentFiles)

type Flat = Map<string, unknown>

function flatten(tree: MessageTree, prefix = '', out: Flat = new Map()): Flat {
  for (const [key, value] of Object.entries(tree)) {
    const path = prefix ? `${prefix}.${key}` : key
    if (typeof value === 'object' && value !== null && !Array.isArray(value)) flatten(value, path, out)
    else out.set(path, value)
  }
  return out
}

const flat = Object.fromEntries(SUPPORTED_LANGS.map((lang) => [lang, flatten(messages[lang])])) as Record<Lang, Flat>
const english = flat.en
const englishKeys = [...english.keys()]
const translations = SUPPORTED_LANGS.filter((lang) => lang !== 'en')

// Node types of the message compiler's syntax tree that a catalogue text may
// contain: plain text, a named placeholder and a literal such as {'@'}. Plural
// cases ("a | b") and linked messages ("@:key") are never meant: they are the
// trace of an unescaped "|" or "@".
const MESSAGE = 2
const TEXT = 3
const NAMED = 4
const LITERAL = 9
const ALLOWED_ITEMS = new Set([TEXT, NAMED, LITERAL])

type Parsed = { errors: string[]; placeholders: string[]; text: string }

interface AstItem {
  type: number
  key?: string
  value?: string
}

function parse(source: string): Parsed {
  const errors: string[] = []
  const { ast } = baseCompile(source, {
    onError: (err: CompileError) => errors.push(err.message),
    location: false,
  })
  const body = ast.body as { type: number; items?: AstItem[] }
  if (body.type !== MESSAGE) return { errors: [...errors, 'plural cases (unescaped "|")'], placeholders: [], text: '' }
  const placeholders: string[] = []
  let text = ''
  for (const item of body.items ?? []) {
    if (!ALLOWED_ITEMS.has(item.type)) errors.push(`unexpected node type ${item.type} (unescaped "@" or "{")`)
    if (item.type === NAMED && item.key !== undefined) placeholders.push(item.key)
    if (item.type === TEXT || item.type === LITERAL) text += item.value ?? ''
  }
  return { errors, placeholders: [...new Set(placeholders)].sort(), text }
}

function parsedCatalogue(lang: Lang): Map<string, Parsed> {
  return new Map([...flat[lang]].map(([key, value]) => [key, parse(String(value))]))
}

const parsed = Object.fromEntries(SUPPORTED_LANGS.map((lang) => [lang, parsedCatalogue(lang)])) as Record<
  Lang,
  Map<string, Parsed>
>

describe('message catalogues', () => {
  it('hold the trading room and access panel texts in English', () => {
    expect(englishKeys.length).toBeGreaterThan(750)
    expect(englishKeys.some((k) => k.startsWith('tr.'))).toBe(true)
    expect(englishKeys.some((k) => k.startsWith('auth.'))).toBe(true)
  })

  it.each(translations)('%s has exactly the keys of English', (lang) => {
    const keys = new Set(flat[lang].keys())
    expect({
      missing: englishKeys.filter((k) => !keys.has(k)),
      extra: [...keys].filter((k) => !english.has(k)),
    }).toEqual({ missing: [], extra: [] })
  })

  it.each(SUPPORTED_LANGS)('%s: every message is a non-empty text that compiles without plural or link syntax', (lang) => {
    const faults: string[] = []
    for (const [key, value] of flat[lang]) {
      if (typeof value !== 'string' || value.trim() === '') faults.push(`${key}: not a non-empty text`)
      else for (const error of parsed[lang].get(key)!.errors) faults.push(`${key}: ${error}`)
    }
    expect(faults).toEqual([])
  })

  it.each(translations)('%s uses the same placeholders as English in every message', (lang) => {
    const differing = englishKeys
      .filter((key) => flat[lang].has(key))
      .filter(
        (key) => parsed[lang].get(key)!.placeholders.join(',') !== parsed.en.get(key)!.placeholders.join(','),
      )
      .map((key) => `${key}: {${parsed[lang].get(key)!.placeholders.join('},{')}} vs {${parsed.en.get(key)!.placeholders.join('},{')}}`)
    expect(differing).toEqual([])
  })

  it.each(SUPPORTED_LANGS)('%s carries markup only in the three markup messages, with the English tags', (lang) => {
    const tags = (text: string) => (text.match(/<\/?\s*[a-z][a-z0-9]*\s*\/?>/gi) ?? []).map((t) => t.replace(/\s/g, '').toLowerCase()).sort()
    const withMarkup = [...parsed[lang]].filter(([, p]) => tags(p.text).length > 0).map(([key]) => key)
    expect(withMarkup.sort()).toEqual([...MARKUP_KEYS].sort())
    for (const key of MARKUP_KEYS) expect(tags(parsed[lang].get(key)!.text), key).toEqual(tags(parsed.en.get(key)!.text))
  })

  // A handful of texts are the same in a translation and in English: trading
  // terms kept in English (Stop Loss, Swap), units (pts, Top), product names.
  // More than this means a language was filled with English. Marks that read
  // the same in every language (VIP, SL, TP: a few capitals or digits) are not counted.
  const ALLOWED_COPIES = 30
  const universalMark = /^[A-Z0-9%#./\- ]{1,5}$/

  it.each(translations)('%s is a translation, not a copy of English', (lang) => {
    const copies = englishKeys.filter((key) => flat[lang].get(key) === english.get(key) && !universalMark.test(english.get(key) ?? ''))
    expect(copies.length, copies.join(', ')).toBeLessThanOrEqual(ALLOWED_COPIES)
  })
})

describe('catalogue texts at run time', () => {
  it.each(SUPPORTED_LANGS)('%s writes a literal "$" before a filled amount', (lang) => {
    const i18n = createKvI18n(lang, messages)
    for (const key of ['tr.x.refillTo', 'tr.tour.joinPaid', 'tr.tour.rebuyPaid']) {
      expect(i18n.global.t(key, { amount: '10,000.00' }), key).toContain('$10,000.00')
    }
  })

  it.each([
    ['en', 'tr.x.refillTo', { amount: '10,000.00' }, 'Refill to $10,000.00'],
    ['en', 'auth.emailPlaceholder', {}, 'you@example.com'],
    ['en', 'tr.val.volumeBelowMin', { value: '0.01' }, 'Volume is below the minimum contract size of 0.01 lots.'],
    ['en', 'auth.errors.invalidCredentials', {}, 'Incorrect email or password.'],
    ['fr', 'tr.common.close', {}, 'Fermer'],
    ['es', 'tr.funds.expiresIn', { label: '9:59' }, 'Caduca en 9:59'],
  ] as const)('%s %s reads as written', (lang, key, values, expected) => {
    expect(createKvI18n(lang, messages).global.t(key, values)).toBe(expected)
  })
})

// Keys written out in the code (t('…'), $t('…'), keypath="…", and the key
// fields of tables such as { label: 'tr.nav.trade' }) must exist in English,
// whatever their first segment: a typo in a group name is a missing key too.
// Keys the code builds at run time (tr.asset.<class>, tr.copyErr.<code>) are
// covered by the catalogue itself.
const sources = import.meta.glob<string>(['../**/*.ts', '../**/*.vue', '!../**/*.test.ts'], {
  eager: true,
  query: '?raw',
  import: 'default',
})

const KEY_IN_CODE =
  /(?:\$?\bt\(\s*|\bkeypath=|\b(?:label|notice|titleKey|labelKey|key):\s*)["'`]([A-Za-z][A-Za-z0-9_]*(?:\.[A-Za-z0-9_-]+)+)["'`]/g

export function missingKeys(files: Record<string, string>, has: (key: string) => boolean): string[] {
  const missing: string[] = []
  for (const [file, text] of Object.entries(files)) {
    for (const match of text.matchAll(KEY_IN_CODE)) {
      const key = match[1]!
      if (!has(key)) missing.push(`${file}: ${key}`)
    }
  }
  return missing
}

describe('keys used by the code', () => {
  it('all exist in the English catalogue', () => {
    expect(missingKeys(sources, (key) => english.has(key))).toEqual([])
  })

  it.each([
    ["t('tr.nav.trade')", []],
    ["t('rt.nav.trade')", ['f.vue: rt.nav.trade']],
    ['<MarkupMessage keypath="tr.settings.nope" />', ['f.vue: tr.settings.nope']],
    ["{ label: 'tr.nvv.trade', icon: 'fa-x' }", ['f.vue: tr.nvv.trade']],
    ["$t('frame.notice.nowhere')", ['f.vue: frame.notice.nowhere']],
  ])('%s is checked', (code, expected) => {
    expect(missingKeys({ 'f.vue': code }, (key) => english.has(key))).toEqual(expected)
  })
})
