import { describe, expect, it, vi } from 'vitest'
import type { ToastInput } from '../../session/toasts'
import { useDemoRefill } from '.'

const t = (key: string, v?: Record<string, unknown>) => (v ? `${key}:${JSON.stringify(v)}` : key)

function setup(answer: unknown) {
  const toasts: ToastInput[] = []
  const reload = vi.fn()
  let release!: () => void
  const gate = new Promise<void>((r) => (release = r))
  const engine = vi.fn(async () => {
    await gate
    return answer as never
  })
  const refill = useDemoRefill({ engine, toast: (x) => void toasts.push(x), reloadBalances: reload, t })
  return { refill, toasts, reload, engine, release }
}

describe('demo refill', () => {
  it.each([
    [{ type: 'http', status: 429, text: '', json: { retryAfter: 61 } }, 'tr.x.tryAgainIn:{"min":2}'],
    [{ type: 'http', status: 400, text: '', json: { error: 'too_many_requests', retryAfter: 3600 } }, 'tr.x.tryAgainIn:{"min":60}'],
    [{ type: 'http', status: 429, text: '', json: undefined }, 'tr.x.tryAgainLater'],
  ])('a rate-limited answer says when to try again %#', async (failure, action) => {
    const { refill, toasts, release } = setup({ ok: false, failure })
    const done = refill.refill('D1')
    release()
    await done
    expect(toasts).toEqual([{ key: 'demo:refill:rate-limit', category: 'system', kind: 'error', tone: 'neutral', title: 'tr.toast.refillLimitReached', action }])
  })

  it('sends one refill at a time and reloads the balances after a success', async () => {
    const { refill, toasts, reload, engine, release } = setup({ ok: true, status: 200, data: { new_balance: 10000 } })
    const first = refill.refill('D1')
    void refill.refill('D2')
    expect(refill.inFlight.value).toBe('D1')
    release()
    await first
    expect(engine).toHaveBeenCalledTimes(1)
    expect(engine).toHaveBeenCalledWith('/sub-accounts/D1/demo-refill', { method: 'POST', body: {} })
    expect(reload).toHaveBeenCalled()
    expect(toasts[0]).toMatchObject({ kind: 'success', title: 'tr.toast.demoReset', action: 'accounts.balanceRestoredTo:{"amount":"10,000.00"}' })
    expect(refill.inFlight.value).toBeNull()
  })

  it.each([
    [{ type: 'http', status: 500, text: '{"error":"boom"}', json: { error: 'boom' } }, 'boom'],
    [{ type: 'network', message: 'offline' }, 'tr.toast.connectionError'],
  ])('other failures raise the refill-failed toast %#', async (failure, message) => {
    const { refill, toasts, release } = setup({ ok: false, failure })
    const done = refill.refill('D1')
    release()
    await done
    expect(toasts[0]).toMatchObject({ kind: 'error', title: 'tr.toast.refillFailed', message })
    expect(refill.inFlight.value).toBeNull()
  })
})
