import { describe, expect, it } from 'vitest'
import { defaultFigures, earningsOf, mergeFigures } from '../provider'
import { afterFollow, parseOverview, type SocialLists, type UserRow } from '../overview'
import {
  aumHistoryOf, copierTrend, dateLabels, donutGradient, livePositionPnl, mixGradient, periodsOf, seriesOf, valueLabels, DEFAULT_PERIODS,
} from './format'

const days = (counts: number[]) => counts.map((c, i) => ({ day: `2026-01-${String(i + 1).padStart(2, '0')}`, aum_amount: c * 100, follower_count: c }))

describe('curves', () => {
  it('labels the value axis top to bottom, money in whole dollars and ROI with one decimal', () => {
    expect(valueLabels([1000, 12_500.4, 3000], false)).toEqual(['$12,500', '$6,750', '$1,000'])
    expect(valueLabels([-2.25, 4], true)).toEqual(['4.0%', '0.9%', '-2.3%'])
    expect(valueLabels([5], true)).toEqual([])
  })

  it('labels the first, middle and last dates without the year', () => {
    expect(dateLabels(['2026-01-01', '2026-01-02', '2026-01-03', '2026-01-04'])).toEqual(['01-01', '01-03', '01-04'])
    expect(dateLabels(['2026-01-01'])).toEqual([])
  })

  it('keeps only dated points of a series; anything else is no series', () => {
    expect(seriesOf({ series: [{ date: '2026-01-01', equity: '10', balance: 9 }, { equity: 1 }, null] })).toEqual([
      { date: '2026-01-01', equity: 10, balance: 9, roi_pct: 0 },
    ])
    expect(seriesOf({ series: 'none' })).toEqual([])
    expect(seriesOf(null)).toEqual([])
  })
})

describe('instrument mix', () => {
  const slices = [
    { symbol: 'EURUSD', share_pct: 60, color: '#111' },
    { symbol: 'XAUUSD', share_pct: 55, color: '#222' },
    { symbol: 'BTC', share_pct: -5, color: '#333' },
  ]
  it('clamps the statistics donut at 100 and fills what is left', () => {
    expect(donutGradient(slices)).toBe('conic-gradient(#111 0.00% 60.00%, #222 60.00% 100.00%, #333 100.00% 100.00%)')
    expect(donutGradient([{ symbol: 'A', share_pct: 25.5, color: '#111' }])).toBe('conic-gradient(#111 0.00% 25.50%, #2c3e50 25.50% 100.00%)')
    expect(donutGradient([])).toBe('conic-gradient(#2c3e50 0.00% 100.00%)')
  })
  it('runs the dashboard mix unclamped, plain when empty', () => {
    expect(mixGradient(slices)).toBe('conic-gradient(#111 0.00% 60.00%, #222 60.00% 115.00%, #333 115.00% 110.00%)')
    expect(mixGradient([])).toBe('#1c2333')
  })
})

describe('copier trend', () => {
  it.each([
    [[1, 2, 3, 4, 8], { days7: 7, days30: 7 }],
    [[...Array(31).keys()], { days7: 7, days30: 30 }],
    [[5, 3], { days7: -2, days30: -2 }],
    [[4], null],
  ])('%o → %o', (counts, trend) => {
    expect(copierTrend(days(counts))).toEqual(trend)
  })

  it('reads the history as a bare list or under a field', () => {
    expect(aumHistoryOf(days([1, 2]))).toHaveLength(2)
    expect(aumHistoryOf({ history: days([1]) })).toHaveLength(1)
    expect(aumHistoryOf({ error: 'x' })).toEqual([])
  })
})

describe('periods and positions', () => {
  it('offers the answer\'s periods, else the defaults', () => {
    expect(periodsOf({ available_periods: [{ key: '1W', label: 'Last week' }, { label: 'no key' }] })).toEqual([{ key: '1W', label: 'Last week' }])
    expect(periodsOf({ available_periods: [] })).toBe(DEFAULT_PERIODS)
  })

  it.each([
    [{ side: 'buy', quantity_lots: 0.5, avg_entry_price: 1.1, contract_size: 100_000, pnl_floating: 3 }, { bid: 1.101, ask: 1.102 }, 50],
    [{ side: 'sell', quantity_lots: 1, avg_entry_price: 2000, contract_size: 100, pnl_floating: 3 }, { bid: 1990, ask: 1995 }, 500],
    [{ side: 'buy', quantity_lots: 1, avg_entry_price: 1.1, pnl_floating: 3 }, { bid: 1.1001, ask: 1.1002 }, 10],
    [{ side: 'buy', quantity_lots: 1, avg_entry_price: 1.1, pnl_floating: 3 }, null, 3],
    [{ side: 'sell', quantity_lots: 1, avg_entry_price: 1.1, pnl_floating: 4 }, { bid: 1.1, ask: null }, 4],
  ])('live profit of %o at %o is %s', (p, quote, pnl) => {
    expect(livePositionPnl(p, quote)).toBeCloseTo(pnl, 6)
  })
})

describe('provider figures', () => {
  const sub = { copy_max_followers: 12.7, performance_fee_pct: 15, copy_min_equity: -1, copy_visibility: 'private', currency: 'EUR' }
  it('defaults to the sub-account and takes the answer field by field', () => {
    const base = defaultFigures(sub, null)
    expect(base).toMatchObject({ followersMax: 12, feeRatePct: 15, minEquity: 0, visibility: 'private', currency: 'EUR' })
    const merged = mergeFigures(base, { followersCurrent: 4, followersPaused: 1, copiedBalanceTotal: 2500 })
    expect(merged).toMatchObject({ followersCurrent: 4, followersActive: 4, followersPaused: 1, followersMax: 12, copiedBalanceTotal: 2500, visibility: 'private' })
    expect(mergeFigures(base, { followersCurrent: 4, followersActive: 3 }).followersActive).toBe(3)
  })

  it('reads earnings with an optional split', () => {
    expect(earningsOf({ month: { performance_fee: '5' }, total: {}, kyc_status: 'approved' })).toEqual({
      month: { performance_fee: 5, management_fee: 0 }, total: { performance_fee: 0, management_fee: 0 }, split: null, kyc_status: 'approved',
    })
    expect(earningsOf({ month: {}, total: {}, split: { month: { gross: 10, broker_cut: 0 }, total: { gross: 20, broker_cut: 2 } } })?.split).toEqual({
      month: { gross: 10, broker_cut: 0 }, total: { gross: 20, broker_cut: 2 },
    })
    expect(earningsOf(null)).toBeNull()
  })
})

describe('social overview', () => {
  const row = (id: string, following = false): UserRow => ({ user_id: id, display_name: id, avatar_url: null, country_code: null, rank_position: null, is_following: following })
  const lists = (patch: Partial<SocialLists>): SocialLists => ({ copiers: [], copying: [], followers: [], following: [], copier_cards: [], copying_cards: [], ...patch })

  it('puts a newly followed follower first in the following list and marks them everywhere', () => {
    const next = afterFollow(lists({ followers: [row('a'), row('b')], following: [row('c', true)] }), 'b', true)
    expect(next.following.map((r) => r.user_id)).toEqual(['b', 'c'])
    expect(next.followers.find((r) => r.user_id === 'b')?.is_following).toBe(true)
  })

  it('removes an unfollowed trader from the following list', () => {
    const next = afterFollow(lists({ followers: [row('a', true)], following: [row('a', true), row('c', true)] }), 'a', false)
    expect(next.following.map((r) => r.user_id)).toEqual(['c'])
    expect(next.followers[0]?.is_following).toBe(false)
  })

  it('makes counts whole and non-negative and drops pending entries without an id', () => {
    const o = parseOverview({ counts: { copiers: -2, copying: '3.7', followers: null }, tabs: { followers: [row('a'), 'junk'] }, pending_disconnects: [{ relationship_id: 'r1' }, {}] })
    expect(o.counts).toEqual({ copiers: 0, copying: 3, followers: 0, following: 0 })
    expect(o.lists.followers).toHaveLength(1)
    expect(o.pending.map((p) => p.relationship_id)).toEqual(['r1'])
  })
})
