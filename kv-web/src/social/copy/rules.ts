// Copy trading rules that need no state: the relationship record as read,
// what its status shows, the start-copy and copy-settings forms' validation
// and the bodies they send, and the texts of mirror refusals.
import { formatMoney, toDate, toFinite } from '../../lib/format'
import type { Translate } from '../../lib/engineErrors'

export const RELATIONSHIP_STATUSES = ['active', 'paused', 'stopped', 'provider_disconnected', 'close_only'] as const
export type RelationshipStatus = (typeof RELATIONSHIP_STATUSES)[number]
export type CopyMode = 'copy_existing_trades' | 'copy_only_new_trades'

export interface CopyRelationship {
  readonly id: string
  readonly status: string
  readonly allocation_pct: number | null
  readonly copy_mode: string | null
  readonly risk_multiplier: number | null
  readonly max_drawdown_pct: number | null
  readonly copy_sl_tp: boolean | null
  readonly is_enabled: boolean | null
  readonly paused_at: string | null
}

/** The provider side as the start-copy dialog takes it (from a profile's strategy or a copy card). */
export interface CopyStrategy {
  readonly sub_account_id: string
  readonly login_number: string | number | null
  readonly description: string | null
  readonly performance_fee: number | null
  readonly max_followers: number | null
  readonly min_equity: number | null
  readonly currency: string | null
  readonly copiers_count: number | null
  readonly win_rate_pct: number | null
  readonly total_trades: number | null
  readonly return_percentage: number | null
  readonly max_drawdown: number | null
  readonly profit: number | null
  readonly balance: number | null
  /** The leader's name, when known. */
  readonly leader_name?: string | null
  readonly leader_user_id?: string | null
}

export function statusOf(value: unknown): RelationshipStatus | null {
  const s = typeof value === 'string' ? value.trim().toLowerCase() : ''
  return (RELATIONSHIP_STATUSES as readonly string[]).includes(s) ? (s as RelationshipStatus) : null
}

// --- what a status shows ------------------------------------------------------

/** Whole minutes left until the deadline as "2d 5h", "5h 30m", "45m"; "Expires soon" when past; "" unreadable. */
export function deadlineCountdown(deadline: unknown, now: number, t: Translate): string {
  const d = toDate(deadline)
  if (!d) return ''
  const ms = d.getTime() - now
  if (ms <= 0) return t('tr.copy.expiresSoon')
  return minutesText(Math.floor(ms / 60_000))
}

function minutesText(m: number): string {
  const d = Math.floor(m / 1440)
  const h = Math.floor((m % 1440) / 60)
  if (d > 0) return `${d}d ${h}h`
  if (h > 0) return `${h}h ${m % 60}m`
  return `${m}m`
}

export interface StatusView {
  /** The action button's text and class (Start Copy: no class). */
  readonly button: { readonly text: string; readonly cls: string }
  /** The state chip; null for no relationship. */
  readonly chip: { readonly text: string; readonly cls: string } | null
  /** Keep and Close replace the button. */
  readonly decide: boolean
}

export function statusView(status: unknown, deadline: unknown, now: number, t: Translate, inCopyingList = false): StatusView {
  const s = statusOf(status)
  const start = { text: t('tr.x.startCopy'), cls: 'is-start' }
  switch (s) {
    case 'active':
      return { button: { text: t('tr.copy.manageCopy'), cls: 'is-manage' }, chip: { text: t('tr.x.copyActive'), cls: 'is-active' }, decide: false }
    case 'paused':
      return { button: { text: t('tr.x.copyPaused'), cls: 'is-paused' }, chip: { text: t('tr.x.copyPaused'), cls: 'is-paused' }, decide: false }
    case 'provider_disconnected': {
      const cd = deadlineCountdown(deadline, now, t)
      return {
        button: { text: t('tr.copy.actionRequired'), cls: 'is-action-required' },
        chip: { text: cd ? t('tr.copy.actionRequiredWithCd', { cd }) : t('tr.copy.actionRequired'), cls: 'is-action-required' },
        decide: true,
      }
    }
    case 'close_only':
      return {
        button: inCopyingList ? start : { text: t('tr.copy.closing'), cls: 'is-closing' },
        chip: { text: t('tr.copy.closingTethered'), cls: 'is-closing' },
        decide: false,
      }
    default:
      return { button: start, chip: null, decide: false }
  }
}

// --- the start-copy form ------------------------------------------------------

export interface CopyForm {
  readonly allocation: string
  readonly copyMode: CopyMode
  readonly riskMultiplier: string
  readonly maxDrawdown: string
  readonly copySlTp: boolean
}

export interface CopyParams {
  readonly allocation_pct: number
  readonly copy_mode: CopyMode
  readonly risk_multiplier: number
  readonly copy_sl_tp: boolean
  readonly max_drawdown_pct: number | null
}

export function defaultCopyForm(followerMaxDrawdown: unknown): CopyForm {
  const dd = toFinite(followerMaxDrawdown)
  return {
    allocation: '25',
    copyMode: 'copy_existing_trades',
    riskMultiplier: '1',
    maxDrawdown: dd !== null && dd >= 0 ? String(dd) : '20',
    copySlTp: true,
  }
}

/** The form filled from an existing relationship. */
export function formOfRelationship(r: CopyRelationship): CopyForm {
  const alloc = toFinite(r.allocation_pct)
  const dd = toFinite(r.max_drawdown_pct)
  return {
    allocation: alloc === null ? '' : String(Math.round(alloc * 100 * 1e6) / 1e6),
    copyMode: r.copy_mode === 'copy_only_new_trades' ? 'copy_only_new_trades' : 'copy_existing_trades',
    riskMultiplier: toFinite(r.risk_multiplier) === null ? '1' : String(r.risk_multiplier),
    maxDrawdown: dd === null ? '' : String(dd),
    copySlTp: r.copy_sl_tp !== false,
  }
}

/** A typed number; null when the text is not one (empty included). */
function typedNumber(text: string): number | null {
  const s = String(text ?? '').trim()
  if (s === '') return null
  const n = Number(s)
  return Number.isFinite(n) ? n : null
}

export const allocationValid = (text: string) => {
  const n = typedNumber(text)
  return n !== null && n > 0 && n <= 100
}
export const riskMultiplierValid = (text: string) => {
  const n = typedNumber(text)
  return n !== null && n > 0 && n <= 10
}
/** Empty (no limit), 0 (no limit) or 1..100. */
export const maxDrawdownValid = (text: string) => {
  if (String(text ?? '').trim() === '') return true
  const n = typedNumber(text)
  return n !== null && n >= 0 && n <= 100 && !(n > 0 && n < 1)
}

export type Checked<T> = { readonly ok: true; readonly value: T } | { readonly ok: false; readonly errorKey: string }

/** The submit's validation, in the order its messages are given, and the parameters it sends. */
export function checkCopyForm(form: CopyForm, providerId: string | null, followerId: string | null): Checked<CopyParams> {
  if (!providerId || !followerId) return { ok: false, errorKey: 'tr.err.selectValidFollower' }
  if (providerId === followerId) return { ok: false, errorKey: 'tr.err.providerFollowerSame' }
  if (!allocationValid(form.allocation)) return { ok: false, errorKey: 'tr.err.allocation' }
  if (!riskMultiplierValid(form.riskMultiplier)) return { ok: false, errorKey: 'tr.err.riskMultRange' }
  if (!maxDrawdownValid(form.maxDrawdown)) return { ok: false, errorKey: 'tr.err.maxDrawdownRange' }
  return {
    ok: true,
    value: {
      allocation_pct: typedNumber(form.allocation)! / 100,
      copy_mode: form.copyMode,
      risk_multiplier: typedNumber(form.riskMultiplier)!,
      copy_sl_tp: form.copySlTp,
      max_drawdown_pct: typedNumber(form.maxDrawdown),
    },
  }
}

const wholeOr2 = (n: number) => (Number.isInteger(n) ? String(n) : n.toFixed(2))

export interface CopySummary {
  readonly allocation: string
  readonly riskMultiplier: string
  readonly copyMode: string
  readonly maxDrawdown: string
}

export function copySummary(form: CopyForm, t: Translate): CopySummary {
  const alloc = typedNumber(form.allocation)
  const mult = typedNumber(form.riskMultiplier)
  const ddText = String(form.maxDrawdown ?? '').trim()
  const dd = typedNumber(ddText)
  return {
    allocation: alloc !== null && alloc > 0 ? `${wholeOr2(alloc)}%` : '—',
    riskMultiplier: mult !== null && mult > 0 ? `${mult.toFixed(2)}x` : '—',
    copyMode: form.copyMode === 'copy_only_new_trades' ? t('tr.x.onlyNewProviderTrades') : t('tr.toast.backfill'),
    maxDrawdown: ddText === '' ? t('social.copy.notSet') : dd === null || dd < 0 ? '—' : `${wholeOr2(dd)}%`,
  }
}

/** Why a new relationship cannot start (minimum equity, capacity); null when nothing blocks. */
export function blockingMessage(provider: CopyStrategy, followerBalance: number | null, currency: string, t: Translate): string | null {
  const min = toFinite(provider.min_equity)
  if (min !== null && min > 0 && (followerBalance === null || min > followerBalance)) {
    return t('tr.copy.equityBelowMin', { min: formatMoney(min), currency })
  }
  const max = toFinite(provider.max_followers)
  if (max !== null && max > 0 && (toFinite(provider.copiers_count) ?? 0) >= max) return t('tr.copy.capacityFull')
  return null
}

// --- the copy settings form ---------------------------------------------------

export interface CopySettingsForm {
  readonly isProvider: boolean
  readonly fee: string
  readonly maxCopiers: string
  readonly minEquity: string
  readonly visibility: 'public' | 'private'
  readonly title: string
  readonly description: string
}

export interface CopySettingsBody {
  readonly copy_visibility: 'public' | 'private'
  readonly copy_title: string | null
  readonly copy_description: string | null
  readonly copy_default_fee_rate: number | null
  readonly copy_max_followers: number | null
  readonly copy_min_equity: number | null
  readonly is_copy_provider?: boolean
}

export const TITLE_MAX_WORDS = 6
export const DESCRIPTION_MAX = 500

export function titleWordCount(title: string): number {
  const s = String(title ?? '').trim()
  return s === '' ? 0 : s.split(/\s+/).length
}

/** The form as the sub-account's record holds it. */
export function settingsFormOf(sub: Readonly<Record<string, unknown>> | null): CopySettingsForm {
  const fee = toFinite(sub?.copy_default_fee_rate) ?? toFinite(sub?.performance_fee_pct)
  const max = toFinite(sub?.copy_max_followers)
  const min = toFinite(sub?.copy_min_equity)
  return {
    isProvider: sub?.is_copy_provider === true,
    fee: fee === null ? '' : String(fee),
    maxCopiers: max === null ? '' : String(Math.max(1, Math.trunc(max))),
    minEquity: min !== null && min >= 0 ? String(min) : '',
    visibility: sub?.copy_visibility === 'private' ? 'private' : 'public',
    title: typeof sub?.copy_title === 'string' ? sub.copy_title : '',
    description: typeof sub?.copy_description === 'string' ? sub.copy_description : '',
  }
}

export function checkCopySettings(form: CopySettingsForm, currentIsProvider: boolean): Checked<CopySettingsBody> {
  const fee = typedNumber(form.fee)
  const feeEmpty = String(form.fee ?? '').trim() === ''
  if (!feeEmpty && (fee === null || fee < 0 || fee > 50)) return { ok: false, errorKey: 'tr.err.perfFeeRange' }
  const maxEmpty = String(form.maxCopiers ?? '').trim() === ''
  const max = typedNumber(form.maxCopiers)
  if (!maxEmpty && (max === null || max < 1)) return { ok: false, errorKey: 'tr.err.maxCopiersMin' }
  const minEmpty = String(form.minEquity ?? '').trim() === ''
  const min = typedNumber(form.minEquity)
  if (!minEmpty && (min === null || min < 0)) return { ok: false, errorKey: 'tr.err.minEquityMin' }
  const title = String(form.title ?? '').trim()
  if (title === '') return { ok: false, errorKey: 'tr.err.titleRequired' }
  if (titleWordCount(title) > TITLE_MAX_WORDS) return { ok: false, errorKey: 'tr.err.titleMaxWords' }
  const description = String(form.description ?? '').trim()
  if (description.length > DESCRIPTION_MAX) return { ok: false, errorKey: 'tr.err.descMax' }
  return {
    ok: true,
    value: {
      copy_visibility: form.visibility === 'private' ? 'private' : 'public',
      copy_title: title,
      copy_description: description || null,
      copy_default_fee_rate: feeEmpty ? null : fee,
      copy_max_followers: maxEmpty ? null : Math.trunc(max!),
      copy_min_equity: minEmpty ? null : min,
      ...(form.isProvider !== currentIsProvider ? { is_copy_provider: form.isProvider } : {}),
    },
  }
}

export { MIRROR_REJECTION_REASONS, rejectionText } from './rejection'

/** "#1001 • Real • $1,000.00 USD"; parts that are missing are left out, the balance reads "—". */
export function followerLabel(
  follower: { login_number?: unknown; account_type?: unknown; display_currency?: unknown; currency?: unknown } | null,
  balance: number | null,
  t: Translate,
): string {
  if (!follower) return '—'
  const type = String(follower.account_type ?? '').toLowerCase()
  const typeText = type === 'real' ? t('tr.common.real') : type === 'demo' ? t('tr.common.demo') : t('social.copy.account')
  const currency = String(follower.display_currency || follower.currency || 'USD')
  const money = balance === null ? '—' : `$${formatMoney(balance)} ${currency}`
  return [`#${String(follower.login_number ?? '—')}`, typeText, money].join(' • ')
}
