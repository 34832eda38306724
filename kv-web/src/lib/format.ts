// Shared number, amount, percentage, duration and date formatting. Numbers are
// always written with en-US conventions (comma grouping, point decimal),
// whatever the interface language. Missing values (null, undefined, blank
// text) count as not finite, so a cleared value never reads as a zero amount.

const DASH = '—'

/** The input as a finite number, or null. */
export function toFinite(value: unknown): number | null {
  let n: number
  if (typeof value === 'number') n = value
  else if (typeof value === 'string' && value.trim() !== '') n = Number(value)
  else if (typeof value === 'bigint') n = Number(value)
  else return null
  return Number.isFinite(n) ? n : null
}

const formatters = new Map<string, Intl.NumberFormat>()

/** en-US grouping with `min`..`max` decimals; "-0.00" never appears. */
function grouped(n: number, min: number, max: number): string {
  const key = `${min}:${max}`
  let f = formatters.get(key)
  if (!f) {
    f = new Intl.NumberFormat('en-US', {
      minimumFractionDigits: min,
      maximumFractionDigits: max,
    })
    formatters.set(key, f)
  }
  const text = f.format(n)
  // A negative value that rounds to zero would read "-0.00".
  return /^-[0.,]*$/.test(text) ? text.slice(1) : text
}

function clampDigits(d: unknown, fallback: number): number {
  const n = toFinite(d)
  return n === null ? fallback : Math.min(20, Math.max(0, Math.trunc(n)))
}

/** 1234.5 → "1,234.50"; not finite → "0.00" */
export function formatMoney(value: unknown): string {
  const n = toFinite(value)
  return grouped(n ?? 0, 2, 2)
}

/** 1234.5 → "$1,234.50"; not finite → "—" */
export function formatUsd(value: unknown): string {
  const n = toFinite(value)
  return n === null ? DASH : `$${formatMoney(n)}`
}

/** 12.5 → "+$12.50", -3 → "-$3.00", 0 → "+$0.00"; not finite → "—" */
export function formatSignedUsd(value: unknown): string {
  const n = toFinite(value)
  if (n === null) return DASH
  const abs = formatMoney(Math.abs(n))
  // The sign follows what is shown: -0.001 reads +$0.00, not -$0.00.
  const negative = n < 0 && abs !== '0.00'
  return `${negative ? '-' : '+'}$${abs}`
}

/** Grouped with up to 3 decimals; not finite → "0" */
export function formatNumber(value: unknown): string {
  return grouped(toFinite(value) ?? 0, 0, 3)
}

/** Grouped, no decimals; not finite → "0" */
export function formatInteger(value: unknown): string {
  return grouped(toFinite(value) ?? 0, 0, 0)
}

/** Grouped with exactly `digits` decimals; not finite → "—" */
export function formatFixed(value: unknown, digits: number = 0): string {
  const n = toFinite(value)
  if (n === null) return DASH
  const d = clampDigits(digits, 0)
  return grouped(n, d, d)
}

/** Grouped with 0 to 4 decimals (volumes, lots); not finite → "0" */
export function formatQuantity(value: unknown): string {
  return grouped(toFinite(value) ?? 0, 0, 4)
}

/** The quantity when it is above zero, else `fallback`. */
export function formatPositiveQuantity(value: unknown, fallback: string = DASH): string {
  const n = toFinite(value)
  return n !== null && n > 0 ? formatQuantity(n) : fallback
}

/** 0.5 → "0.5 lots"; not finite → "—" */
export function formatLots(value: unknown): string {
  const n = toFinite(value)
  return n === null ? DASH : `${formatQuantity(n)} lots`
}

/** 1500000 → "1.5M", 2000000 → "2M", 12345 → "12K", -999 → "-999"; not finite → "0" */
export function formatCompact(value: unknown): string {
  const n = toFinite(value)
  if (n === null) return '0'
  const abs = Math.abs(n)
  let body: string
  if (abs >= 1_000_000) {
    body = `${(abs / 1_000_000).toFixed(2).replace(/\.00$/, '').replace(/(\.\d)0$/, '$1')}M`
  } else if (abs >= 1_000) {
    body = `${Math.round(abs / 1_000)}K`
  } else {
    body = String(Math.round(abs))
  }
  return n < 0 && body !== '0' ? `-${body}` : body
}

/** Whole numbers (within 1e-9) without decimals, others with up to 2; not finite → "—" */
export function formatIntOr2(value: unknown): string {
  const n = toFinite(value)
  if (n === null) return DASH
  const rounded = Math.round(n)
  return Math.abs(n - rounded) < 1e-9 ? grouped(rounded, 0, 0) : grouped(n, 0, 2)
}

/** `digits` decimals, no grouping (prices in inputs); not finite → "—" */
export function formatPlain(value: unknown, digits: number = 2): string {
  const n = toFinite(value)
  return n === null ? DASH : n.toFixed(clampDigits(digits, 2))
}

/** 12.345 → "12.35%"; not finite → `notFinite` ("—", or "0.00%" where a zero is meant) */
export function formatPercent(value: unknown, notFinite: string = DASH): string {
  const n = toFinite(value)
  if (n === null) return notFinite
  const text = n.toFixed(2)
  return `${text === '-0.00' ? '0.00' : text}%`
}

/** 1.5 → "+1.50%", -2 → "-2.00%", 0 → "+0.00%"; not finite → `notFinite` */
export function formatSignedPercent(value: unknown, notFinite: string = DASH): string {
  const n = toFinite(value)
  if (n === null) return notFinite
  const abs = Math.abs(n).toFixed(2)
  const negative = n < 0 && Number(abs) !== 0
  return `${negative ? '-' : '+'}${abs}%`
}

/** Seconds → "<1m", "5m", "2h 5m", "1d 3h"; not finite or ≤ 0 → "—" */
export function formatDuration(seconds: unknown): string {
  const s = toFinite(seconds)
  if (s === null || s <= 0) return DASH
  const minutes = Math.round(s / 60)
  if (minutes === 0) return '<1m'
  if (minutes < 60) return `${minutes}m`
  if (minutes < 24 * 60) return `${Math.floor(minutes / 60)}h ${minutes % 60}m`
  const hours = Math.floor(minutes / 60)
  return `${Math.floor(hours / 24)}d ${hours % 24}h`
}

const pad2 = (n: number) => String(n).padStart(2, '0')

/** A Date from a Date, epoch milliseconds or a date text; null when missing or invalid. */
export function toDate(value: unknown): Date | null {
  let d: Date
  if (value instanceof Date) d = value
  else if (typeof value === 'number') d = new Date(value)
  else if (typeof value === 'string' && value.trim() !== '') d = new Date(value)
  else return null
  return Number.isNaN(d.getTime()) ? null : d
}

/** Local "2026.03.07 09:05:00"; missing or invalid → "" */
export function formatDateTime(value: unknown): string {
  const d = toDate(value)
  if (!d) return ''
  return (
    `${d.getFullYear()}.${pad2(d.getMonth() + 1)}.${pad2(d.getDate())} ` +
    `${pad2(d.getHours())}:${pad2(d.getMinutes())}:${pad2(d.getSeconds())}`
  )
}

const shortMonthDay = new Intl.DateTimeFormat('en-US', { month: 'short', day: 'numeric' })

/** Today: local "09:05"; another day: "Mar 7". Missing or invalid → "" */
export function formatShortDate(value: unknown, now: Date = new Date()): string {
  const d = toDate(value)
  if (!d) return ''
  const sameDay =
    d.getFullYear() === now.getFullYear() && d.getMonth() === now.getMonth() && d.getDate() === now.getDate()
  return sameDay ? `${pad2(d.getHours())}:${pad2(d.getMinutes())}` : shortMonthDay.format(d)
}

/** 512 → "512 B", 2048 → "2.0 KB", 5242880 → "5.0 MB" */
export function formatFileSize(bytes: unknown): string {
  const n = Math.max(0, toFinite(bytes) ?? 0)
  if (n < 1024) return `${Math.round(n)} B`
  if (n < 1024 * 1024) return `${(n / 1024).toFixed(1)} KB`
  return `${(n / (1024 * 1024)).toFixed(1)} MB`
}

export type RiskLevel = 'low' | 'mid' | 'high'

export interface RiskScore {
  readonly score: number
  readonly label: string
  readonly level: RiskLevel
}

/** Rounded and clamped to 1…10 ("7 / 10"); missing → 1. Low up to 3, mid up to 6, else high. */
export function riskScore(value: unknown): RiskScore {
  const n = toFinite(value)
  const score = n === null ? 1 : Math.min(10, Math.max(1, Math.round(n)))
  const level: RiskLevel = score <= 3 ? 'low' : score <= 6 ? 'mid' : 'high'
  return { score, label: `${score} / 10`, level }
}

export type SignClass = 'kv-pos' | 'kv-neg' | 'kv-flat'

/** The style class of a signed figure: positive, negative, or flat for zero and missing values. */
export function signClass(value: unknown): SignClass {
  const n = toFinite(value)
  if (n === null || n === 0) return 'kv-flat'
  return n > 0 ? 'kv-pos' : 'kv-neg'
}

/** Time left until a deadline: "4:07", "1:02:09"; past or unknown → "0:00" */
export function formatCountdown(ms: unknown): string {
  const n = toFinite(ms)
  const total = n === null || n <= 0 ? 0 : Math.ceil(n / 1000)
  const h = Math.floor(total / 3600)
  const m = Math.floor((total % 3600) / 60)
  const s = total % 60
  return h > 0 ? `${h}:${pad2(m)}:${pad2(s)}` : `${m}:${pad2(s)}`
}
