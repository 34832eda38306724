import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { effectScope, nextTick, shallowRef } from 'vue'
import type { ServiceRequest, ServiceRequestOptions } from '../../platform/engine'
import type { ToastInput } from '../../session/toasts'
import { useSocial } from '../social'
import type { CopyStrategy } from './rules'

type Reply = { status: number; body: unknown }
type Route = (path: string, req: ServiceRequestOptions) => Reply | undefined

const t = (key: string, values?: Record<string, unknown>) => (values ? `${key} ${JSON.stringify(values)}` : key)
const strategy: CopyStrategy = {
  sub_account_id: 'prov', login_number: 5001, description: 'Trend', performance_fee: 10, max_followers: null, min_equity: null,
  currency: 'USD', copiers_count: 1, win_rate_pct: 50, total_trades: 10, return_percentage: 5, max_drawdown: 3, profit: 100, balance: 10_000,
}
const relationship = (status: string) => ({
  id: 'rel-1', status, allocation_pct: 0.25, copy_mode: 'copy_existing_trades', risk_multiplier: 1, max_drawdown_pct: 20,
  copy_sl_tp: true, is_enabled: status !== 'paused', paused_at: null,
})

function setup(route: Route, left = shallowRef<string | null>('leaders')) {
  const calls: { method: string; path: string; body: unknown }[] = []
  const engine: ServiceRequest = async (path, req = {}) => {
    calls.push({ method: req.method ?? 'GET', path, body: req.body })
    const reply = route(path, req) ?? { status: 200, body: {} }
    if (reply.status < 300) return { ok: true, status: reply.status, data: reply.body as never }
    const text = typeof reply.body === 'string' ? reply.body : JSON.stringify(reply.body)
    return { ok: false, failure: { type: 'http', status: reply.status, text, json: typeof reply.body === 'string' ? undefined : reply.body } }
  }
  const toasts: ToastInput[] = []
  const dismissed: string[] = []
  const active = shallowRef<{ id: string; login_number: number; account_type: string; is_copy_provider: boolean } | null>({ id: 'fol', login_number: 1001, account_type: 'real', is_copy_provider: false })
  const scope = effectScope()
  const social = scope.run(() => useSocial({
    engine,
    userId: () => 'me',
    activeSub: () => active.value,
    balanceOf: () => 5000,
    summary: () => null,
    masterKycStatus: () => 'approved',
    reloadSubAccounts: async () => undefined,
    leftPanel: () => left.value,
    symbolOf: () => 'EURUSD',
    toast: (input) => (toasts.push(input), 'id'),
    dismissToast: (id) => void dismissed.push(id),
    setPendingCount: () => undefined,
    readRanking: async () => [],
    t,
  }))!
  return { social, calls, toasts, dismissed, active, left, stop: () => scope.stop() }
}

const flush = async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve()
  await nextTick()
}

describe('copy trading', () => {
  beforeEach(() => vi.useFakeTimers())
  afterEach(() => vi.useRealTimers())

  it('saving a paused copy asks the engine to create it, and says so when it was revived', async () => {
    const s = setup((path, req) => {
      if (path === '/copy/relationships/lookup') return { status: 200, body: { relationship: relationship('paused') } }
      if (path === '/copy/relationships' && req.method === 'POST') return { status: 201, body: { mode: 'reused', relationship: relationship('active') } }
    })
    s.social.copy.openDialog(strategy)
    await flush()
    expect(s.social.copy.form.value.allocation).toBe('25')
    await s.social.copy.submit()
    const create = s.calls.find((c) => c.path === '/copy/relationships')
    expect(create?.body).toMatchObject({ provider_sub_account_id: 'prov', follower_sub_account_id: 'fol', allocation_pct: 0.25, max_drawdown_pct: 20 })
    expect(s.calls.some((c) => c.method === 'PATCH')).toBe(false)
    expect(s.toasts.at(-1)).toMatchObject({ title: 'tr.toast.copyReactivated', key: 'copy:start:reused:prov:fol', category: 'copy' })
    expect(s.social.copy.open.value).toBe(false)
    expect(s.social.overview.lists.value.copying_cards[0]).toMatchObject({ relationship_id: 'rel-1', provider_sub_account_id: 'prov' })
    s.stop()
  })

  it('an active copy is updated in place; a refusal stays in the dialog with its text and an error toast', async () => {
    const s = setup((path, req) => {
      if (path === '/copy/relationships/lookup') return { status: 200, body: { relationship: relationship('active') } }
      if (req.method === 'PATCH') return { status: 422, body: { error: ' allocation_pct_sum_exceeds_1_for_follower' } }
    })
    s.social.copy.openDialog(strategy)
    await flush()
    s.social.copy.setForm({ allocation: '80' })
    await s.social.copy.submit()
    expect(s.calls.find((c) => c.method === 'PATCH')).toMatchObject({ path: '/copy/relationships/rel-1', body: { allocation_pct: 0.8 } })
    expect(s.social.copy.error.value).toBe('tr.copyErr.ALLOCATION_PCT_SUM_EXCEEDS_1_FOR_FOLLOWER')
    expect(s.toasts.at(-1)).toMatchObject({ kind: 'error', title: 'tr.copy.updateFailed' })
    expect(s.social.copy.open.value).toBe(true)
    s.stop()
  })

  it('a new copy needs the risk acknowledgement; invalid input is never sent', async () => {
    const s = setup(() => undefined)
    s.social.copy.openDialog(strategy)
    await flush()
    expect(s.social.copy.isNew.value).toBe(true)
    expect(s.social.copy.canSubmit.value).toBe(false)
    s.social.copy.setRiskAck(true)
    expect(s.social.copy.canSubmit.value).toBe(true)
    s.social.copy.setForm({ maxDrawdown: '0.5' })
    await s.social.copy.submit()
    expect(s.social.copy.error.value).toBe('tr.err.maxDrawdownRange')
    expect(s.calls.some((c) => c.path === '/copy/relationships')).toBe(false)
    s.stop()
  })

  it('stopping with positions left open warns how many', async () => {
    const s = setup((path) => {
      if (path === '/copy/relationships/lookup') return { status: 200, body: { relationship: relationship('active') } }
      if (path.endsWith('/stop')) return { status: 200, body: { failed_positions: 2 } }
    })
    s.social.copy.openDialog(strategy)
    await flush()
    s.social.copy.setCloseOnStop(true)
    await s.social.copy.stop()
    expect(s.calls.find((c) => c.path.endsWith('/stop'))?.body).toEqual({ close_open_positions: true })
    expect(s.toasts.at(-1)).toMatchObject({ kind: 'warning', title: 'tr.toast.copyStoppedWarnings', action: 'social.copy.failedPositions {"n":2}', key: 'copy:stop:rel-1:fol' })
    expect(s.social.copy.open.value).toBe(false)
    s.stop()
  })

  it('switching the active sub-account while the dialog is open looks the copy up for the new follower', async () => {
    const s = setup(() => undefined)
    s.social.copy.openDialog(strategy)
    await flush()
    s.active.value = { id: 'fol-2', login_number: 1002, account_type: 'real', is_copy_provider: false }
    await flush()
    const lookups = s.calls.filter((c) => c.path === '/copy/relationships/lookup')
    expect(lookups.length).toBeGreaterThanOrEqual(2)
    s.stop()
  })

  it('announces a pending disconnect once and withdraws its toast when it is no longer pending', async () => {
    let pending = [{ relationship_id: 'r9', provider_name: 'Ana', provider_sub_account_id: 'p9', disconnect_grace_until: null }]
    const s = setup((path) => (path === '/social/overview' ? { status: 200, body: { pending_disconnects: pending } } : undefined))
    await s.social.overview.reload()
    await s.social.overview.reload()
    expect(s.toasts.filter((x) => x.id === 'disc:r9')).toHaveLength(1)
    pending = []
    await s.social.overview.reload()
    expect(s.dismissed).toContain('disc:r9')
    s.stop()
  })

  it('a refused disconnect decision raises a persistent error and keeps the pending entry', async () => {
    const s = setup((path) => (path.endsWith('/disconnect-decision') ? { status: 409, body: 'not pending' } : undefined))
    await s.social.copy.decide('r9', 'close')
    expect(s.toasts.at(-1)).toMatchObject({ kind: 'error', persistent: true, title: 'tr.copy.resolveFailed', action: 'tr.common.close' })
    expect(s.dismissed).not.toContain('disc:r9')
    s.stop()
  })

  it('a burst of copier changes reloads the provider figures once', async () => {
    const s = setup(() => undefined)
    s.active.value = { id: 'fol', login_number: 1001, account_type: 'real', is_copy_provider: true }
    await flush()
    const before = s.calls.filter((c) => c.path.endsWith('/copy-provider-stats')).length
    s.social.copy.onFollowersChanged()
    s.social.copy.onFollowersChanged()
    s.social.copy.onFollowersChanged()
    await vi.advanceTimersByTimeAsync(300)
    expect(s.calls.filter((c) => c.path.endsWith('/copy-provider-stats')).length - before).toBe(1)
    s.stop()
  })

  it('a profile opened from another panel stays open once the copy panel shows; leaving the panel closes it', async () => {
    const s = setup(() => undefined, shallowRef<string | null>('social'))
    s.social.openProfile({ userId: 'leader-1', name: 'Ana' }, () => void (s.left.value = 'leaders'))
    await flush()
    expect(s.social.leaders.shown.value?.userId).toBe('leader-1')
    expect(s.calls.some((c) => c.path === '/leaders/leader-1/profile')).toBe(true)
    s.left.value = 'tradingForm'
    await flush()
    expect(s.social.leaders.shown.value).toBeNull()
    s.stop()
  })
})
