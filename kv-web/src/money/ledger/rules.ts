// The ledger views' rules without state: eight-digit tickets, the method of a
// movement, the pairing of the two entries of an internal transfer, the rows
// of the Transactions tab and of the Transaction history, totals, the pending
// rows and the period profit.
import type { MasterAccount, SubAccount } from '../../accounts/accounts'

export const LEDGER_TYPES = ['deposit', 'withdrawal', 'demo_funding', 'internal_transfer_in', 'internal_transfer_out', 'credit', 'adjustment'] as const
export const LEDGER_COLUMNS = 'id, master_account_id, type, amount, currency, ticket, reference_id, comment, created_at, sub_account_id'
export const PENDING_TX_COLUMNS = 'id, provider, provider_reference, amount, currency, status, created_at'
export const PROVIDER_COLUMNS = 'id, provider, provider_reference, description'
/** Pairs further apart than this are two separate movements. */
export const PAIR_WINDOW_MS = 5000

export interface LedgerEntry {
  readonly id: string
  readonly master_account_id?: string | null
  readonly sub_account_id: string | null
  readonly type: string
  readonly amount: number | string | null
  readonly currency: string | null
  readonly ticket: number | string | null
  readonly reference_id: string | null
  readonly comment: string | null
  readonly created_at: string
}

export interface ProviderRow {
  readonly id: string
  readonly provider: string | null
  readonly provider_reference: string | null
  readonly description?: string | null
}

export interface PendingTx {
  readonly id: string
  readonly provider: string | null
  readonly provider_reference: string | null
  readonly amount: number | string | null
  readonly currency: string | null
  readonly status: string | null
  readonly created_at: string | null
}

export interface PendingIntent {
  readonly intentId: string
  readonly invoiceId?: string | null
  readonly paymentId?: string | null
  readonly assetCode?: string | null
  readonly blockchainCode?: string | null
  readonly cryptoAmountFormatted?: string | null
  readonly amountUsd?: number | null
  readonly targetSubAccountId?: string | null
  readonly expiresAt?: string | null
  readonly createdAt?: string | null
}

export type RowType = 'Deposit' | 'Withdrawal' | 'Transfer'

export interface TransactionRow {
  readonly id: string
  readonly ticket: string
  readonly time: string
  readonly type: RowType
  readonly note: string
  readonly amount: number
  readonly currency: string
  readonly ledgerType: string
  readonly isCredit: boolean
  readonly accountLabel?: string
}

export interface PendingRow {
  readonly id: string
  readonly type: 'Deposit' | 'Withdrawal'
  readonly account: string
  readonly ticket: string
  readonly time: string
  readonly method: string
  readonly status: 'Pending'
  readonly amount: number
  readonly currency: string
  readonly expiresAt: string | null
}

const num = (v: unknown): number => {
  const n = typeof v === 'number' ? v : typeof v === 'string' && v.trim() ? Number(v) : NaN
  return Number.isFinite(n) ? n : 0
}
const dash = (v: unknown): string => {
  const s = v == null ? '' : String(v).trim()
  return s || '—'
}

/** The decimal digits of a text as an eight-digit ticket (last 8 kept, zero-padded); null without digits. */
export function ticketDigits(value: unknown): string | null {
  if (value == null) return null
  const digits = String(value).replace(/\D+/g, '')
  if (!digits) return null
  return digits.length > 8 ? digits.slice(-8) : digits.padStart(8, '0')
}

/** h = (h × 31 + code unit) mod 10^8, as eight digits. */
export function ticketHash(text: string): string {
  let h = 0
  for (let i = 0; i < text.length; i++) h = (h * 31 + text.charCodeAt(i)) % 100_000_000
  return String(h).padStart(8, '0')
}

export function entryTicket(entry: LedgerEntry, provider: ProviderRow | undefined): string {
  return (
    ticketDigits(entry.ticket) ??
    ticketDigits(provider?.provider_reference) ??
    ticketDigits(entry.reference_id) ??
    ticketHash(entry.reference_id ?? entry.id)
  )
}

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[1-5][0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/i
export const isUuid = (v: unknown): v is string => typeof v === 'string' && UUID.test(v)

/** The `transactions` ids to look up: references of deposits and withdrawals that are UUIDs. */
export function providerReferences(entries: readonly LedgerEntry[]): string[] {
  const out = new Set<string>()
  for (const e of entries) if ((e.type === 'deposit' || e.type === 'withdrawal') && isUuid(e.reference_id)) out.add(e.reference_id)
  return [...out]
}

export function entryMethod(entry: LedgerEntry, provider: ProviderRow | undefined): string {
  const text = (provider?.provider || entry.comment || '').toLowerCase()
  if (entry.type === 'credit' || text.includes('bonus')) return 'Bonus'
  if (text.includes('crypto')) return 'Crypto'
  if (text.includes('debit')) return 'Debit'
  if (text.includes('credit')) return 'Credit'
  return entry.type === 'withdrawal' ? 'Debit' : 'Credit'
}

const pad = (n: number): string => String(n).padStart(2, '0')
/** Local time as YYYY.MM.DD HH:MM:SS; the text as given when it is not a date. */
export function localTime(iso: string | null | undefined): string {
  const d = iso ? new Date(iso) : null
  if (!d || Number.isNaN(d.getTime())) return iso ?? ''
  return `${d.getFullYear()}.${pad(d.getMonth() + 1)}.${pad(d.getDate())} ${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`
}

const isTransfer = (e: LedgerEntry): boolean => e.type === 'internal_transfer_in' || e.type === 'internal_transfer_out'
const timeOf = (e: LedgerEntry): number => {
  const t = Date.parse(e.created_at)
  return Number.isFinite(t) ? t : 0
}

export interface TransferPair {
  readonly out: LedgerEntry
  readonly in: LedgerEntry
}

export interface Pairing {
  readonly pairs: readonly TransferPair[]
  readonly unpaired: readonly LedgerEntry[]
}

/**
 * The two entries of one internal transfer: same |amount|, currency and
 * comment, of opposite directions, the nearest in time within 5 s. Entries are
 * taken newest first; each is used once.
 */
export function pairTransfers(entries: readonly LedgerEntry[]): Pairing {
  const transfers = entries.filter(isTransfer).slice().sort((a, b) => timeOf(b) - timeOf(a))
  const groupKey = (e: LedgerEntry) => `${Math.abs(num(e.amount))}|${e.currency ?? ''}|${e.comment ?? ''}`
  const groups = new Map<string, LedgerEntry[]>()
  for (const e of transfers) {
    const k = groupKey(e)
    const list = groups.get(k) ?? []
    list.push(e)
    groups.set(k, list)
  }
  const used = new Set<LedgerEntry>()
  const pairs: TransferPair[] = []
  for (const e of transfers) {
    if (used.has(e)) continue
    let best: LedgerEntry | null = null
    let bestGap = Infinity
    for (const other of groups.get(groupKey(e)) ?? []) {
      if (used.has(other) || other === e || other.type === e.type) continue
      const gap = Math.abs(timeOf(other) - timeOf(e))
      if (gap <= PAIR_WINDOW_MS && gap < bestGap) {
        best = other
        bestGap = gap
      }
    }
    if (!best) continue
    used.add(e)
    used.add(best)
    pairs.push(e.type === 'internal_transfer_out' ? { out: e, in: best } : { out: best, in: e })
  }
  return { pairs, unpaired: transfers.filter((e) => !used.has(e)) }
}

const mentionsBonus = (text: string | null | undefined): boolean => /bonus|welcome/i.test(text ?? '')
export const isBonusPair = (p: TransferPair): boolean => mentionsBonus(p.out.comment || p.in.comment)

export interface LedgerContext {
  readonly master: MasterAccount | null
  readonly subAccounts: readonly SubAccount[]
}

function plainRow(entry: LedgerEntry, provider: ProviderRow | undefined): TransactionRow {
  const amount = num(entry.amount)
  const bonusType = entry.type === 'credit' || entry.type === 'adjustment'
  const type: RowType = entry.type === 'withdrawal' ? 'Withdrawal' : bonusType ? (amount >= 0 ? 'Deposit' : 'Withdrawal') : 'Deposit'
  const method = bonusType ? 'Bonus' : entryMethod(entry, provider)
  const ticket = entryTicket(entry, provider)
  return {
    id: entry.id,
    ticket,
    time: localTime(entry.created_at),
    type,
    note: `${method}, ${ticket}`,
    amount,
    currency: entry.currency || 'USD',
    ledgerType: entry.type,
    isCredit: bonusType || method === 'Bonus',
  }
}

const byTimeDesc = (a: { sort: number }, b: { sort: number }) => b.sort - a.sort

/** The Transactions tab: the active sub-account's movements, newest first. */
export function tabRows(
  entries: readonly LedgerEntry[],
  providers: ReadonlyMap<string, ProviderRow>,
  ctx: LedgerContext,
  activeId: string,
): TransactionRow[] {
  const kept = entries.filter((e) => (LEDGER_TYPES as readonly string[]).includes(e.type))
  const nameOf = (subId: string | null) =>
    subId === null
      ? `master_account ${dash(ctx.master?.account_number)}`
      : `sub_account ${dash(ctx.subAccounts.find((s) => s.id === subId)?.login_number)}`
  const out: Array<TransactionRow & { sort: number }> = []
  const { pairs, unpaired } = pairTransfers(kept)
  for (const p of pairs) {
    if (p.out.sub_account_id !== activeId && p.in.sub_account_id !== activeId) continue
    const a = Math.abs(num(p.out.amount))
    const paid = p.out.sub_account_id === activeId
    const amount = paid ? -a : a
    const bothSubs = p.out.sub_account_id !== null && p.in.sub_account_id !== null
    const bonus = isBonusPair(p)
    const ticket = entryTicket(p.out, undefined)
    const mine = paid ? p.out : p.in
    out.push({
      id: mine.id,
      ticket,
      time: localTime(mine.created_at),
      type: bothSubs ? 'Transfer' : amount > 0 ? 'Deposit' : 'Withdrawal',
      note: `${paid ? 'Transfer Out' : 'Transfer In'}, ${nameOf(p.out.sub_account_id)} > ${nameOf(p.in.sub_account_id)}${bonus ? `, Bonus, ${ticket}` : ''}`,
      amount,
      currency: mine.currency || 'USD',
      ledgerType: mine.type,
      isCredit: bonus,
      sort: timeOf(mine),
    })
  }
  for (const e of unpaired) {
    if (e.sub_account_id !== activeId) continue
    const amount = num(e.amount)
    const bonus = mentionsBonus(e.comment)
    const ticket = entryTicket(e, undefined)
    const master = nameOf(null)
    const me = nameOf(e.sub_account_id)
    out.push({
      id: e.id,
      ticket,
      time: localTime(e.created_at),
      type: amount > 0 ? 'Deposit' : 'Withdrawal',
      note: `${amount > 0 ? `Transfer In, ${master} > ${me}` : `Transfer Out, ${me} > ${master}`}${bonus ? `, Bonus, ${ticket}` : ''}`,
      amount,
      currency: e.currency || 'USD',
      ledgerType: e.type,
      isCredit: bonus,
      sort: timeOf(e),
    })
  }
  for (const e of kept) {
    if (isTransfer(e) || e.sub_account_id !== activeId) continue
    out.push({ ...plainRow(e, e.reference_id ? providers.get(e.reference_id) : undefined), sort: timeOf(e) })
  }
  return out.sort(byTimeDesc).map(({ sort: _, ...row }) => row)
}

/** The history's name of an account: a sub-account's login number, "Master {number}" for the master account. */
export function historyName(ctx: LedgerContext, subId: string | null): string {
  if (subId === null) return `Master ${dash(ctx.master?.account_number)}`
  const sub = ctx.subAccounts.find((s) => s.id === subId)
  return sub ? dash(sub.login_number) : `Sub ${subId.slice(0, 6)}`
}

/** The Transaction history: every movement of the scope, a transfer pair as two rows; at most 500. */
export function historyRows(entries: readonly LedgerEntry[], providers: ReadonlyMap<string, ProviderRow>, ctx: LedgerContext): TransactionRow[] {
  const kept = entries.filter((e) => (LEDGER_TYPES as readonly string[]).includes(e.type))
  const out: Array<TransactionRow & { sort: number }> = []
  const { pairs, unpaired } = pairTransfers(kept)
  for (const p of pairs) {
    const a = Math.abs(num(p.out.amount))
    const ticket = entryTicket(p.out, undefined)
    const note = `${historyName(ctx, p.out.sub_account_id)} → ${historyName(ctx, p.in.sub_account_id)}${isBonusPair(p) ? ', Bonus' : ''}`
    const bonus = isBonusPair(p)
    for (const [e, amount] of [[p.out, -a], [p.in, a]] as const) {
      out.push({
        id: e.id,
        ticket,
        time: localTime(e.created_at),
        type: 'Transfer',
        note,
        amount,
        currency: e.currency || 'USD',
        ledgerType: e.type,
        isCredit: bonus,
        accountLabel: historyName(ctx, e.sub_account_id),
        sort: timeOf(e),
      })
    }
  }
  for (const e of unpaired) {
    const amount = num(e.amount)
    const bonus = mentionsBonus(e.comment)
    out.push({
      id: e.id,
      ticket: entryTicket(e, undefined),
      time: localTime(e.created_at),
      type: 'Transfer',
      note: `${amount >= 0 ? 'In' : 'Out'}, ${historyName(ctx, e.sub_account_id)}${bonus ? ', Bonus' : ''}`,
      amount,
      currency: e.currency || 'USD',
      ledgerType: e.type,
      isCredit: bonus,
      accountLabel: historyName(ctx, e.sub_account_id),
      sort: timeOf(e),
    })
  }
  for (const e of kept) {
    if (isTransfer(e)) continue
    out.push({ ...plainRow(e, e.reference_id ? providers.get(e.reference_id) : undefined), accountLabel: historyName(ctx, e.sub_account_id), sort: timeOf(e) })
  }
  return out.sort(byTimeDesc).slice(0, 500).map(({ sort: _, ...row }) => row)
}

export interface Totals {
  readonly deposits: number
  readonly withdrawals: number
  readonly credit: number
  readonly amount: number
}

/** Deposits and withdrawals of real money; bonus money counts only as credit. */
export function totalsOf(rows: readonly Pick<TransactionRow, 'amount' | 'isCredit'>[]): Totals {
  let deposits = 0
  let withdrawals = 0
  let credit = 0
  let amount = 0
  for (const r of rows) {
    amount += r.amount
    if (r.isCredit) credit += r.amount
    else if (r.amount > 0) deposits += r.amount
    else withdrawals += Math.abs(r.amount)
  }
  return { deposits, withdrawals, credit, amount }
}

// --- Transaction history scope ------------------------------------------------

export const SCOPE_ALL_MASTER_REAL = '__all_master_real__'
export const SCOPE_MASTER_ONLY = '__master_only__'
export const SCOPE_ALL_REAL = '__all_real__'
export const SCOPE_ALL_DEMO = '__all_demo__'

const kindIs = (s: SubAccount, kind: string) => (s.account_type ?? '').toLowerCase() === kind

/** Which rows a scope reads: the master account's own, and which sub-accounts'. Null sub list: none. */
export function scopeFilter(scope: string, subs: readonly SubAccount[]): { master: boolean; subIds: readonly string[] } {
  const real = subs.filter((s) => kindIs(s, 'real')).map((s) => s.id)
  const demo = subs.filter((s) => kindIs(s, 'demo')).map((s) => s.id)
  switch (scope) {
    case SCOPE_ALL_MASTER_REAL:
      return { master: true, subIds: real }
    case SCOPE_MASTER_ONLY:
      return { master: true, subIds: [] }
    case SCOPE_ALL_REAL:
      return { master: false, subIds: real }
    case SCOPE_ALL_DEMO:
      return { master: false, subIds: demo }
    default:
      return { master: false, subIds: subs.some((s) => s.id === scope) ? [scope] : [] }
  }
}

/** The scope's balance: the master balance and/or the sum of the known sub-account balances; null when a single one is missing. */
export function scopeBalance(scope: string, subs: readonly SubAccount[], master: number | null, balances: Readonly<Record<string, number>>): number | null {
  const f = scopeFilter(scope, subs)
  const known = f.subIds.map((id) => balances[id]).filter((v): v is number => typeof v === 'number' && Number.isFinite(v))
  const sum = known.reduce((a, b) => a + b, 0)
  if (scope === SCOPE_MASTER_ONLY) return master
  if (scope === SCOPE_ALL_MASTER_REAL) return master === null ? (known.length ? sum : null) : master + sum
  if (scope === SCOPE_ALL_REAL || scope === SCOPE_ALL_DEMO) return sum
  return known[0] ?? null
}

/** Σ pnl_closed + Σ swap_accrued − Σ commission_accrued; values that are not numbers count 0. */
export function periodProfit(positions: readonly { pnl_closed?: unknown; commission_accrued?: unknown; swap_accrued?: unknown }[]): number {
  let total = 0
  for (const p of positions) total += num(p.pnl_closed) + num(p.swap_accrued) - num(p.commission_accrued)
  return total
}

// --- Pending transactions -----------------------------------------------------

export function pendingMethod(provider: string | null | undefined, amount: number): string {
  const p = (provider ?? '').toLowerCase()
  if (p === 'atlos' || p === 'paymento' || p.includes('crypto')) return 'Crypto'
  if (p.includes('bonus')) return 'Bonus'
  if (p.includes('bank')) return 'Bank Transfer'
  if (p.includes('card')) return 'Credit Card'
  return amount < 0 ? 'Debit' : 'Credit'
}

const isoTime = (text: string | null | undefined): string => (text ?? '').replace('T', ' ').slice(0, 19)

export function pendingTxRow(tx: PendingTx, ctx: LedgerContext): PendingRow {
  const amount = num(tx.amount)
  return {
    id: tx.id,
    type: amount >= 0 ? 'Deposit' : 'Withdrawal',
    account: `Master ${dash(ctx.master?.account_number)}`,
    ticket: ticketDigits(tx.provider_reference) ?? ticketHash(tx.id),
    time: isoTime(tx.created_at),
    method: pendingMethod(tx.provider, amount),
    status: 'Pending',
    amount,
    currency: tx.currency || 'USD',
    expiresAt: null,
  }
}

export function intentRow(intent: PendingIntent, ctx: LedgerContext): PendingRow {
  const target = intent.targetSubAccountId ? ctx.subAccounts.find((s) => s.id === intent.targetSubAccountId) : null
  const network = intent.blockchainCode ? ` · ${intent.blockchainCode.toUpperCase()}` : ''
  return {
    id: `intent:${intent.intentId}`,
    type: 'Deposit',
    account: intent.targetSubAccountId ? `Sub ${dash(target?.login_number)}` : `Master ${dash(ctx.master?.account_number)}`,
    ticket: ticketDigits(intent.paymentId) ?? ticketHash(intent.intentId),
    time: isoTime(intent.createdAt),
    method: `Crypto · ${(intent.assetCode ?? '').toUpperCase()}${network}`,
    status: 'Pending',
    amount: num(intent.amountUsd),
    currency: 'USD',
    expiresAt: intent.expiresAt ?? null,
  }
}

export type PendingFilter = 'all' | 'deposit' | 'withdrawal'

/** The rows shown: expired intents dropped, then the type filter and the day bounds. */
export function shownPending(rows: readonly PendingRow[], now: number, filter: PendingFilter, from: string, to: string): PendingRow[] {
  return rows.filter((r) => {
    if (r.expiresAt) {
      const end = Date.parse(r.expiresAt)
      if (Number.isFinite(end) && end <= now) return false
    }
    if (filter === 'deposit' && r.type !== 'Deposit') return false
    if (filter === 'withdrawal' && r.type !== 'Withdrawal') return false
    const day = r.time.slice(0, 10)
    if (from && day < from) return false
    if (to && day > to) return false
    return true
  })
}

/** "m:ss" of the time left until `expiresAt`, never below 0:00. */
export function remainingLabel(expiresAt: string | null, now: number): string {
  const end = expiresAt ? Date.parse(expiresAt) : NaN
  const s = Number.isFinite(end) ? Math.max(0, Math.round((end - now) / 1000)) : 0
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`
}

export function pendingTotals(rows: readonly PendingRow[]): { deposits: number; withdrawals: number; net: number } {
  let deposits = 0
  let withdrawals = 0
  for (const r of rows) {
    if (r.type === 'Deposit') deposits += r.amount
    else withdrawals += Math.abs(r.amount)
  }
  return { deposits, withdrawals, net: deposits - withdrawals }
}
