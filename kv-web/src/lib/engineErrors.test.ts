import { afterEach, describe, expect, it, vi } from 'vitest'
import type { RequestFailure } from './serviceResult'
import { parseJsonBody } from './serviceResult'
import {
  accountErrorText,
  agentErrorText,
  fundsErrorText,
  logBackgroundFailure,
  paymentErrorText,
  priceAlertErrorText,
  tournamentErrorText,
} from './engineErrors'
import { copyErrorText } from './copyErrors'
import { tradingErrorText } from './tradingErrors'
import { buildMessages, createKvI18n, type Lang, type MessageTree } from '../i18n'

const http = (status: number, text: string): RequestFailure => ({ type: 'http', status, text, json: parseJsonBody(text) })
const network = (message = ''): RequestFailure => ({ type: 'network', message })

// A catalogue stand-in: known keys come back bracketed, unknown keys as the key (as vue-i18n does).
const KNOWN = new Set([
  'tr.err.marketClosed',
  'tr.copyErr.DUPLICATE_RELATIONSHIP',
  'tr.copyErr.fallback.start',
  'tr.alert.noConnection',
  'trading.engineErr.ORDER_LOCKED',
])
const t = (key: string) => (KNOWN.has(key) ? `<${key}>` : key)

type Family = 'trading' | 'copy' | 'payment' | 'tournament' | 'account' | 'funds' | 'alert' | 'agent'

function text(family: Family, failure: RequestFailure): string {
  switch (family) {
    case 'trading': return tradingErrorText(failure, 'Order failed', t)
    case 'copy': return copyErrorText(failure, 'start', t)
    case 'payment': return paymentErrorText(failure, 'Could not load crypto assets.')
    case 'tournament': return tournamentErrorText(failure, 'Join failed')
    case 'account': return accountErrorText(failure, 'Failed to create sub account', t)
    case 'funds': return fundsErrorText(failure, 'Withdrawal failed.', t)
    case 'alert': return priceAlertErrorText(failure, t)
    case 'agent': return agentErrorText(failure, t)
  }
}

describe('engine failure → user text', () => {
  it.each<[Family, RequestFailure, string]>([
    // trading
    ['trading', http(403, '{"error":"MARKET_CLOSED: session ended"}'), '<tr.err.marketClosed>'],
    ['trading', http(403, 'MARKET_CLOSED:EURUSD'), '<tr.err.marketClosed>'],
    ['trading', http(403, '{"error":"market_closed"}'), '<tr.err.marketClosed>'],
    ['trading', http(422, '{"error":"INSUFFICIENT_MARGIN: need 120.00"}'), 'The account does not have enough free margin for this order.'],
    ['trading', http(422, '{"error":"CLOSE_ONLY","reason":"daily_drawdown_breach"}'), 'Daily loss limit reached. This account is in close-only mode.'],
    ['trading', http(422, '{"error":"DAILY_DRAWDOWN_BREACH"}'), 'Daily loss limit reached. This account is in close-only mode.'],
    ['trading', http(422, '{"error":"CLOSE_ONLY"}'), 'This instrument is temporarily in close-only mode.'],
    ['trading', http(422, '{"error":"SOMETHING_NEW"}'), 'Order failed'],
    // the engine's own codes: a catalogue text each, English when the catalogue lacks it
    ['trading', http(422, '{"error":"INVALID_VOLUME:below minimum lot"}'), 'The volume is not valid for this instrument. Check its minimum, maximum and step.'],
    ['trading', http(409, '{"error":"ORDER_LOCKED"}'), '<trading.engineErr.ORDER_LOCKED>'],
    ['trading', http(404, '{"error":"SUB_ACCOUNT_NOT_FOUND"}'), 'This account was not found. Refresh your accounts and try again.'],
    ['trading', http(400, '{"message":"bad volume"}'), '{"message":"bad volume"}'],
    ['trading', http(500, 'Internal error'), 'Internal error'],
    ['trading', http(500, ''), 'Order failed'],
    ['trading', network('Failed to fetch'), 'Failed to fetch'],
    ['trading', network(), 'Request failed'],
    // copy trading
    ['copy', http(409, '{"error":" duplicate_relationship "}'), '<tr.copyErr.DUPLICATE_RELATIONSHIP>'],
    ['copy', http(409, 'DUPLICATE_RELATIONSHIP'), '<tr.copyErr.DUPLICATE_RELATIONSHIP>'],
    ['copy', http(400, '{"error":"allocation too high"}'), 'allocation too high'],
    ['copy', http(500, ''), '<tr.copyErr.fallback.start>'],
    ['copy', http(500, '{"error":""}'), '<tr.copyErr.fallback.start>'],
    ['copy', network(), 'Request failed.'],
    // payments
    ['payment', http(400, '{"detail":"Amount below the network minimum.","error":"MIN"}'), 'Amount below the network minimum.'],
    ['payment', http(400, '{"error":"ASSET_UNKNOWN"}'), 'ASSET_UNKNOWN'],
    ['payment', http(502, ''), 'Could not load crypto assets.'],
    ['payment', http(502, 'gateway down'), 'Could not load crypto assets.'],
    ['payment', network('Load failed'), 'Load failed'],
    // tournaments
    ['tournament', http(409, '{"error":"ALREADY_JOINED"}'), 'ALREADY_JOINED'],
    ['tournament', http(409, '{"message":"x"}'), 'Join failed'],
    ['tournament', http(500, 'Tournament closed'), 'Tournament closed'],
    ['tournament', http(500, ''), 'Join failed'],
    ['tournament', network(), 'Network error'],
    // account administration
    ['account', http(400, '{"error":"MAX_SUB_ACCOUNTS: 10"}'), 'MAX_SUB_ACCOUNTS: 10'],
    ['account', http(500, 'upstream failure'), 'upstream failure'],
    ['account', http(500, ''), 'Failed to create sub account'],
    ['account', network(), 'Request failed'],
    // withdrawals and transfers
    ['funds', http(400, '{"error":"Insufficient funds"}'), 'Insufficient funds'],
    ['funds', http(400, '{"detail":"x"}'), 'Withdrawal failed.'],
    ['funds', http(500, 'Service unavailable'), 'Service unavailable'],
    ['funds', http(500, '  '), 'Withdrawal failed.'],
    // price alerts
    ['alert', http(400, '{"error":"Price must be positive"}'), 'Price must be positive'],
    ['alert', http(500, ''), 'HTTP 500'],
    ['alert', network('Failed to fetch'), '<tr.alert.noConnection>'],
    ['alert', { type: 'aborted' }, 'Unexpected error'],
    // agent
    ['agent', http(502, ''), 'Agent error (502)'],
    ['agent', http(400, '{"message":"Prompt too long"}'), 'Prompt too long'],
    ['agent', http(400, '{"error":"NO_SUB","message":"ignored"}'), 'NO_SUB'],
    ['agent', http(503, 'not json'), 'Agent error (503)'],
  ])('%s %j → %s', (family, failure, expected) => {
    expect(text(family, failure)).toBe(expected)
  })

  it('uses the English market-closed text when the catalogue lacks it', () => {
    expect(tradingErrorText(http(403, '{"error":"MARKET_CLOSED"}'), 'Close failed', (k) => k)).toBe(
      'The market for this instrument is closed right now. Orders and closes will be accepted again when its trading session reopens.',
    )
  })
})

const catalogueFiles = import.meta.glob<MessageTree>('../i18n/messages/*.json', { eager: true, import: 'default' })
const messages = buildMessages(catalogueFiles, {})

describe('the daily-loss refusal', () => {
  it.each<[Lang, string]>([
    ['en', 'Daily loss limit reached. This account is in close-only mode.'],
    ['es', 'Límite de pérdida diaria alcanzado. Esta cuenta está en modo solo cierre.'],
    ['fr', 'Limite de perte journalière atteinte. Ce compte est en mode clôture uniquement.'],
    ['pt', 'Limite de perda diária atingido. Esta conta está em modo só de fecho.'],
    ['ru', 'Достигнут дневной лимит убытка. Счёт в режиме «только закрытие».'],
    ['zh', '已达每日亏损上限。此账户处于仅平仓模式。'],
    ['ar', 'تم بلوغ حد الخسارة اليومية. هذا الحساب في وضع الإغلاق فقط.'],
  ])('is said in %s', (lang, expected) => {
    const i18n = createKvI18n(lang, messages)
    const t = (key: string, values?: Record<string, unknown>) => i18n.global.t(key, values ?? {})
    expect(tradingErrorText(http(422, '{"error":"CLOSE_ONLY","reason":"DAILY_DRAWDOWN_BREACH"}'), 'Order failed', t)).toBe(expected)
  })
})

describe('background reads', () => {
  afterEach(() => vi.restoreAllMocks())

  it('log the failure and stay quiet about cancelled reads', () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {})
    logBackgroundFailure('Error loading balances', http(503, 'busy'))
    logBackgroundFailure('Error loading balances', { type: 'aborted' })
    expect(log).toHaveBeenCalledTimes(1)
    expect(log).toHaveBeenCalledWith('Error loading balances', 'HTTP 503 busy')
  })
})
