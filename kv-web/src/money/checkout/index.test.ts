import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { effectScope } from 'vue'
import { countdownLabel, useCheckout } from '.'

const ASSETS = { assets: [{ assetCode: 'btc', name: 'Bitcoin', networks: [{ blockchainCode: 'btc', name: 'Bitcoin' }] }, { assetCode: 'usdt', name: 'Tether', isStable: true, networks: [{ blockchainCode: 'trn', name: 'Tron' }] }] }
const T0 = Date.parse('2026-01-01T12:00:00Z')
const record = (over = {}) => ({ ok: true, intentId: 'I1', paymentId: 'P1', assetCode: 'usdt', blockchainCode: 'trn', blockchainName: 'Tron', recipientAddress: 'TADDR', cryptoAmountFormatted: '25.00', status: 'new', expiresAt: new Date(T0 + 60_000).toISOString(), ...over })

type Answer = { ok: true; status: number; data: unknown } | { ok: false; failure: unknown }
function setup(route: (path: string, opts?: { method?: string; idempotencyKey?: string }) => Answer) {
  const engine = vi.fn(async (path: string, opts?: { method?: string; idempotencyKey?: string }) => route(path, opts))
  const toasts: unknown[] = []
  let keys = 0
  const scope = effectScope()
  const c = scope.run(() =>
    useCheckout(
      {
        engine: engine as never,
        toast: (x) => void toasts.push(x),
        t: (k) => k,
        reloadBalances: async () => undefined,
        reloadLedger: async () => undefined,
        labelOf: () => 'master_account 900',
        renderQr: async (text) => `<svg>${text}</svg>`,
        copyText: async () => undefined,
      },
      { newKey: () => `K${++keys}` },
    ),
  )!
  return { c, engine, toasts, scope }
}
const ok = (data: unknown): Answer => ({ ok: true, status: 200, data })
const flush = () => vi.advanceTimersByTimeAsync(0)

beforeEach(() => {
  vi.useFakeTimers()
  vi.setSystemTime(T0)
})
afterEach(() => vi.useRealTimers())

describe('crypto checkout', () => {
  it.each([[545, '9:05'], [0, '0:00'], [-3, '0:00'], [60, '1:00']])('countdown label of %i s is %s', (s, label) => expect(countdownLabel(s)).toBe(label))

  it('preselects the first stable asset and reuses its key after a failed creation, a new one after change asset', async () => {
    let fail = true
    const { c, engine } = setup((path) => {
      if (path.endsWith('/assets')) return ok(ASSETS)
      if (path.endsWith('/checkout')) return fail ? { ok: false, failure: { type: 'http', status: 502, text: '', json: { detail: 'provider down' } } } : ok(record())
      return ok({})
    })
    c.open(25, null, 'master_account 900')
    await flush()
    expect([c.asset.value, c.network.value]).toEqual(['usdt', 'trn'])
    await c.generate()
    expect(c.error.value).toBe('provider down')
    await c.generate()
    fail = false
    await c.generate()
    const keys = engine.mock.calls.filter(([p]) => p.endsWith('/checkout')).map(([, o]) => o?.idempotencyKey)
    expect(keys).toEqual(['K1', 'K1', 'K1'])
    expect(c.step.value).toBe(2)
    await flush()
    expect(c.qr.value).toBe('<svg>TADDR</svg>')
    c.changeAsset()
    await c.generate()
    expect(engine.mock.calls.filter(([p]) => p.endsWith('/checkout')).at(-1)?.[1]?.idempotencyKey).toBe('K2')
  })

  it('keeps polling while minimised, then confirms once and resets without showing the last step', async () => {
    let status = 'new'
    const { c, engine, toasts } = setup((path) => {
      if (path.endsWith('/assets')) return ok(ASSETS)
      if (path.endsWith('/checkout')) return ok(record())
      if (path.includes('/status')) return ok({ status })
      if (path.endsWith('/reconcile-now')) return ok({ reapplied: 1 })
      return ok({})
    })
    c.open(25, null, 'master_account 900')
    await flush()
    await c.generate()
    c.close()
    expect(c.modalOpen.value).toBe(false)
    expect(c.active.value).toBe(true)
    expect(c.pendingCount.value).toBe(1)
    await vi.advanceTimersByTimeAsync(5000)
    status = 'pending'
    await vi.advanceTimersByTimeAsync(5000)
    expect(c.status.value).toBe('pending')
    status = 'success'
    await vi.advanceTimersByTimeAsync(5000)
    expect(toasts).toHaveLength(1)
    expect(c.checkout.value).toBeNull()
    const polls = engine.mock.calls.filter(([p]) => p.includes('/status')).length
    await vi.advanceTimersByTimeAsync(20_000)
    expect(engine.mock.calls.filter(([p]) => p.includes('/status')).length).toBe(polls)
  })

  it('expires on screen, keeps polling, and a late pending brings it back', async () => {
    let status = 'new'
    const { c } = setup((path) => {
      if (path.endsWith('/assets')) return ok(ASSETS)
      if (path.endsWith('/checkout')) return ok(record())
      if (path.includes('/status')) return ok({ status })
      return ok({})
    })
    c.open(25, null, 'x')
    await flush()
    await c.generate()
    await vi.advanceTimersByTimeAsync(61_000)
    expect(c.status.value).toBe('expired')
    expect(c.step.value).toBe(2)
    status = 'pending'
    await vi.advanceTimersByTimeAsync(5000)
    expect(c.status.value).toBe('pending')
    expect(c.active.value).toBe(true)
  })

  it('restores the first pending intent hidden, and reopening fetches the address', async () => {
    const { c } = setup((path) => {
      if (path.endsWith('/pending-intents')) return ok({ intents: [{ intentId: 'I1', paymentId: 'P1', assetCode: 'usdt', blockchainCode: 'trn', amountUsd: 25, expiresAt: new Date(T0 + 600_000).toISOString(), targetSubAccountId: null }] })
      if (path.endsWith('/reconcile-now')) return ok({ reapplied: 0 })
      if (path.endsWith('/assets')) return ok(ASSETS)
      if (path.includes('/status')) return ok({ status: 'new', recipientAddress: 'TADDR' })
      return ok({})
    })
    await c.restore()
    expect(c.modalOpen.value).toBe(false)
    expect(c.active.value).toBe(true)
    expect(c.label.value).toBe('master_account 900')
    await c.reopen()
    expect(c.checkout.value).toMatchObject({ recipientAddress: 'TADDR', blockchainName: 'Tron', assetName: 'Tether' })
    expect(c.qr.value).toBe('<svg>TADDR</svg>')
  })

  it('an intent restored after its window resets at the first tick', async () => {
    const { c } = setup((path) => {
      if (path.endsWith('/pending-intents')) return ok({ intents: [{ intentId: 'I1', paymentId: 'P1', assetCode: 'usdt', amountUsd: 5, expiresAt: new Date(T0 - 1000).toISOString() }] })
      return ok({ reapplied: 0 })
    })
    await c.restore()
    expect(c.checkout.value).toBeNull()
  })
})
