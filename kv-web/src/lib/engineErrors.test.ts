import { afterEach, describe, expect, it, vi } from 'vitest'
import type { RequestFailure } from './serviceResult'
import { parseJsonBody } from './serviceResult'
import {
  accountErrorText,
  agentErrorText,
  copyErrorText,
  DAILY_DRAWDOWN_TEXT,
  fundsErrorText,
  logBackgroundFailure,
  MARKET_CLOSED_TEXT,
  paymentErrorText,
  priceAlertErrorText,
  subAccountCloseText,
  tournamentErrorText,
  tradingErrorText,
} from './engineErrors'

const http = (status: number, text: string): RequestFailure => ({ type: 'http', status, text, json: parseJsonBody(text) })
const network = (message = ''): RequestFailure => ({ type: 'network', message })

// A catalogue stand-in: known keys come back bracketed, unknown keys as the key (as vue-i18n does).
const KNOWN = new Set([
  'tr.err.marketClosed',
  'tr.copyErr.DUPLICATE_RELATIONSHIP',
  'tr.copyErr.fallback.start',
  'tr.alert.noConnection',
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
    ['trading', http(422, '{"error":"CLOSE_ONLY","reason":"daily_drawdown_breach"}'), DAILY_DRAWDOWN_TEXT],
    ['trading', http(422, '{"error":"CLOSE_ONLY"}'), 'This instrument is temporarily in close-only mode.'],
    ['trading', http(422, '{"error":"SOMETHING_NEW"}'), 'Order failed'],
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
    expect(tradingErrorText(http(403, '{"error":"MARKET_CLOSED"}'), 'Close failed', (k) => k)).toBe(MARKET_CLOSED_TEXT)
  })
})

describe('sub-account close line', () => {
  it.each<[RequestFailure, string]>([
    [http(409, '{"error":"SUB_HAS_OPEN_POSITIONS"}'), '#1001 has open positions'],
    [http(409, '{"error":"SUB_HAS_BALANCE"}'), '#1001 still holds a balance: withdraw funds first'],
    [http(409, '{"error":"LOCKED_BY_ADMIN"}'), '#1001 LOCKED_BY_ADMIN'],
    [http(500, ''), '#1001 could not be deleted'],
    [http(500, 'oops'), '#1001 could not be deleted'],
    [network('Failed to fetch'), '#1001 (network error)'],
  ])('%j → %s', (failure, expected) => {
    expect(subAccountCloseText(failure, 1001)).toBe(expected)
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
