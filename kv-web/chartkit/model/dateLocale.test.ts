import { describe, expect, it } from 'vitest'
import { dateLocale } from './dateLocale'

describe('dateLocale', () => {
  it.each([
    // What WebKitGTK reports under the C locale, and other POSIX names: skipped.
    [['C', 'es'], 'es'],
    [['c', undefined], 'en-US'],
    [['C.UTF-8', 'fr'], 'fr'],
    [['en_US.UTF-8', 'ar'], 'ar'],
    [['', null, 'zh'], 'zh'],
    [[], 'en-US'],
    // A valid browser language wins, in canonical form.
    [['pt-br', 'es'], 'pt-BR'],
    [['en-GB', 'ru'], 'en-GB'],
  ] as const)('%j → %s', (candidates, expected) => {
    expect(dateLocale(candidates)).toBe(expected)
  })

  it('always gives a tag that date formatting accepts', () => {
    for (const tag of [dateLocale(['C']), dateLocale(['C.UTF-8', 'nonsense_tag'])]) {
      expect(() => new Date(0).toLocaleString(tag, { month: 'short' })).not.toThrow()
    }
  })
})
