// The funds dialog's rules without state: account keys, the account lists,
// which account a dialog opens on, the transfer sides, amount parsing and the
// checks of the three forms.
import type { MasterAccount, SubAccount } from '../../accounts/accounts'
import { formatMoney } from '../../lib/format'

export type FundsMode = 'deposit' | 'withdrawal' | 'transfer'

export type AccountRef =
  | { readonly kind: 'master_account'; readonly master_account_id: string }
  | { readonly kind: 'sub_account'; readonly sub_account_id: string }

export type FundsScope = { readonly scope: 'master' } | { readonly scope: 'sub'; readonly sub_account_id: string }

export interface FundsAccounts {
  readonly master: MasterAccount | null
  readonly subAccounts: readonly SubAccount[]
  readonly activeSubAccountId: string | null
}

export const masterKey = (id: string): string => `master_account:${id}`
export const subKey = (id: string): string => `sub_account:${id}`

export function parseAccountKey(key: string | null | undefined): AccountRef | null {
  const text = key ?? ''
  const colon = text.indexOf(':')
  if (colon < 0) return null
  const kind = text.slice(0, colon)
  const id = text.slice(colon + 1)
  if (!id) return null
  if (kind === 'master_account') return { kind, master_account_id: id }
  if (kind === 'sub_account') return { kind, sub_account_id: id }
  return null
}

/** A funds request's account key as a scope: the master account, or a sub-account. */
export function scopeOfKey(key: string | null): FundsScope | null {
  const ref = parseAccountKey(key)
  if (!ref) return null
  return ref.kind === 'master_account' ? { scope: 'master' } : { scope: 'sub', sub_account_id: ref.sub_account_id }
}

const isDemo = (sub: SubAccount | null | undefined): boolean => (sub?.account_type ?? '').toLowerCase() === 'demo'
const isReal = (sub: SubAccount): boolean => sub.account_type === 'real'

export function realSubAccounts(accounts: FundsAccounts): SubAccount[] {
  return accounts.subAccounts.filter(isReal)
}

const dash = (v: unknown): string => {
  const s = v == null ? '' : String(v).trim()
  return s || '—'
}

export interface AccountOption {
  readonly key: string
  readonly kind: 'master' | 'real'
  readonly number: string
  readonly currency: string
}

/** The master wallet first, then each real sub-account, in list order. */
export function accountOptions(accounts: FundsAccounts): AccountOption[] {
  const out: AccountOption[] = []
  const m = accounts.master
  if (m) out.push({ key: masterKey(m.id), kind: 'master', number: dash(m.account_number), currency: m.currency || 'USD' })
  for (const s of realSubAccounts(accounts)) {
    out.push({ key: subKey(s.id), kind: 'real', number: dash(s.login_number), currency: s.display_currency || s.currency || 'USD' })
  }
  return out
}

/** The account a dialog opens on for a scope (rules 1–3). */
export function chooseAccount(accounts: FundsAccounts, scope: FundsScope | null): string {
  const m = accounts.master
  if (scope?.scope === 'master' && m) return masterKey(m.id)
  if (scope?.scope === 'sub') {
    const sub = accounts.subAccounts.find((s) => s.id === scope.sub_account_id)
    if (sub && !isDemo(sub)) return subKey(sub.id)
  }
  const active = accounts.subAccounts.find((s) => s.id === accounts.activeSubAccountId)
  if (active && !isDemo(active)) return subKey(active.id)
  const firstReal = realSubAccounts(accounts)[0]
  if (firstReal) return subKey(firstReal.id)
  return m ? masterKey(m.id) : ''
}

/** The parsed selected key, or the account the remembered scope gives. */
export function effectiveAccount(accounts: FundsAccounts, selected: string, scope: FundsScope | null): AccountRef | null {
  return parseAccountKey(selected) ?? parseAccountKey(chooseAccount(accounts, scope))
}

export function subOf(accounts: FundsAccounts, ref: AccountRef | null): SubAccount | null {
  return ref?.kind === 'sub_account' ? accounts.subAccounts.find((s) => s.id === ref.sub_account_id) ?? null : null
}

export function isDemoAccount(accounts: FundsAccounts, ref: AccountRef | null): boolean {
  return isDemo(subOf(accounts, ref))
}

/** `master_account {number}`, `sub_account {login}`, or `selected account`. */
export function accountLabel(accounts: FundsAccounts, ref: AccountRef | null): string {
  if (!ref) return 'selected account'
  if (ref.kind === 'master_account') return `master_account ${dash(accounts.master?.account_number)}`
  return `sub_account ${dash(subOf(accounts, ref)?.login_number)}`
}

/** Deposit and withdrawal amounts: trimmed, a whole decimal number (no comma), finite and > 0. */
export function parseAmount(text: string): number | null {
  const s = text.trim()
  if (!s) return null
  if (!/^[+-]?(\d+\.?\d*|\.\d+)(e[+-]?\d+)?$/i.test(s)) return null
  const n = Number(s)
  return Number.isFinite(n) && n > 0 ? n : null
}

/** EUR and MXN go as they are; everything else, and no account, as USD. */
export function withdrawalCurrency(accounts: FundsAccounts, ref: AccountRef | null): string {
  let raw: string | null | undefined
  if (ref?.kind === 'master_account') raw = accounts.master?.currency
  else if (ref) {
    const sub = subOf(accounts, ref)
    raw = sub?.display_currency || sub?.currency
  }
  const code = (raw ?? '').toUpperCase()
  return code === 'EUR' || code === 'MXN' ? code : 'USD'
}

export interface TransferSides {
  readonly from: string
  readonly to: string
}

/** The two sides when the transfer form opens on the selected account. */
export function transferSides(accounts: FundsAccounts, selected: string): TransferSides {
  const S = accounts.master ? masterKey(accounts.master.id) : ''
  const R = realSubAccounts(accounts).map((s) => subKey(s.id))
  const ref = parseAccountKey(selected)
  if (ref?.kind === 'master_account') return { from: S, to: R[0] ?? '' }
  if (ref?.kind === 'sub_account') {
    const from = R.includes(selected) ? selected : S || R[0] || ''
    const to = R.find((k) => k !== from) ?? S ?? ''
    return { from, to: to || '' }
  }
  const from = S || R[0] || ''
  const other = R.find((k) => k !== from)
  if (other) return { from, to: other }
  return { from, to: from === S ? R[0] ?? '' : S }
}

/** The to side after the from side changed: moved away when both are now equal. */
export function toAfterFromChange(accounts: FundsAccounts, from: string, to: string): string {
  if (from !== to) return to
  const S = accounts.master ? masterKey(accounts.master.id) : ''
  const R = realSubAccounts(accounts).map((s) => subKey(s.id))
  if (parseAccountKey(from)?.kind === 'master_account') return R[0] ?? ''
  return R.find((k) => k !== from) ?? (S || '')
}

export interface Balances {
  readonly master: number | null
  readonly subs: Readonly<Record<string, number>>
}

/** The master balance or the sub-account's entry; null when unknown. */
export function balanceOf(balances: Balances, key: string): number | null {
  const ref = parseAccountKey(key)
  if (!ref) return null
  const v = ref.kind === 'master_account' ? balances.master : balances.subs[ref.sub_account_id]
  return typeof v === 'number' && Number.isFinite(v) ? v : null
}

export type Translate = (key: string, values?: Record<string, unknown>) => string

/** The transfer amount: trimmed text as a number, null when empty. */
export function transferAmountOf(text: string): number | null {
  const s = text.trim()
  return s ? Number(s) : null
}

export interface TransferCheck {
  /** The message line's text, '' when none. */
  readonly message: string
  readonly amountMessage: string
  readonly disabled: boolean
}

/** The transfer form's message line and whether its confirm button is disabled. */
export function checkTransfer(
  form: { from: string; to: string; amount: string; busy: boolean; error: string },
  balances: Balances,
  t: Translate,
): TransferCheck {
  const amount = transferAmountOf(form.amount)
  let amountMessage = ''
  if (!form.busy && amount !== null) {
    if (!Number.isFinite(amount) || amount <= 0) amountMessage = t('tr.val.transferGtZero')
    else {
      const available = balanceOf(balances, form.from)
      if (available === null) amountMessage = t('tr.val.cannotValidateBalance')
      else if (amount > available) amountMessage = t('money.insufficientFunds', { balance: formatMoney(available) })
    }
  }
  const same = !!form.from && form.from === form.to
  const message = same ? t('tr.val.transferSameAccount') : amountMessage || form.error
  const disabled =
    same || !form.from || !form.to || amount === null || !Number.isFinite(amount) || amount <= 0 || !!amountMessage || form.busy
  return { message, amountMessage, disabled }
}

/** The name of a transfer side in comments and toasts: "Master {number}" or the login number. */
export function sideName(accounts: FundsAccounts, key: string): string {
  const ref = parseAccountKey(key)
  if (ref?.kind === 'master_account') return `Master ${dash(accounts.master?.account_number)}`
  return dash(subOf(accounts, ref)?.login_number)
}

export type TransferPlan =
  | {
      readonly kind: 'master_sub'
      readonly body: { direction: 'master_to_sub' | 'sub_to_master'; sub_account_id: string; amount: number; currency: 'USD'; comment: string }
    }
  | {
      readonly kind: 'sub_sub'
      readonly body: { from_sub_account_id: string; to_sub_account_id: string; amount: number; currency: string; comment: string }
    }
  | { readonly kind: 'invalid'; readonly message: string }

/** The request a valid transfer form sends (the key is added by the caller). */
export function planTransfer(
  accounts: FundsAccounts,
  form: { from: string; to: string; amount: string },
  summaryCurrency: string | null,
  t: Translate,
): TransferPlan {
  const from = parseAccountKey(form.from)
  const to = parseAccountKey(form.to)
  if (!from || !to || form.from === form.to) return { kind: 'invalid', message: t('tr.err.selectSrcDest') }
  const amount = transferAmountOf(form.amount)
  if (amount === null || !Number.isFinite(amount) || amount <= 0) return { kind: 'invalid', message: t('tr.val.transferGtZero') }
  const comment = `Internal transfer ${sideName(accounts, form.from)} -> ${sideName(accounts, form.to)}`
  if (from.kind === 'master_account' && to.kind === 'sub_account') {
    return { kind: 'master_sub', body: { direction: 'master_to_sub', sub_account_id: to.sub_account_id, amount, currency: 'USD', comment } }
  }
  if (from.kind === 'sub_account' && to.kind === 'master_account') {
    return { kind: 'master_sub', body: { direction: 'sub_to_master', sub_account_id: from.sub_account_id, amount, currency: 'USD', comment } }
  }
  if (from.kind === 'sub_account' && to.kind === 'sub_account') {
    const src = subOf(accounts, from)
    const currency = src?.display_currency || src?.currency || summaryCurrency || 'USD'
    return { kind: 'sub_sub', body: { from_sub_account_id: from.sub_account_id, to_sub_account_id: to.sub_account_id, amount, currency, comment } }
  }
  return { kind: 'invalid', message: t('tr.err.invalidTransferDir') }
}
