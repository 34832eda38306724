// Tournament and ranking rules the terminal computes itself: who may join or
// rebuy, countdowns, prizes, leaderboard bars and handles, ranking periods,
// staleness and sorting. Pure: no vue, no platform.

export type TournamentStatus = 'enrollment' | 'running' | 'finished' | 'cancelled' | string

export interface TournamentEntry {
  readonly id: string
  readonly sub_account_id: string
  readonly status: string
}

export interface Tournament {
  readonly id: string
  readonly name: string
  readonly description: string
  readonly status: TournamentStatus
  readonly starts_at: string
  readonly ends_at: string
  readonly prize_pool: number
  readonly buy_in_real: number
  readonly rebuy_cost_real: number
  readonly leverage: number
  readonly starting_demo_balance: number
  readonly currency: string
  readonly rebuy_threshold_pct: number
  readonly payout_top_n: number
  readonly payout_weights: readonly unknown[]
  readonly my_entry: TournamentEntry | null
}

export interface LeaderboardRow {
  readonly entry_id: string
  readonly user_id: string
  readonly display_name: string | null
  readonly username: string | null
  readonly login_number: number | string | null
  readonly rank_position: number
  readonly realized_pnl: number
  readonly rebuys_count: number
}

const num = (v: unknown, fallback = 0) => (typeof v === 'number' && Number.isFinite(v) ? v : fallback)
const text = (v: unknown, fallback = '') => (typeof v === 'string' ? v : fallback)

/** A list answer's tournament, with numbers where the engine may send text or nothing. */
export function normaliseTournament(raw: Record<string, unknown>): Tournament | null {
  if (typeof raw.id !== 'string') return null
  const entry = raw.my_entry as Record<string, unknown> | null | undefined
  return {
    id: raw.id,
    name: text(raw.name),
    description: text(raw.description),
    status: text(raw.status),
    starts_at: text(raw.starts_at),
    ends_at: text(raw.ends_at),
    prize_pool: num(Number(raw.prize_pool)),
    buy_in_real: num(Number(raw.buy_in_real)),
    rebuy_cost_real: num(Number(raw.rebuy_cost_real)),
    leverage: num(Number(raw.leverage)),
    starting_demo_balance: num(Number(raw.starting_demo_balance)),
    currency: text(raw.currency, 'USD'),
    rebuy_threshold_pct: num(Number(raw.rebuy_threshold_pct)),
    payout_top_n: num(Number(raw.payout_top_n)),
    payout_weights: Array.isArray(raw.payout_weights) ? raw.payout_weights : [],
    my_entry:
      entry && typeof entry === 'object' && typeof entry.id === 'string'
        ? { id: entry.id, sub_account_id: text(entry.sub_account_id), status: text(entry.status) }
        : null,
  }
}

const ended = (t: Tournament, now: number) => {
  const end = Date.parse(t.ends_at)
  return Number.isFinite(end) && end <= now
}

/** Join: no entry yet, enrollment or running, and the end not passed. */
export function canJoin(t: Tournament, now: number): boolean {
  return !t.my_entry && (t.status === 'enrollment' || t.status === 'running') && !ended(t, now)
}

/** The balance at or below which a rebuy is offered. */
export function rebuyThreshold(t: Tournament): number {
  return (t.starting_demo_balance * t.rebuy_threshold_pct) / 100
}

/** Rebuy: running, the entry active, its balance known and at or below the threshold. */
export function canRebuy(t: Tournament, balance: number | null | undefined): boolean {
  if (t.status !== 'running' || t.my_entry?.status !== 'active') return false
  if (typeof balance !== 'number' || !Number.isFinite(balance)) return false
  return Math.round(balance * 100) <= Math.round(rebuyThreshold(t) * 100)
}

export interface Countdown {
  readonly finished: boolean
  readonly days: string
  readonly hours: string
  readonly minutes: string
  readonly seconds: string
}

const two = (n: number) => String(n).padStart(2, '0')

/** Time left until `endsAt`; null for an unreadable date. */
export function countdown(endsAt: string, now: number): Countdown | null {
  const end = Date.parse(endsAt)
  if (!Number.isFinite(end)) return null
  const left = Math.floor((end - now) / 1000)
  if (left <= 0) return { finished: true, days: '00', hours: '00', minutes: '00', seconds: '00' }
  return {
    finished: false,
    days: two(Math.floor(left / 86400)),
    hours: two(Math.floor((left % 86400) / 3600)),
    minutes: two(Math.floor((left % 3600) / 60)),
    seconds: two(left % 60),
  }
}

/** Prize of each weight's place: pool × weight / Σ weights; non-numbers count 0, a zero sum counts 1. */
export function prizes(pool: number, weights: readonly unknown[]): number[] {
  const w = weights.map((x) => (typeof x === 'number' && Number.isFinite(x) ? x : 0))
  const sum = w.reduce((a, b) => a + b, 0) || 1
  return w.map((x) => (pool * x) / sum)
}

/** Width of a profit bar in percent of the largest positive value (1 when none), capped at 100. */
export function barWidth(value: number, values: readonly number[]): number {
  const top = Math.max(0, ...values.filter((v) => Number.isFinite(v)))
  return Math.min(100, (Math.abs(value) / (top > 0 ? top : 1)) * 100)
}

/** The handle under a name: the user's own, else @username, else @user and the id's last six characters. */
export function handleOf(row: { user_id: string; username: string | null }, ownHandle: string | null, isMe: boolean): string {
  if (isMe && ownHandle) return ownHandle
  if (row.username) return `@${row.username}`
  return `@user${row.user_id.replace(/-/g, '').slice(-6)}`
}

/** Leaderboard rows whose name or login number contains the search (case-insensitive). */
export function searchRows<T extends { display_name: string | null; login_number: number | string | null }>(
  rows: readonly T[], search: string,
): T[] {
  const q = search.trim().toLowerCase()
  if (!q) return [...rows]
  return rows.filter((r) => (r.display_name ?? '').toLowerCase().includes(q) || String(r.login_number ?? '').toLowerCase().includes(q))
}

/** Poll delay after a leaderboard load; null when the tournament is over (no more polling). */
export function pollDelay(status: TournamentStatus): number | null {
  if (status === 'finished' || status === 'cancelled') return null
  return status === 'enrollment' ? 10_000 : 20_000
}

// --- trader ranking -----------------------------------------------------------

export type RankingPeriod = 'today' | 'week' | 'month' | 'all' | 'custom'
export type RankingSort = 'profit' | 'trades' | 'winrate' | 'copiers'

export interface RankedTrader {
  readonly rank_position: number
  readonly user_id: string
  readonly display_name: string
  readonly country_code: string | null
  readonly avatar_url: string | null
  readonly profit: number
  readonly trades_count: number
  readonly winning_trades: number
  readonly losing_trades: number
  readonly copiers_count: number
  readonly is_copy_provider: boolean
  readonly is_vip: boolean
}

export function normaliseTrader(raw: Record<string, unknown>): RankedTrader {
  const n = (v: unknown) => num(Number(v ?? 0))
  return {
    rank_position: n(raw.rank_position),
    user_id: text(raw.user_id),
    display_name: text(raw.display_name) || '—',
    country_code: typeof raw.country_code === 'string' ? raw.country_code : null,
    avatar_url: typeof raw.avatar_url === 'string' ? raw.avatar_url : null,
    profit: n(raw.profit),
    trades_count: n(raw.trades_count),
    winning_trades: n(raw.winning_trades),
    losing_trades: n(raw.losing_trades),
    copiers_count: n(raw.copiers_count),
    is_copy_provider: raw.is_copy_provider === true,
    is_vip: raw.is_vip === true,
  }
}

const isoDay = (d: Date) => d.toISOString().slice(0, 10)

/** First day (UTC, YYYY-MM-DD) of a period: today, the week's Monday, the month's first, or 1970-01-01. */
export function periodStart(period: Exclude<RankingPeriod, 'custom'>, now: Date): string {
  const y = now.getUTCFullYear(), m = now.getUTCMonth(), d = now.getUTCDate()
  if (period === 'week') return isoDay(new Date(Date.UTC(y, m, d - ((now.getUTCDay() + 6) % 7))))
  if (period === 'month') return isoDay(new Date(Date.UTC(y, m, 1)))
  if (period === 'all') return '1970-01-01'
  return isoDay(new Date(Date.UTC(y, m, d)))
}

/** The custom range's procedure arguments (end exclusive), or null when it cannot load. */
export function customRange(from: string, to: string): { p_start: string; p_end: string } | null {
  const a = Date.parse(`${from}T00:00:00Z`), b = Date.parse(`${to}T00:00:00Z`)
  if (!Number.isFinite(a) || !Number.isFinite(b) || a > b) return null
  return { p_start: from, p_end: isoDay(new Date(b + 86_400_000)) }
}

export function periodKey(period: RankingPeriod, from: string, to: string): string {
  return period === 'custom' ? `custom:${from}:${to}` : period
}

/** Stale when another period is asked for, or after 90 s (today) / 6 min (others). */
export function isStale(loadedKey: string | null, loadedAt: number, key: string, period: RankingPeriod, now: number): boolean {
  if (loadedKey !== key) return true
  return now - loadedAt > (period === 'today' ? 90_000 : 360_000)
}

/** Descending by the chosen figure, keeping the loaded order among equals. */
export function sortTraders(rows: readonly RankedTrader[], sort: RankingSort): RankedTrader[] {
  const key = (r: RankedTrader) =>
    sort === 'trades' ? r.trades_count
      : sort === 'winrate' ? (r.trades_count > 0 ? r.winning_trades / r.trades_count : 0)
        : sort === 'copiers' ? r.copiers_count
          : r.profit
  return rows.map((r, i) => ({ r, i })).sort((a, b) => key(b.r) - key(a.r) || a.i - b.i).map((x) => x.r)
}

/** The shown ranking: certified (VIP) only or everyone, then the trimmed search inside the name. */
export function filterTraders(rows: readonly RankedTrader[], certified: boolean, search: string): RankedTrader[] {
  const q = search.trim().toLowerCase()
  return rows.filter((r) => (!certified || r.is_vip) && (!q || r.display_name.toLowerCase().includes(q)))
}
