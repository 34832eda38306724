import { describe, expect, it } from 'vitest'
import en from '../../i18n/messages/en.json'
import { COPY_ERROR_CODES, copyErrorText } from '../../lib/copyErrors'
import {
  blockingMessage, checkCopyForm, checkCopySettings, copySummary, deadlineCountdown, defaultCopyForm, followerLabel,
  formOfRelationship, rejectionText, settingsFormOf, statusView, MIRROR_REJECTION_REASONS,
  type CopyForm, type CopySettingsForm, type CopyStrategy,
} from './rules'

// Keys come back as "<key>" with their values, so a test sees which text was chosen.
const t = (key: string, values?: Record<string, unknown>) => (values ? `<${key} ${JSON.stringify(values)}>` : `<${key}>`)

// The real English catalogue, for the texts the engine's codes map to.
function english(key: string): string {
  const v = key.split('.').reduce<unknown>((o, k) => (o as Record<string, unknown> | undefined)?.[k], en)
  return typeof v === 'string' ? v : key
}

const form = (patch: Partial<CopyForm> = {}): CopyForm => ({ ...defaultCopyForm(null), ...patch })

describe('start-copy form', () => {
  it.each([
    [{ allocation: '100' }, null],
    [{ allocation: '100.01' }, 'tr.err.allocation'],
    [{ allocation: '0' }, 'tr.err.allocation'],
    [{ allocation: 'abc' }, 'tr.err.allocation'],
    [{ riskMultiplier: '10' }, null],
    [{ riskMultiplier: '10.5' }, 'tr.err.riskMultRange'],
    [{ riskMultiplier: '0' }, 'tr.err.riskMultRange'],
    [{ maxDrawdown: '' }, null],
    [{ maxDrawdown: '0' }, null],
    [{ maxDrawdown: '0.5' }, 'tr.err.maxDrawdownRange'],
    [{ maxDrawdown: '1' }, null],
    [{ maxDrawdown: '100' }, null],
    [{ maxDrawdown: '101' }, 'tr.err.maxDrawdownRange'],
    [{ maxDrawdown: '-1' }, 'tr.err.maxDrawdownRange'],
  ])('%o → %s', (patch, errorKey) => {
    const r = checkCopyForm(form(patch), 'prov', 'fol')
    expect(r.ok ? null : r.errorKey).toBe(errorKey)
  })

  it('checks the accounts first, in the order the messages are given', () => {
    const bad = form({ allocation: '0' })
    expect(checkCopyForm(bad, null, 'fol')).toEqual({ ok: false, errorKey: 'tr.err.selectValidFollower' })
    expect(checkCopyForm(bad, 'same', 'same')).toEqual({ ok: false, errorKey: 'tr.err.providerFollowerSame' })
  })

  it('sends the allocation as a fraction, an empty drawdown as null and 0 as 0', () => {
    const sent = (patch: Partial<CopyForm>) => {
      const r = checkCopyForm(form(patch), 'p', 'f')
      return r.ok ? r.value : null
    }
    expect(sent({ allocation: '12.5', maxDrawdown: ' ' })).toEqual({
      allocation_pct: 0.125, copy_mode: 'copy_existing_trades', risk_multiplier: 1, copy_sl_tp: true, max_drawdown_pct: null,
    })
    expect(sent({ maxDrawdown: '0' })?.max_drawdown_pct).toBe(0)
  })

  it('starts from the follower\'s own drawdown limit when it has one', () => {
    expect(defaultCopyForm(15).maxDrawdown).toBe('15')
    expect(defaultCopyForm(0).maxDrawdown).toBe('0')
    expect(defaultCopyForm(null).maxDrawdown).toBe('20')
    expect(defaultCopyForm(-3).maxDrawdown).toBe('20')
  })

  it('fills the form from an existing relationship', () => {
    const f = formOfRelationship({
      id: 'r', status: 'paused', allocation_pct: 0.07, copy_mode: 'copy_only_new_trades', risk_multiplier: 2.5,
      max_drawdown_pct: null, copy_sl_tp: false, is_enabled: false, paused_at: null,
    })
    expect(f).toEqual({ allocation: '7', copyMode: 'copy_only_new_trades', riskMultiplier: '2.5', maxDrawdown: '', copySlTp: false })
  })

  it('summarises what will be sent', () => {
    expect(copySummary(form({ allocation: '25', riskMultiplier: '1.5', maxDrawdown: '' }), t)).toEqual({
      allocation: '25%', riskMultiplier: '1.50x', copyMode: '<tr.toast.backfill>', maxDrawdown: '<social.copy.notSet>',
    })
    expect(copySummary(form({ allocation: '12.345', riskMultiplier: '0', maxDrawdown: 'x', copyMode: 'copy_only_new_trades' }), t)).toEqual({
      allocation: '12.35%', riskMultiplier: '—', copyMode: '<tr.x.onlyNewProviderTrades>', maxDrawdown: '—',
    })
  })
})

describe('what blocks a new copy', () => {
  const provider = (patch: Partial<CopyStrategy>): CopyStrategy => ({
    sub_account_id: 'p', login_number: 7, description: null, performance_fee: 0, max_followers: null, min_equity: null,
    currency: 'USD', copiers_count: 0, win_rate_pct: null, total_trades: null, return_percentage: null, max_drawdown: null,
    profit: null, balance: null, ...patch,
  })
  it.each([
    [{ min_equity: 500 }, 499, '<tr.copy.equityBelowMin {"min":"500.00","currency":"USD"}>'],
    [{ min_equity: 500 }, 500, null],
    [{ min_equity: 500 }, null, '<tr.copy.equityBelowMin {"min":"500.00","currency":"USD"}>'],
    [{ max_followers: 3, copiers_count: 3 }, 1000, '<tr.copy.capacityFull>'],
    [{ max_followers: 3, copiers_count: 2 }, 1000, null],
    [{ max_followers: 0, copiers_count: 50 }, 1000, null],
  ])('%o with balance %s', (patch, balance, expected) => {
    expect(blockingMessage(provider(patch), balance, 'USD', t)).toBe(expected)
  })
})

describe('relationship status', () => {
  const now = Date.parse('2026-01-01T00:00:00Z')
  it.each([
    ['2026-01-03T05:10:00Z', '2d 5h'],
    ['2026-01-01T05:30:30Z', '5h 30m'],
    ['2026-01-01T00:45:00Z', '45m'],
    ['2026-01-01T00:00:00Z', '<tr.copy.expiresSoon>'],
    ['not a date', ''],
  ])('deadline %s reads %s', (deadline, text) => {
    expect(deadlineCountdown(deadline, now, t)).toBe(text)
  })

  it.each([
    ['ACTIVE', false, '<tr.copy.manageCopy>', 'is-manage', '<tr.x.copyActive>'],
    ['paused', false, '<tr.x.copyPaused>', 'is-paused', '<tr.x.copyPaused>'],
    ['close_only', false, '<tr.copy.closing>', 'is-closing', '<tr.copy.closingTethered>'],
    ['close_only', true, '<tr.x.startCopy>', 'is-start', '<tr.copy.closingTethered>'],
    ['stopped', false, '<tr.x.startCopy>', 'is-start', null],
    [null, false, '<tr.x.startCopy>', 'is-start', null],
  ])('%s (copying list: %s)', (status, inList, button, cls, chip) => {
    const v = statusView(status, null, now, t, inList)
    expect([v.button.text, v.button.cls, v.chip?.text ?? null, v.decide]).toEqual([button, cls, chip, false])
  })

  it('asks for a decision after the provider disconnected, with the countdown when there is a deadline', () => {
    expect(statusView('provider_disconnected', '2026-01-01T00:45:00Z', now, t)).toMatchObject({
      decide: true, chip: { text: '<tr.copy.actionRequiredWithCd {"cd":"45m"}>' },
    })
    expect(statusView('provider_disconnected', null, now, t).chip?.text).toBe('<tr.copy.actionRequired>')
  })
})

describe('copy settings', () => {
  const settings = (patch: Partial<CopySettingsForm> = {}): CopySettingsForm => ({
    isProvider: true, fee: '20', maxCopiers: '10', minEquity: '100', visibility: 'public', title: 'Calm trend', description: '', ...patch,
  })
  it.each([
    [{ fee: '50' }, null],
    [{ fee: '50.5' }, 'tr.err.perfFeeRange'],
    [{ fee: '-1' }, 'tr.err.perfFeeRange'],
    [{ maxCopiers: '0.5' }, 'tr.err.maxCopiersMin'],
    [{ minEquity: '-5' }, 'tr.err.minEquityMin'],
    [{ title: '   ' }, 'tr.err.titleRequired'],
    [{ title: 'one two three four five six' }, null],
    [{ title: 'one two three four five six seven' }, 'tr.err.titleMaxWords'],
    [{ title: 'two     words' }, null],
    [{ description: 'x'.repeat(501) }, 'tr.err.descMax'],
  ])('%o → %s', (patch, errorKey) => {
    const r = checkCopySettings(settings(patch), true)
    expect(r.ok ? null : r.errorKey).toBe(errorKey)
  })

  it('cuts the copier limit, sends empty fields as null and the provider switch only when it changes', () => {
    const r = checkCopySettings(settings({ maxCopiers: '1.9', fee: '', minEquity: ' ', title: '  Calm  ', description: ' ' }), true)
    expect(r).toEqual({
      ok: true,
      value: { copy_visibility: 'public', copy_title: 'Calm', copy_description: null, copy_default_fee_rate: null, copy_max_followers: 1, copy_min_equity: null },
    })
    const enabling = checkCopySettings(settings(), false)
    expect(enabling.ok && enabling.value.is_copy_provider).toBe(true)
  })

  it('reads the form from the sub-account, the performance fee when the copy fee is missing', () => {
    expect(settingsFormOf({ is_copy_provider: false, performance_fee_pct: 15, copy_max_followers: 0.4, copy_min_equity: -1, copy_visibility: 'PRIVATE' })).toEqual({
      isProvider: false, fee: '15', maxCopiers: '1', minEquity: '', visibility: 'public', title: '', description: '',
    })
  })
})

describe('engine codes', () => {
  const http = (text: string) => ({ type: 'http' as const, status: 422, text, json: (() => { try { return JSON.parse(text) } catch { return undefined } })() })

  it('every copy code and mirror reason has its own English text', () => {
    for (const code of [...COPY_ERROR_CODES, ...MIRROR_REJECTION_REASONS]) expect(english(`tr.copyErr.${code}`), code).not.toBe(`tr.copyErr.${code}`)
  })

  it.each([
    ['{"error":"  provider_max_followers_reached "}', "This provider has reached its maximum number of copiers."],
    ['{"error":"SOMETHING_NEW"}', 'SOMETHING_NEW'],
    ['', 'Could not start copying.'],
  ])('%s → %s', (body, text) => {
    expect(copyErrorText(http(body), 'start', english)).toBe(text)
  })

  it.each([
    ['insufficient_margin', 'Not enough free margin to mirror this trade.'],
    ['BROKER_SAID_NO', 'BROKER_SAID_NO'],
  ])('mirror refusal %s → %s', (reason, text) => {
    expect(rejectionText(reason, english)).toBe(text)
  })
})

describe('follower label', () => {
  it('joins login, type and balance; a missing balance reads —', () => {
    expect(followerLabel({ login_number: 1001, account_type: 'REAL', display_currency: 'EUR' }, 1234.5, t)).toBe('#1001 • <tr.common.real> • $1,234.50 EUR')
    expect(followerLabel({ login_number: 7, account_type: 'other' }, null, t)).toBe('#7 • <social.copy.account> • —')
  })
})
