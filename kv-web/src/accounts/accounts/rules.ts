// Rules about the user's accounts that need no state: the rows as read, the
// selection of the active sub-account, the lists of the balance menu and the
// report of a sub-account closing.
import type { RequestFailure } from '../../lib/serviceResult'

export interface MasterAccount {
  readonly id: string
  readonly account_number: string | null
  readonly currency: string | null
  readonly account_type: string | null
  readonly status: string | null
  readonly kyc_status: string | null
  readonly display_currency: string | null
  readonly created_at: string | null
}

export interface SubAccount {
  readonly id: string
  readonly master_account_id: string
  readonly login_number: string | number | null
  readonly account_type: string | null
  readonly account_mode: string | null
  readonly display_currency: string | null
  readonly currency?: string | null
  readonly status: string | null
  readonly is_copy_provider: boolean | null
  readonly is_close_only: boolean | null
  readonly leverage: number | null
  readonly leverage_enforced: boolean | null
  readonly demo_initial_balance: number | null
  readonly created_at: string | null
  readonly [column: string]: unknown
}

export const MASTER_COLUMNS = 'id, account_number, currency, account_type, status, kyc_status, display_currency, created_at'
export const SUB_ACCOUNT_COLUMNS =
  'id, master_account_id, login_number, account_type, account_mode, display_currency, currency, status, is_copy_provider, is_close_only, leverage, leverage_enforced, copy_title, copy_description, copy_default_fee_rate, copy_max_followers, copy_min_equity, copy_visibility, performance_fee_pct, demo_initial_balance, created_at'

export const DISPLAY_CURRENCIES = ['USD', 'EUR', 'GBP', 'CHF', 'NZD', 'CNY', 'MXN', 'ZAR'] as const
export const NEW_SUB_CURRENCIES = ['USD', 'EUR', 'MXN'] as const
export const NEW_SUB_LEVERAGES = [50, 100, 200, 500] as const
export type AccountKind = 'real' | 'demo'

export function kindOf(sub: Pick<SubAccount, 'account_type'>): AccountKind | null {
  const t = (sub.account_type ?? '').toLowerCase()
  return t === 'real' || t === 'demo' ? t : null
}

/** The selection rule: the stored id while it is loaded, else the first real, else the first of any type. */
export function selectActive(subs: readonly SubAccount[], storedId: string | null): string | null {
  if (storedId && subs.some((s) => s.id === storedId)) return storedId
  return subs.find((s) => kindOf(s) === 'real')?.id ?? subs[0]?.id ?? null
}

/** "#1001", or "#—" without a login number. */
export function loginLabel(login: string | number | null | undefined): string {
  const n = login == null ? '' : String(login).trim()
  return `#${n || '—'}`
}

export function currencyOf(sub: Pick<SubAccount, 'display_currency' | 'currency'> | null, summaryCurrency?: string | null): string {
  return sub?.display_currency || sub?.currency || summaryCurrency || 'USD'
}

export interface AccountGroups {
  readonly real: readonly SubAccount[]
  readonly demo: readonly SubAccount[]
  readonly tournament: readonly SubAccount[]
}

/** The balance menu's groups; tournament sub-accounts leave the demo group for their own. */
export function groupAccounts(subs: readonly SubAccount[], tournamentIds: ReadonlySet<string>): AccountGroups {
  return {
    real: subs.filter((s) => kindOf(s) === 'real'),
    demo: subs.filter((s) => kindOf(s) === 'demo' && !tournamentIds.has(s.id)),
    tournament: subs.filter((s) => tournamentIds.has(s.id)),
  }
}

/** A master status in words: the three known ones have keys; others get a capital first letter. */
export function masterStatusKey(status: string | null): { key: string } | { text: string } {
  switch (status) {
    case 'active':
      return { key: 'tr.settings.statusActive' }
    case 'suspended':
      return { key: 'tr.settings.statusSuspended' }
    case 'closed':
      return { key: 'tr.settings.statusClosed' }
    default: {
      const s = status ?? ''
      return { text: s.charAt(0).toUpperCase() + s.slice(1) }
    }
  }
}

// --- closing sub-accounts ---------------------------------------------------------

export const CLOSE_REASON_CODES = [
  'SUB_HAS_OPEN_POSITIONS',
  'SUB_HAS_PENDING_ORDERS',
  'SUB_HAS_LIVE_COPY_RELATIONSHIPS',
  'SUB_HAS_BALANCE',
  'SUB_IS_TOURNAMENT_ACCOUNT',
  'SUB_ACCOUNT_ALREADY_CLOSED',
  'SUB_ACCOUNT_NOT_FOUND',
] as const

export type Translate = (key: string, values?: Record<string, unknown>) => string

function errorField(json: unknown): string {
  if (typeof json !== 'object' || json === null) return ''
  const v = (json as Record<string, unknown>).error
  return typeof v === 'string' ? v.trim() : ''
}

/** One failure of a close: "#1001 still holds a balance: withdraw funds first". */
export function closeFailureText(failure: RequestFailure, login: string | number | null, t: Translate): string {
  const account = loginLabel(login)
  if (failure.type !== 'http') return `${account} ${t('accounts.close.networkError')}`
  const code = errorField(failure.json)
  if (!code) return `${account} ${t('accounts.close.reason.empty')}`
  const known = (CLOSE_REASON_CODES as readonly string[]).includes(code.toUpperCase())
  return `${account} ${known ? t(`accounts.close.reason.${code.toUpperCase()}`) : code}`
}

/** The dialog's sentence after a close with failures. */
export function closeReport(failures: readonly string[], t: Translate): string {
  return t('accounts.close.failed', { list: failures.join('; ') })
}
