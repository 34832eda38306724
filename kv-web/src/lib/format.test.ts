import { describe, expect, it } from 'vitest'
import {
  formatCompact,
  formatDateTime,
  formatDuration,
  formatFileSize,
  formatFixed,
  formatInteger,
  formatIntOr2,
  formatLots,
  formatMoney,
  formatNumber,
  formatPercent,
  formatPlain,
  formatPositiveQuantity,
  formatQuantity,
  formatShortDate,
  formatSignedPercent,
  formatSignedUsd,
  formatUsd,
  riskScore,
  signClass,
} from './format'
import { numberOrZero, optionalNumber } from './parse'

type Case = [string, () => string, string]

// One line per case: what is formatted, the call, the exact text.
const cases: Case[] = [
  ['money 1234.5', () => formatMoney(1234.5), '1,234.50'],
  ['money rounds half up', () => formatMoney(0.125), '0.13'],
  ['money negative', () => formatMoney(-1234567.891), '-1,234,567.89'],
  ['money numeric text', () => formatMoney('42'), '42.00'],
  ['money text that is not a number', () => formatMoney('abc'), '0.00'],
  ['money NaN', () => formatMoney(NaN), '0.00'],
  ['money Infinity', () => formatMoney(Infinity), '0.00'],
  ['money null', () => formatMoney(null), '0.00'],
  ['money tiny negative has no minus zero', () => formatMoney(-0.001), '0.00'],
  ['dollar', () => formatUsd(10000), '$10,000.00'],
  ['dollar of a negative keeps the sign after "$"', () => formatUsd(-5), '$-5.00'],
  ['dollar of text that is not a number', () => formatUsd('abc'), '—'],
  ['dollar of a missing value', () => formatUsd(undefined), '—'],
  ['dollar of blank text', () => formatUsd('  '), '—'],
  ['signed dollar positive', () => formatSignedUsd(12.5), '+$12.50'],
  ['signed dollar negative', () => formatSignedUsd(-1234.5), '-$1,234.50'],
  ['signed dollar zero', () => formatSignedUsd(0), '+$0.00'],
  ['signed dollar rounding to zero', () => formatSignedUsd(-0.004), '+$0.00'],
  ['signed dollar not finite', () => formatSignedUsd(NaN), '—'],
  ['number up to 3 decimals', () => formatNumber(1234.56789), '1,234.568'],
  ['number drops trailing zeros', () => formatNumber(1.5), '1.5'],
  ['number not finite', () => formatNumber('x'), '0'],
  ['integer', () => formatInteger(1234567.6), '1,234,568'],
  ['integer not finite', () => formatInteger(null), '0'],
  ['fixed default 0 decimals', () => formatFixed(1234.5), '1,235'],
  ['fixed 5 decimals', () => formatFixed(1.1, 5), '1.10000'],
  ['fixed not finite', () => formatFixed('—', 2), '—'],
  ['quantity up to 4 decimals', () => formatQuantity(0.123456), '0.1235'],
  ['quantity whole', () => formatQuantity(1000), '1,000'],
  ['quantity not finite', () => formatQuantity(undefined), '0'],
  ['positive quantity', () => formatPositiveQuantity(0.01), '0.01'],
  ['positive quantity zero', () => formatPositiveQuantity(0), '—'],
  ['positive quantity negative with fallback', () => formatPositiveQuantity(-1, 'n/a'), 'n/a'],
  ['positive quantity not finite', () => formatPositiveQuantity('x'), '—'],
  ['lots', () => formatLots(0.5), '0.5 lots'],
  ['lots grouped', () => formatLots(1234.56789), '1,234.5679 lots'],
  ['lots not finite', () => formatLots(NaN), '—'],
  ['compact 1.5 million', () => formatCompact(1_500_000), '1.5M'],
  ['compact 2 million', () => formatCompact(2_000_000), '2M'],
  ['compact 1.25 million', () => formatCompact(1_250_000), '1.25M'],
  ['compact 1,234', () => formatCompact(1234), '1K'],
  ['compact 12,500', () => formatCompact(12_500), '13K'],
  ['compact -999', () => formatCompact(-999), '-999'],
  ['compact -2.5 million', () => formatCompact(-2_500_000), '-2.5M'],
  ['compact small', () => formatCompact(12.6), '13'],
  ['compact small negative rounding to zero', () => formatCompact(-0.4), '0'],
  ['compact not finite', () => formatCompact('x'), '0'],
  ['int-or-2 whole', () => formatIntOr2(1500), '1,500'],
  ['int-or-2 almost whole', () => formatIntOr2(2.0000000001), '2'],
  ['int-or-2 fraction', () => formatIntOr2(1234.5), '1,234.5'],
  ['int-or-2 rounds to 2', () => formatIntOr2(0.129), '0.13'],
  ['int-or-2 not finite', () => formatIntOr2(null), '—'],
  ['plain default 2 decimals, no grouping', () => formatPlain(1234.5), '1234.50'],
  ['plain 5 decimals', () => formatPlain(1.08, 5), '1.08000'],
  ['plain not finite', () => formatPlain(NaN), '—'],
  ['percent', () => formatPercent(12.345), '12.35%'],
  ['percent negative', () => formatPercent(-3), '-3.00%'],
  ['percent not finite', () => formatPercent(undefined), '—'],
  ['percent not finite, zero variant', () => formatPercent(undefined, '0.00%'), '0.00%'],
  ['signed percent positive', () => formatSignedPercent(1.5), '+1.50%'],
  ['signed percent negative', () => formatSignedPercent(-2), '-2.00%'],
  ['signed percent zero', () => formatSignedPercent(0), '+0.00%'],
  ['signed percent not finite', () => formatSignedPercent('x'), '—'],
  ['signed percent not finite, zero variant', () => formatSignedPercent('x', '0.00%'), '0.00%'],
  ['duration 29 s', () => formatDuration(29), '<1m'],
  ['duration 30 s rounds to a minute', () => formatDuration(30), '1m'],
  ['duration 5 min', () => formatDuration(300), '5m'],
  ['duration 59 min 40 s rounds to an hour', () => formatDuration(3580), '1h 0m'],
  ['duration 1 h', () => formatDuration(3600), '1h 0m'],
  ['duration 2 h 5 min', () => formatDuration(7500), '2h 5m'],
  ['duration 1 d 1 h', () => formatDuration(90_000), '1d 1h'],
  ['duration 3 days', () => formatDuration(3 * 86_400), '3d 0h'],
  ['duration zero', () => formatDuration(0), '—'],
  ['duration negative', () => formatDuration(-5), '—'],
  ['duration not finite', () => formatDuration('x'), '—'],
  ['file size bytes', () => formatFileSize(512), '512 B'],
  ['file size 1023 B', () => formatFileSize(1023), '1023 B'],
  ['file size KB', () => formatFileSize(1536), '1.5 KB'],
  ['file size just under 1 MB', () => formatFileSize(1_048_575), '1024.0 KB'],
  ['file size MB', () => formatFileSize(5 * 1_048_576), '5.0 MB'],
]

describe('formatting', () => {
  it.each(cases)('%s', (_name, run, expected) => {
    expect(run()).toBe(expected)
  })
})

describe('dates', () => {
  const morning = new Date(2026, 2, 7, 9, 5, 0)

  it.each<[string, unknown, string]>([
    ['Date', morning, '2026.03.07 09:05:00'],
    ['epoch milliseconds', morning.getTime(), '2026.03.07 09:05:00'],
    ['ISO text', morning.toISOString(), '2026.03.07 09:05:00'],
    ['invalid text', 'yesterday', ''],
    ['missing', null, ''],
    ['NaN', NaN, ''],
  ])('date-time of %s', (_name, value, expected) => {
    expect(formatDateTime(value)).toBe(expected)
  })

  it.each<[string, Date, string]>([
    ['today shows the time', new Date(2026, 2, 7, 23, 59), '09:05'],
    ['another day shows month and day', new Date(2026, 2, 8, 0, 1), 'Mar 7'],
    ['the same day a year later is another day', new Date(2027, 2, 7, 12), 'Mar 7'],
  ])('short date: %s', (_name, now, expected) => {
    expect(formatShortDate(morning, now)).toBe(expected)
  })
})

describe('risk score and sign class', () => {
  it.each<[unknown, string, string]>([
    [7.4, '7 / 10', 'high'],
    [3, '3 / 10', 'low'],
    [3.5, '4 / 10', 'mid'],
    [6, '6 / 10', 'mid'],
    [0, '1 / 10', 'low'],
    [42, '10 / 10', 'high'],
    [null, '1 / 10', 'low'],
    ['x', '1 / 10', 'low'],
  ])('risk %j → %s (%s)', (value, label, level) => {
    expect(riskScore(value)).toMatchObject({ label, level })
  })

  it.each<[unknown, string]>([
    [0, 'kv-flat'],
    [0.01, 'kv-pos'],
    [-0.01, 'kv-neg'],
    ['x', 'kv-flat'],
    [null, 'kv-flat'],
  ])('sign of %j → %s', (value, expected) => {
    expect(signClass(value)).toBe(expected)
  })
})

describe('reading typed numbers', () => {
  it.each<[unknown, number | null]>([
    [null, null],
    [undefined, null],
    ['', null],
    ['   ', null],
    ['abc', null],
    ['12abc', null],
    [Infinity, null],
    ['1.5', 1.5],
    [' 2 ', 2],
    [0, 0],
  ])('optional number of %j → %j', (value, expected) => {
    expect(optionalNumber(value)).toBe(expected)
  })

  it.each<[unknown, number]>([
    ['12.5 lots', 12.5],
    ['-3', -3],
    ['abc', 0],
    ['', 0],
    [null, 0],
    [NaN, 0],
    [7, 7],
  ])('number or zero of %j → %j', (value, expected) => {
    expect(numberOrZero(value)).toBe(expected)
  })
})
