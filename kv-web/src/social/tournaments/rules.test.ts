import { describe, expect, it } from 'vitest'
import {
  barWidth, canJoin, canRebuy, countdown, customRange, handleOf, isStale, normaliseTournament, periodStart, prizes,
  searchRows, sortTraders, filterTraders, normaliseTrader, type Tournament,
} from './rules'

const NOW = Date.parse('2026-03-11T10:00:00Z')
const base = normaliseTournament({
  id: 't1', name: 'Quick', status: 'running', starts_at: '2026-03-11T09:00:00Z', ends_at: '2026-03-11T11:00:00Z',
  prize_pool: 1000, starting_demo_balance: 10000, rebuy_threshold_pct: 50, payout_weights: [50, 30, 20], my_entry: null,
})!
const tour = (over: Partial<Tournament>): Tournament => ({ ...base, ...over })
const entry = { id: 'e1', sub_account_id: 's1', status: 'active' }

describe('join and rebuy offers', () => {
  it.each([
    ['running before its end', tour({}), true],
    ['enrollment', tour({ status: 'enrollment' }), true],
    ['running whose end has passed (engine not caught up)', tour({ ends_at: '2026-03-11T09:59:59Z' }), false],
    ['finished', tour({ status: 'finished' }), false],
    ['already entered', tour({ my_entry: entry }), false],
  ])('join: %s', (_, t, offered) => expect(canJoin(t, NOW)).toBe(offered))

  it.each([
    ['at the threshold', 5000, tour({ my_entry: entry }), true],
    ['a cent above', 5000.01, tour({ my_entry: entry }), false],
    ['unknown balance', null, tour({ my_entry: entry }), false],
    ['not running', 100, tour({ status: 'enrollment', my_entry: entry }), false],
    ['entry not active', 100, tour({ my_entry: { ...entry, status: 'finished' } }), false],
  ])('rebuy: %s', (_, balance, t, offered) => expect(canRebuy(t, balance)).toBe(offered))
})

describe('figures', () => {
  it('countdown pads each part and says finished once past; unreadable dates give none', () => {
    expect(countdown('2026-03-12T11:02:03Z', NOW)).toEqual({ finished: false, days: '01', hours: '01', minutes: '02', seconds: '03' })
    expect(countdown('2026-03-11T10:00:00Z', NOW)?.finished).toBe(true)
    expect(countdown('soon', NOW)).toBeNull()
  })

  it.each([
    [[50, 30, 20], [500, 300, 200]],
    [[0, 0], [0, 0]],
    [['x', 1], [0, 1000]],
  ])('prizes of weights %j', (weights, expected) => expect(prizes(1000, weights)).toEqual(expected))

  it('bars scale to the largest gain, losses included, capped at 100 %', () => {
    expect(barWidth(50, [100, 50, -200])).toBe(50)
    expect(barWidth(-200, [100, 50, -200])).toBe(100)
    expect(barWidth(-3, [-3, 0])).toBe(100)
  })

  it('search moves the trophies: the matching rows are the ones shown', () => {
    const rows = [
      { display_name: 'Ana', login_number: 500100 },
      { display_name: 'Bob', login_number: 500200 },
      { display_name: 'bobby', login_number: 500300 },
    ]
    expect(searchRows(rows, 'BOB').map((r) => r.display_name)).toEqual(['Bob', 'bobby'])
    expect(searchRows(rows, '5003').map((r) => r.display_name)).toEqual(['bobby'])
  })

  it('handles: own, @username, else @user and the id tail', () => {
    expect(handleOf({ user_id: 'a', username: 'ana' }, '@me', true)).toBe('@me')
    expect(handleOf({ user_id: 'a', username: 'ana' }, null, false)).toBe('@ana')
    expect(handleOf({ user_id: '12345678-aaaa-bbbb-cccc-0000ff00ee11', username: null }, null, false)).toBe('@user00ee11')
  })
})

describe('trader ranking', () => {
  it.each([
    ['today', '2026-03-15'],
    ['week', '2026-03-09'],  // a Sunday belongs to the week that began on Monday
    ['month', '2026-03-01'],
    ['all', '1970-01-01'],
  ] as const)('period %s starts on %s', (period, start) => {
    expect(periodStart(period, new Date('2026-03-15T23:30:00Z'))).toBe(start)
  })

  it('custom range ends the day after its last day; from after to loads nothing', () => {
    expect(customRange('2026-03-01', '2026-03-07')).toEqual({ p_start: '2026-03-01', p_end: '2026-03-08' })
    expect(customRange('2026-03-08', '2026-03-07')).toBeNull()
  })

  it('staleness: another period at once, else 90 s for today and 6 minutes otherwise', () => {
    expect(isStale('week', 0, 'today', 'today', 1)).toBe(true)
    expect(isStale('today', 0, 'today', 'today', 90_001)).toBe(true)
    expect(isStale('week', 0, 'week', 'week', 300_000)).toBe(false)
  })

  it('sorts descending and keeps the loaded order among equals; certified and search filter', () => {
    const rows = [
      { user_id: 'a', display_name: 'Ana', profit: 10, trades_count: 4, winning_trades: 1, is_vip: true },
      { user_id: 'b', display_name: 'Bea', profit: 30, trades_count: 2, winning_trades: 2 },
      { user_id: 'c', display_name: 'Cy', profit: 20, trades_count: 4, winning_trades: 2, is_vip: true },
      { user_id: 'd', display_name: null, profit: 5, trades_count: 0 },
    ].map((r) => normaliseTrader(r))
    expect(sortTraders(rows, 'profit').map((r) => r.user_id)).toEqual(['b', 'c', 'a', 'd'])
    expect(sortTraders(rows, 'trades').map((r) => r.user_id)).toEqual(['a', 'c', 'b', 'd'])
    expect(sortTraders(rows, 'winrate').map((r) => r.user_id)).toEqual(['b', 'c', 'a', 'd'])
    expect(rows[3]!.display_name).toBe('—')
    expect(filterTraders(rows, true, ' c').map((r) => r.user_id)).toEqual(['c'])
  })
})
