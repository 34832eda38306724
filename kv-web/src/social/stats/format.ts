// How strategy statistics read: curve labels, the instrument mix, copier
// trends, periods and the live profit of a leader's open position.
import { toFinite } from '../../lib/format'

export type CurveKind = 'equity' | 'balance' | 'roi_pct'

export interface SeriesPoint {
  readonly date: string
  readonly equity: number
  readonly balance: number
  readonly roi_pct: number
}

/** The answer's `series` when it is a list of points; anything else is no series. */
export function seriesOf(answer: unknown): SeriesPoint[] {
  const list = (answer as { series?: unknown } | null)?.series
  if (!Array.isArray(list)) return []
  return list
    .filter((p): p is Record<string, unknown> => !!p && typeof p === 'object' && typeof (p as { date?: unknown }).date === 'string')
    .map((p) => ({
      date: String(p.date),
      equity: toFinite(p.equity) ?? 0,
      balance: toFinite(p.balance) ?? 0,
      roi_pct: toFinite(p.roi_pct) ?? 0,
    }))
}

const dollars = (v: number) => `$${new Intl.NumberFormat('en-US', { maximumFractionDigits: 0 }).format(v)}`

/** Top to bottom: max, middle, min — ROI as "12.5%", money as "$12,500". Empty below two values. */
export function valueLabels(values: readonly number[], percent: boolean): string[] {
  if (values.length < 2) return []
  const max = Math.max(...values)
  const min = Math.min(...values)
  const text = (v: number) => (percent ? `${v.toFixed(1)}%` : dollars(v))
  return [text(max), text((max + min) / 2), text(min)]
}

/** "2024-03-07" → "03-07"; the first, middle (index n div 2) and last dates. */
export function dateLabels(dates: readonly string[]): string[] {
  if (dates.length < 2) return []
  const md = (d: string) => d.slice(5)
  return [md(dates[0]!), md(dates[Math.floor(dates.length / 2)]!), md(dates[dates.length - 1]!)]
}

export interface MixSlice {
  readonly symbol: string
  readonly share_pct: number
  readonly color: string
}

export function instrumentsOf(list: unknown): MixSlice[] {
  if (!Array.isArray(list)) return []
  return list
    .filter((i): i is Record<string, unknown> => !!i && typeof i === 'object')
    .map((i) => ({
      symbol: String(i.symbol ?? ''),
      share_pct: toFinite(i.share_pct) ?? 0,
      color: typeof i.color === 'string' && i.color ? i.color : '#3283ff',
    }))
}

const pct = (n: number) => `${n.toFixed(2)}%`
export const DONUT_REST = '#2c3e50'
export const MIX_EMPTY = '#1c2333'

/** The statistics donut: segments clamped to 0..100 in order, the rest filled; no instruments → a full ring. */
export function donutGradient(slices: readonly MixSlice[]): string {
  let total = 0
  const parts: string[] = []
  for (const s of slices) {
    const end = Math.min(100, total + Math.max(0, s.share_pct))
    parts.push(`${s.color} ${pct(total)} ${pct(end)}`)
    total = end
  }
  if (total < 100) parts.push(`${DONUT_REST} ${pct(total)} ${pct(100)}`)
  return `conic-gradient(${parts.join(', ')})`
}

/** The provider dashboard's mix: running totals without clamping; empty → the plain colour. */
export function mixGradient(slices: readonly MixSlice[]): string {
  if (!slices.length) return MIX_EMPTY
  let total = 0
  const parts = slices.map((s) => {
    const from = total
    total += s.share_pct
    return `${s.color} ${pct(from)} ${pct(total)}`
  })
  return `conic-gradient(${parts.join(', ')})`
}

export interface AumDay {
  readonly day: string
  readonly aum_amount: number
  readonly follower_count: number
}

/** A bare list of days, or an object holding one under `history`/`days`/`series`. */
export function aumHistoryOf(answer: unknown): AumDay[] {
  const o = answer as Record<string, unknown> | null
  const list = Array.isArray(answer) ? answer : Array.isArray(o?.history) ? o!.history : Array.isArray(o?.days) ? o!.days : []
  return (list as unknown[])
    .filter((d): d is Record<string, unknown> => !!d && typeof d === 'object' && typeof (d as { day?: unknown }).day === 'string')
    .map((d) => ({ day: String(d.day), aum_amount: toFinite(d.aum_amount) ?? 0, follower_count: toFinite(d.follower_count) ?? 0 }))
}

export interface CopierTrend {
  readonly days7: number
  readonly days30: number
}

/** Change of the copier count against 7 and 30 entries before the last (or the first); null below two days. */
export function copierTrend(history: readonly AumDay[]): CopierTrend | null {
  const n = history.length
  if (n < 2) return null
  const last = history[n - 1]!.follower_count
  const before = (k: number) => history[Math.max(0, n - 1 - k)]!.follower_count
  return { days7: last - before(7), days30: last - before(30) }
}

export const signedCount = (n: number) => (n >= 0 ? `+${n}` : String(n))

export interface Period {
  readonly key: string
  readonly label: string
}

export const DEFAULT_PERIODS: readonly Period[] = [
  { key: '1M', label: 'Last month' },
  { key: '3M', label: 'Last 3 months' },
  { key: '6M', label: 'Last 6 months' },
  { key: '1Y', label: 'Last year' },
  { key: 'ALL', label: 'All time' },
]

export const PERIOD_KEYS: Readonly<Record<string, string>> = {
  '1M': 'tr.x.lastMonth',
  '3M': 'tr.x.last3Months',
  '6M': 'tr.x.last6Months',
  '1Y': 'tr.x.lastYear',
  ALL: 'tr.x.allTimePeriod',
}

export function periodsOf(stats: Readonly<Record<string, unknown>> | null): readonly Period[] {
  const list = stats?.available_periods
  if (!Array.isArray(list) || !list.length) return DEFAULT_PERIODS
  return list
    .filter((p): p is Record<string, unknown> => !!p && typeof p === 'object' && typeof (p as { key?: unknown }).key === 'string')
    .map((p) => ({ key: String(p.key), label: String(p.label ?? p.key) }))
}

export interface LeaderPosition {
  readonly side?: unknown
  readonly quantity_lots?: unknown
  readonly avg_entry_price?: unknown
  readonly contract_size?: unknown
  readonly pnl_floating?: unknown
}

/** Buy at the bid, sell at the ask, when a live quote and the numbers are there; else the stored floating profit. */
export function livePositionPnl(p: LeaderPosition, quote: { bid: number | null; ask: number | null } | null): number | null {
  const entry = toFinite(p.avg_entry_price)
  const lots = toFinite(p.quantity_lots)
  const size = toFinite(p.contract_size) ?? 100_000
  const sell = String(p.side ?? '').toLowerCase() === 'sell'
  const price = quote ? (sell ? quote.ask : quote.bid) : null
  if (entry !== null && lots !== null && price !== null && Number.isFinite(price)) {
    return (sell ? entry - price : price - entry) * size * lots
  }
  return toFinite(p.pnl_floating)
}
