import { afterEach, describe, expect, it, vi } from 'vitest'
import { effectScope } from 'vue'
import type { ServiceRequest } from '../../platform/engine'
import { useTournaments } from './index'
import { useTraderRanking } from './ranking'

const quick = {
  id: 'q1', name: 'Quick Fire', status: 'enrollment', starts_at: '2099-01-01T00:00:00Z', ends_at: '2099-01-01T00:15:00Z',
  prize_pool: 100, buy_in_real: 0, rebuy_cost_real: 5, leverage: 500, starting_demo_balance: 5000, currency: 'USD',
  rebuy_threshold_pct: 50, payout_top_n: 2, payout_weights: [60, 40], my_entry: null,
}
const joined = { ...quick, my_entry: { id: 'e1', sub_account_id: 's9', status: 'active' } }

type Answer = { ok: true; data: unknown } | { ok: false; status: number; body: string }
function fakeEngine(answers: Record<string, Answer[]>) {
  const calls: string[] = []
  const engine = (async (path: string, options?: { method?: string }) => {
    const key = `${options?.method ?? 'GET'} ${path}`
    calls.push(key)
    const a = answers[key]?.shift() ?? { ok: false, status: 500, body: '' }
    if (a.ok) return { ok: true, data: a.data }
    let json: unknown
    try { json = JSON.parse(a.body) } catch { json = undefined }
    return { ok: false, failure: { type: 'http', status: a.status, text: a.body, json } }
  }) as unknown as ServiceRequest
  return { engine, calls }
}

function setUp(answers: Record<string, Answer[]>) {
  const { engine, calls } = fakeEngine(answers)
  const toasts: Array<{ kind?: string; title?: string; message?: string }> = []
  const subIds: string[][] = []
  const reloads = vi.fn(async () => undefined)
  const texts: Record<string, string> = { 'tournaments.err.ALREADY_JOINED': 'You have already joined this tournament.' }
  const scope = effectScope()
  const service = scope.run(() => useTournaments({
    engine,
    t: (key, values) => texts[key] ?? (values?.name ? `${key}:${values.name}` : key),
    toast: (x) => void toasts.push(x),
    setTournamentSubAccounts: (ids) => void subIds.push([...ids]),
    reloadSubAccounts: reloads,
    reloadBalances: reloads,
  }))!
  return { service, calls, toasts, subIds, reloads, scope }
}

afterEach(() => vi.useRealTimers())

describe('tournaments service', () => {
  it('join refused: error toast with the code in words; nothing reloaded', async () => {
    const { service, toasts, reloads } = setUp({
      'GET /tournaments': [{ ok: true, data: { tournaments: [quick] } }],
      'POST /tournaments/q1/join': [{ ok: false, status: 409, body: '{"error":"ALREADY_JOINED"}' }],
    })
    await service.load()
    expect(await service.join(service.tournaments.value[0]!)).toBe(false)
    expect(toasts).toEqual([{ kind: 'error', tone: 'neutral', category: 'order', title: 'tr.toast.tournamentError', message: 'You have already joined this tournament.' }])
    expect(reloads).not.toHaveBeenCalled()
    expect(service.busy.value).toBeNull()
  })

  it('join accepted: success toast, the list and the sub-accounts reload, the entry account is grouped apart', async () => {
    const { service, toasts, subIds, reloads } = setUp({
      'GET /tournaments': [{ ok: true, data: { tournaments: [quick] } }, { ok: true, data: { tournaments: [joined] } }],
      'POST /tournaments/q1/join': [{ ok: true, data: { ok: true } }],
    })
    await service.load()
    expect(await service.join(service.tournaments.value[0]!)).toBe(true)
    expect(toasts[0]).toMatchObject({ kind: 'success', title: 'tr.toast.tournament', message: 'tournaments.joinedName:Quick Fire' })
    expect(subIds.at(-1)).toEqual(['s9'])
    expect(reloads).toHaveBeenCalledTimes(2)
  })

  it('a failed list keeps the previous one and sets the error text; an empty body gives the fallback', async () => {
    const { service } = setUp({
      'GET /tournaments': [{ ok: true, data: { tournaments: [quick] } }, { ok: false, status: 503, body: '' }],
    })
    await service.load()
    await service.load()
    expect(service.tournaments.value.map((x) => x.id)).toEqual(['q1'])
    expect(service.error.value).toBe('tournaments.failedLoad')
  })

  it('leaderboard: a failure shows an empty board; a finished tournament is not polled', async () => {
    vi.useFakeTimers()
    const { service, calls } = setUp({
      'GET /tournaments': [{ ok: true, data: { tournaments: [{ ...quick, status: 'finished' }] } }],
      'GET /tournaments/q1/leaderboard': [{ ok: false, status: 500, body: 'boom' }],
    })
    await service.load()
    service.open('q1')
    await vi.advanceTimersByTimeAsync(0)
    expect(service.leaderboard.value).toEqual([])
    expect(service.boardLoading.value).toBe(false)
    await vi.advanceTimersByTimeAsync(60_000)
    expect(calls.filter((c) => c.includes('leaderboard'))).toHaveLength(1)
  })

  it('the entry account\'s equity comes with its board; a refused summary or a tournament without an entry shows none', async () => {
    vi.useFakeTimers()
    const other = { ...quick, id: 'q2' }
    const { service, calls } = setUp({
      'GET /tournaments': [{ ok: true, data: { tournaments: [joined, other] } }],
      'GET /tournaments/q1/leaderboard': [{ ok: true, data: { leaderboard: [] } }, { ok: true, data: { leaderboard: [] } }],
      'GET /tournaments/q2/leaderboard': [{ ok: true, data: { leaderboard: [] } }],
      'GET /sub-accounts/s9/summary': [{ ok: true, data: { balance: 4000, equity: 4123.5 } }, { ok: false, status: 503, body: '' }],
    })
    await service.load()
    service.open('q1')
    await vi.advanceTimersByTimeAsync(0)
    expect(service.entryEquity.value).toBe(4123.5)
    service.open('q2')
    expect(service.entryEquity.value).toBeNull()
    await vi.advanceTimersByTimeAsync(0)
    expect(calls.filter((c) => c.includes('summary'))).toHaveLength(1)
    service.open('q1')
    await vi.advanceTimersByTimeAsync(0)
    expect(service.entryEquity.value).toBeNull()
  })
})

describe('trader ranking service', () => {
  it('custom loads only a valid range, with the procedure; the same period again does nothing; failures keep the rows', async () => {
    const read = vi.fn()
      .mockResolvedValueOnce([{ user_id: 'a', profit: 1 }])
      .mockResolvedValueOnce(null)
    const ranking = effectScope().run(() => useTraderRanking({ read, now: () => Date.parse('2026-03-15T12:00:00Z') }))!
    ranking.ensureFresh()
    await vi.waitFor(() => expect(ranking.rows.value).toHaveLength(1))
    expect(read).toHaveBeenLastCalledWith({ period_start: '2026-03-09' })
    ranking.choosePeriod('week')
    ranking.choosePeriod('custom')
    ranking.from.value = '2026-03-08'
    ranking.to.value = '2026-03-07'
    await ranking.applyCustom()
    expect(read).toHaveBeenCalledTimes(1)
    ranking.to.value = '2026-03-10'
    await ranking.applyCustom()
    expect(read).toHaveBeenLastCalledWith({ p_start: '2026-03-08', p_end: '2026-03-11' })
    expect(ranking.rows.value).toHaveLength(1)
  })
})
