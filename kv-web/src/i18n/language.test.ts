import { afterEach, describe, expect, it, vi } from 'vitest'
import { applyLanguage, buildMessages, createKvI18n, normalizeLang, readStoredLang, type MessageTree } from './index'

describe('normalizeLang', () => {
  it.each([
    ['fr', 'fr'],
    ['ar', 'ar'],
    ['es', 'es'],
    ['EN', 'en'],
    ['Fr', 'en'],
    ['de', 'en'],
    ['', 'en'],
    [' fr', 'en'],
    [undefined, 'en'],
    [null, 'en'],
    [42, 'en'],
  ])('%j → %s', (input, expected) => {
    expect(normalizeLang(input)).toBe(expected)
  })
})

describe('stored language', () => {
  afterEach(() => localStorage.clear())

  it.each([
    [null, 'en'],
    ['fr', 'fr'],
    ['EN', 'en'],
    ['de', 'en'],
  ])('kv_lang %j starts in %s', (stored, expected) => {
    if (stored !== null) localStorage.setItem('kv_lang', stored)
    expect(readStoredLang()).toBe(expected)
  })

  it('treats storage that throws as no choice', () => {
    const broken = { getItem: () => { throw new Error('denied') } }
    expect(readStoredLang(broken)).toBe('en')
  })
})

const fixture = {
  en: { tr: { common: { close: 'Close', keep: 'Keep' }, x: { refill: 'Refill to ${amount}' } } },
  fr: { tr: { common: { close: 'Fermer' } } },
  ar: { tr: { common: { close: 'إغلاق' } } },
} as unknown as Record<'en' | 'es' | 'fr' | 'pt' | 'ru' | 'zh' | 'ar', MessageTree>

describe('applyLanguage', () => {
  afterEach(() => {
    localStorage.clear()
    document.documentElement.removeAttribute('lang')
    document.documentElement.removeAttribute('dir')
  })

  it('switches texts, marks the document and stores the choice', () => {
    const i18n = createKvI18n('en', fixture)
    expect(i18n.global.t('tr.common.close')).toBe('Close')
    expect(applyLanguage(i18n, 'fr')).toBe('fr')
    expect(i18n.global.t('tr.common.close')).toBe('Fermer')
    expect(document.documentElement.lang).toBe('fr')
    expect(document.documentElement.dir).toBe('ltr')
    expect(localStorage.getItem('kv_lang')).toBe('fr')
  })

  it('keeps Arabic left-to-right', () => {
    const i18n = createKvI18n('en', fixture)
    applyLanguage(i18n, 'ar')
    expect(i18n.global.t('tr.common.close')).toBe('إغلاق')
    expect(document.documentElement.dir).toBe('ltr')
  })

  it('normalises what it is given', () => {
    const i18n = createKvI18n('fr', fixture)
    expect(applyLanguage(i18n, 'DE')).toBe('en')
    expect(i18n.global.locale.value).toBe('en')
    expect(localStorage.getItem('kv_lang')).toBe('en')
  })

  it('falls back to English for a key missing in French', () => {
    const i18n = createKvI18n('fr', fixture)
    expect(i18n.global.t('tr.common.keep')).toBe('Keep')
  })

  it('fills named values after a literal dollar sign', () => {
    const i18n = createKvI18n('en', fixture)
    expect(i18n.global.t('tr.x.refill', { amount: '10,000.00' })).toBe('Refill to $10,000.00')
  })
})

describe('buildMessages', () => {
  it('merges area fragments into each language without losing catalogue keys', () => {
    const merged = buildMessages(
      { './messages/en.json': { tr: { a: 'A', nested: { b: 'B' } } }, './messages/fr.json': { tr: { a: 'A-fr' } } },
      {
        './messages/extra/core.json': { en: { tr: { nested: { c: 'C' } } }, fr: { core: { d: 'D-fr' } } },
        './messages/extra/access.json': { en: { auth: { e: 'E' } } },
      },
    )
    expect(merged.en).toEqual({ tr: { a: 'A', nested: { b: 'B', c: 'C' } }, auth: { e: 'E' } })
    expect(merged.fr).toEqual({ tr: { a: 'A-fr' }, core: { d: 'D-fr' } })
    expect(merged.zh).toEqual({})
  })
})

describe('page start', () => {
  afterEach(() => localStorage.clear())

  it.each([
    ['fr', 'fr', 'Fermer'],
    ['EN', 'en', 'Close'],
    [null, 'en', 'Close'],
  ])('kv_lang %j starts the page in %s', async (stored, lang, close) => {
    if (stored !== null) localStorage.setItem('kv_lang', stored)
    const { createPageI18n } = await import('./index')
    const i18n = await createPageI18n()
    expect(i18n.global.locale.value).toBe(lang)
    expect(document.documentElement.lang).toBe(lang)
    expect(document.documentElement.dir).toBe('ltr')
    // The shipped catalogues, with the area fragments merged in.
    expect(i18n.global.t('tr.common.close')).toBe(close)
    expect(i18n.global.t('core.toasts.region')).not.toBe('core.toasts.region')
  })
})

describe('catalogues loaded on demand', () => {
  it('shows English until the chosen language has arrived, then switches by itself', async () => {
    vi.resetModules()
    const { createKvI18n, loadLanguage, isLanguageLoaded } = await import('./index')
    expect(isLanguageLoaded('en')).toBe(true)
    expect(isLanguageLoaded('ru')).toBe(false)
    const i18n = createKvI18n('ru')
    expect(i18n.global.t('tr.common.close')).toBe('Close')
    expect(await loadLanguage('ru')).toBe(true)
    expect(i18n.global.t('tr.common.close')).not.toBe('Close')
  })

  it('applyLanguage brings a language that was not loaded', async () => {
    vi.resetModules()
    const { createKvI18n, applyLanguage, loadLanguage } = await import('./index')
    const i18n = createKvI18n('en')
    applyLanguage(i18n, 'es')
    await loadLanguage('es')
    await Promise.resolve()
    expect(i18n.global.t('tr.common.close')).not.toBe('Close')
  })

  it('holds every language with the fragments merged in', async () => {
    const { loadAllMessages } = await import('./index')
    const all = await loadAllMessages()
    expect(Object.keys(all).sort()).toEqual(['ar', 'en', 'es', 'fr', 'pt', 'ru', 'zh'])
    for (const tree of Object.values(all)) expect(tree).toHaveProperty('core.toasts.region')
  })
})
