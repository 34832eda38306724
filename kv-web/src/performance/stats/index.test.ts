import { describe, expect, it, vi } from 'vitest'
import { effectScope, nextTick, shallowRef } from 'vue'
import { usePerformance, type PerformanceQuery, type PerformanceRead } from './index'
import { rawReport } from './fixture'

const today = () => new Date('2026-03-10T12:00:00Z')

/** A read whose answers the test hands out one by one, in any order. */
function pendingReads() {
  const calls: { query: PerformanceQuery; answer: (r: PerformanceRead) => void }[] = []
  const read = vi.fn((query: PerformanceQuery) => new Promise<PerformanceRead>((answer) => calls.push({ query, answer })))
  return { read, calls }
}

function setup(read: (q: PerformanceQuery) => Promise<PerformanceRead>, active = shallowRef<string | null>('S1'), timeZone = 'Europe/Paris') {
  const scope = effectScope()
  const perf = scope.run(() => usePerformance({ read, activeSubAccountId: () => active.value }, { today, timeZone }))!
  return { perf, active, scope }
}

const ok = (over: Record<string, unknown> = {}): PerformanceRead => ({ ok: true, data: rawReport(over) })
const flush = () => new Promise((r) => setTimeout(r, 0))

describe('usePerformance', () => {
  it('asks for the active sub-account over the last 30 days in its time zone, and holds the report', async () => {
    const read = vi.fn(async () => ok())
    const { perf } = setup(read)
    await perf.load()
    expect(read).toHaveBeenCalledWith({ subAccountId: 'S1', from: '2026-02-09', to: null, timeZone: 'Europe/Paris' })
    expect(perf.report.value?.summary.returnPct).toBe(2.84)
    expect(perf.loading.value).toBe(false)
    expect(perf.error.value).toBeNull()
  })

  it('shows the answer of the latest request only, whatever order the answers arrive in', async () => {
    const { read, calls } = pendingReads()
    const { perf } = setup(read)
    void perf.load()
    void perf.choosePeriod('7d')
    calls[1]!.answer(ok({ sub_account_id: 'S1', to: '2026-03-10', summary: { ...rawReport().summary, return_pct: 7 } }))
    await flush()
    calls[0]!.answer(ok())
    await flush()
    expect(perf.report.value?.summary.returnPct).toBe(7)
    expect(calls[1]!.query.from).toBe('2026-03-04')
  })

  it("follows the terminal's active sub-account until one is picked, and drops another account's figures at once", async () => {
    const { read, calls } = pendingReads()
    const { perf, active } = setup(read)
    void perf.load()
    calls[0]!.answer(ok())
    await flush()
    active.value = 'S2'
    await nextTick()
    expect(calls[1]!.query.subAccountId).toBe('S2')
    expect(perf.report.value).toBeNull()
    expect(perf.loading.value).toBe(true)
    void perf.chooseSubAccount('S3')
    active.value = 'S4'
    await nextTick()
    expect(calls.map((c) => c.query.subAccountId)).toEqual(['S1', 'S2', 'S3'])
  })

  it.each([
    ['an unknown or foreign sub-account', { ok: false, code: 'P0002', message: 'sub-account not found' }, { type: 'notFound' }],
    ['a failure', { ok: false, code: null, message: 'Failed to fetch' }, { type: 'failed', message: 'Failed to fetch' }],
    ['an answer that is not a report', { ok: true, data: { hello: 1 } }, { type: 'badAnswer' }],
  ] as const)('reports %s as an error value', async (_what, answer, error) => {
    const { perf } = setup(async () => answer)
    await perf.load()
    expect(perf.error.value).toEqual(error)
    expect(perf.report.value).toBeNull()
  })

  it('reads the breakdown in UTC when the broker does not know the device time zone, and says so', async () => {
    const read = vi.fn(async (q: PerformanceQuery): Promise<PerformanceRead> =>
      q.timeZone === 'UTC' ? ok({ time_zone: 'UTC' }) : { ok: false, code: '22023', message: 'unknown time zone: Mars/Olympus' })
    const { perf } = setup(read, shallowRef('S1'), 'Mars/Olympus')
    await perf.load()
    expect(read.mock.calls.map(([q]) => q.timeZone)).toEqual(['Mars/Olympus', 'UTC'])
    expect(perf.timeZone.value).toBe('UTC')
    expect(perf.report.value?.timeZone).toBe('UTC')
  })

  it('asks for a custom range only once it is a range, starting from the period shown', async () => {
    const read = vi.fn(async () => ok())
    const { perf } = setup(read)
    await perf.load()
    await perf.choosePeriod('custom')
    expect(perf.custom.value).toEqual({ from: '2026-02-27', to: '2026-03-02' })
    expect(read).toHaveBeenLastCalledWith(expect.objectContaining({ from: '2026-02-27', to: '2026-03-02' }))
    perf.setCustom('2026-03-05', '2026-03-01')
    await perf.applyCustom()
    expect(perf.error.value).toEqual({ type: 'range', problem: 'startsAfterEnd' })
    expect(read).toHaveBeenCalledTimes(2)
  })

  it('asks for nothing without a sub-account', async () => {
    const read = vi.fn(async () => ok())
    const { perf } = setup(read, shallowRef<string | null>(null))
    await perf.load()
    expect(read).not.toHaveBeenCalled()
    expect(perf.report.value).toBeNull()
  })

  it('ignores an answer that arrives after the page closed', async () => {
    const { read, calls } = pendingReads()
    const { perf, scope } = setup(read)
    void perf.load()
    scope.stop()
    calls[0]!.answer(ok())
    await flush()
    expect(perf.report.value).toBeNull()
  })
})
