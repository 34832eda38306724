// The trader's own statistics as the broker sends them (get_my_performance),
// checked at the boundary, and the periods the page offers. Days are UTC days,
// the ones the broker's daily series is built on.
import { toFinite } from '../../lib/format'

export const PERIODS = ['7d', '30d', '90d', 'ytd', 'all', 'custom'] as const
export type PeriodKey = (typeof PERIODS)[number]

/** A period as the broker takes it: YYYY-MM-DD days, null where open-ended. */
export interface DayRange {
  readonly from: string | null
  readonly to: string | null
}

export type RangeProblem = 'missingDay' | 'startsAfterEnd' | 'startsInFuture'

const DAY = /^\d{4}-\d{2}-\d{2}$/
const DAY_MS = 86_400_000

/** The UTC day of `at` as YYYY-MM-DD. */
export function utcDay(at: Date): string {
  return at.toISOString().slice(0, 10)
}

function isDay(text: string): boolean {
  return DAY.test(text) && !Number.isNaN(Date.parse(`${text}T00:00:00Z`)) && utcDay(new Date(`${text}T00:00:00Z`)) === text
}

/** The days a preset covers up to `today` (inclusive): 7 days is today and the six before. */
export function presetRange(key: Exclude<PeriodKey, 'custom'>, today: Date): DayRange {
  const back = (days: number) => utcDay(new Date(today.getTime() - days * DAY_MS))
  switch (key) {
    case '7d':
      return { from: back(6), to: null }
    case '30d':
      return { from: back(29), to: null }
    case '90d':
      return { from: back(89), to: null }
    case 'ytd':
      return { from: `${today.getUTCFullYear()}-01-01`, to: null }
    case 'all':
      return { from: null, to: null }
  }
}

/** A custom range typed by the user, or why it cannot be asked for. */
export function customRange(from: string, to: string, today: Date): DayRange | { problem: RangeProblem } {
  if (!isDay(from) || !isDay(to)) return { problem: 'missingDay' }
  if (from > to) return { problem: 'startsAfterEnd' }
  if (from > utcDay(today)) return { problem: 'startsInFuture' }
  return { from, to }
}

export interface TradeRef {
  readonly ticket: number
  readonly symbol: string
  readonly side: 'buy' | 'sell'
  readonly net: number
  readonly closedAt: string
}

export interface PerformanceSummary {
  readonly returnPct: number
  readonly maxDrawdownPct: number
  readonly startBalance: number
  readonly endBalance: number
  readonly netResult: number
  readonly moneyIn: number
  readonly moneyOut: number
  readonly trades: number
  readonly wins: number
  readonly losses: number
  /** Null without trades. */
  readonly winRatePct: number | null
  /** Null when no trade lost: gains over no losses have no ratio. */
  readonly profitFactor: number | null
  readonly grossProfit: number
  readonly grossLoss: number
  readonly expectancy: number | null
  readonly avgHoldingSeconds: number | null
  readonly best: TradeRef | null
  readonly worst: TradeRef | null
}

export interface CurvePoint {
  readonly day: string
  readonly balance: number
  /** Money moved in (+) or out (−) that day: not a result. */
  readonly flow: number
  readonly result: number
  readonly dayReturnPct: number
  /** Time-weighted return since the period's first day. */
  readonly returnPct: number
}

export interface InstrumentRow {
  readonly symbol: string
  readonly trades: number
  readonly wins: number
  readonly net: number
}

export interface Bucket {
  /** ISO weekday 1 (Monday) … 7, or hour 0 … 23. */
  readonly key: number
  readonly trades: number
  readonly net: number
}

export interface PerformanceReport {
  readonly subAccountId: string
  readonly currency: string
  readonly from: string | null
  readonly to: string
  readonly timeZone: string
  readonly summary: PerformanceSummary
  readonly curve: readonly CurvePoint[]
  readonly instruments: readonly InstrumentRow[]
  /** Seven entries, Monday first, zeros where nothing closed. */
  readonly weekdays: readonly Bucket[]
  /** Twenty-four entries, hour 0 first. */
  readonly hours: readonly Bucket[]
}

type Json = Record<string, unknown>
const isObject = (v: unknown): v is Json => typeof v === 'object' && v !== null && !Array.isArray(v)
const text = (v: unknown): string | null => (typeof v === 'string' && v !== '' ? v : null)

class BadAnswer extends Error {}

function num(o: Json, key: string): number {
  const n = toFinite(o[key])
  if (n === null) throw new BadAnswer(key)
  return n
}

function maybe(o: Json, key: string): number | null {
  return o[key] === null || o[key] === undefined ? null : num(o, key)
}

function list(v: unknown, key: string): Json[] {
  if (!Array.isArray(v) || !v.every(isObject)) throw new BadAnswer(key)
  return v
}

function trade(v: unknown): TradeRef | null {
  if (v === null || v === undefined) return null
  if (!isObject(v)) throw new BadAnswer('trade')
  const side = v.side === 'sell' ? 'sell' : 'buy'
  return { ticket: num(v, 'ticket'), symbol: text(v.symbol) ?? '—', side, net: num(v, 'net'), closedAt: text(v.closed_at) ?? '' }
}

function buckets(rows: Json[], key: string, first: number, count: number): Bucket[] {
  const out: Bucket[] = Array.from({ length: count }, (_, i) => ({ key: first + i, trades: 0, net: 0 }))
  for (const r of rows) {
    const k = num(r, key)
    if (Number.isInteger(k) && k >= first && k < first + count) out[k - first] = { key: k, trades: num(r, 'trades'), net: num(r, 'net') }
  }
  return out
}

/** The broker's answer as a report; null when it is not one (never half a report). */
export function parseReport(raw: unknown): PerformanceReport | null {
  try {
    if (!isObject(raw) || !isObject(raw.summary)) return null
    const s = raw.summary
    const subAccountId = text(raw.sub_account_id)
    const to = text(raw.to)
    if (!subAccountId || !to) return null
    return {
      subAccountId,
      currency: text(raw.currency) ?? 'USD',
      from: text(raw.from),
      to,
      timeZone: text(raw.time_zone) ?? 'UTC',
      summary: {
        returnPct: num(s, 'return_pct'),
        maxDrawdownPct: num(s, 'max_drawdown_pct'),
        startBalance: num(s, 'start_balance'),
        endBalance: num(s, 'end_balance'),
        netResult: num(s, 'net_result'),
        moneyIn: num(s, 'money_in'),
        moneyOut: num(s, 'money_out'),
        trades: num(s, 'trades'),
        wins: num(s, 'wins'),
        losses: num(s, 'losses'),
        winRatePct: maybe(s, 'win_rate_pct'),
        profitFactor: maybe(s, 'profit_factor'),
        grossProfit: num(s, 'gross_profit'),
        grossLoss: num(s, 'gross_loss'),
        expectancy: maybe(s, 'expectancy'),
        avgHoldingSeconds: maybe(s, 'avg_holding_seconds'),
        best: trade(s.best_trade),
        worst: trade(s.worst_trade),
      },
      curve: list(raw.curve, 'curve').map((p) => ({
        day: text(p.day) ?? '',
        balance: num(p, 'balance'),
        flow: num(p, 'flow'),
        result: num(p, 'result'),
        dayReturnPct: num(p, 'day_return_pct'),
        returnPct: num(p, 'return_pct'),
      })),
      instruments: list(raw.instruments, 'instruments').map((r) => ({
        symbol: text(r.symbol) ?? '—',
        trades: num(r, 'trades'),
        wins: num(r, 'wins'),
        net: num(r, 'net'),
      })),
      weekdays: buckets(list(raw.weekdays, 'weekdays'), 'weekday', 1, 7),
      hours: buckets(list(raw.hours, 'hours'), 'hour', 0, 24),
    }
  } catch (e) {
    if (e instanceof BadAnswer) return null
    throw e
  }
}

export interface CalendarMonth {
  /** YYYY-MM */
  readonly month: string
  /** Empty cells before the 1st, so that columns are Monday … Sunday. */
  readonly lead: number
  /** Every day of the month; null where the period has no figures for it. */
  readonly days: readonly { readonly day: string; readonly point: CurvePoint | null }[]
}

/** The curve's days laid out as month grids, newest month first. */
export function calendarMonths(curve: readonly CurvePoint[]): CalendarMonth[] {
  const byDay = new Map(curve.map((p) => [p.day, p]))
  const months = [...new Set(curve.map((p) => p.day.slice(0, 7)))].sort().reverse()
  return months.map((month) => {
    const [y, m] = month.split('-').map(Number) as [number, number]
    const first = new Date(Date.UTC(y, m - 1, 1))
    const length = new Date(Date.UTC(y, m, 0)).getUTCDate()
    const days = Array.from({ length }, (_, i) => {
      const day = `${month}-${String(i + 1).padStart(2, '0')}`
      return { day, point: byDay.get(day) ?? null }
    })
    return { month, lead: (first.getUTCDay() + 6) % 7, days }
  })
}

/** Whether the period holds nothing to show beyond a flat balance: no trade, no result, no money moved. */
export function isQuiet(report: PerformanceReport): boolean {
  const s = report.summary
  return s.trades === 0 && s.netResult === 0 && s.moneyIn === 0 && s.moneyOut === 0
}
