// How the page writes the broker's figures: amounts in the account's currency
// with the en-US digits the terminal uses everywhere, signed where a result
// can go either way.
import { formatMoney, toFinite } from '../../lib/format'

/** 1234.5 → "+1,234.50", -3 → "-3.00", 0 → "0.00". */
export function signedAmount(value: number): string {
  const text = formatMoney(Math.abs(value))
  if (text === '0.00') return text
  return `${value < 0 ? '-' : '+'}${text}`
}

/** 12.345 → "+12.35%"; zero without a sign. */
export function signedPct(value: number): string {
  const text = Math.abs(value).toFixed(2)
  if (Number(text) === 0) return '0.00%'
  return `${value < 0 ? '-' : '+'}${text}%`
}

/** The sign's colour class of the theme's buy/sell tokens. */
export function tone(value: number | null): 'is-up' | 'is-down' | '' {
  const n = toFinite(value)
  return n === null || n === 0 ? '' : n > 0 ? 'is-up' : 'is-down'
}

/** "2026-03-07" → "7 Mar 2026" in the interface language; the text itself when it is not a day. */
export function dayLabel(day: string, locale: string, withYear = true): string {
  const at = new Date(`${day}T00:00:00Z`)
  if (Number.isNaN(at.getTime())) return day
  return new Intl.DateTimeFormat(locale, { day: 'numeric', month: 'short', year: withYear ? 'numeric' : undefined, timeZone: 'UTC' }).format(at)
}

/** Short weekday names in the interface language, Monday first (ISO 1 … 7). */
export function weekdayNames(locale: string, width: 'short' | 'narrow' = 'short'): string[] {
  const f = new Intl.DateTimeFormat(locale, { weekday: width, timeZone: 'UTC' })
  // 2024-01-01 was a Monday.
  return Array.from({ length: 7 }, (_, i) => f.format(new Date(Date.UTC(2024, 0, 1 + i))))
}

/** "2026-03" → "March 2026" in the interface language. */
export function monthLabel(month: string, locale: string): string {
  const at = new Date(`${month}-01T00:00:00Z`)
  if (Number.isNaN(at.getTime())) return month
  return new Intl.DateTimeFormat(locale, { month: 'long', year: 'numeric', timeZone: 'UTC' }).format(at)
}
