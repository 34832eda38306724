import { describe, expect, it, vi } from 'vitest'
import { createServiceClient } from '../../platform/engine'
import { createTradingClient, NO_ANSWER_TEXT, type NewOrder } from '.'

interface Sent {
  url: string
  method: string
  headers: Record<string, string>
  body: string | undefined
}

/** A fake engine answering each path with a status and body; records every request. */
function engineWith(answers: Record<string, [number, string]> = {}) {
  const sent: Sent[] = []
  const fetch = vi.fn(async (url: string, init: RequestInit) => {
    sent.push({ url, method: String(init.method), headers: init.headers as Record<string, string>, body: init.body as string | undefined })
    const path = new URL(url).pathname
    const [status, text] = answers[path] ?? [200, '{}']
    return new Response(text, { status })
  })
  const engine = createServiceClient({
    baseUrl: 'http://engine.test',
    getHeaders: async () => ({ 'Content-Type': 'application/json', Authorization: 'Bearer tok' }),
    fetch: fetch as unknown as typeof globalThis.fetch,
  })
  return { engine, sent }
}

const ORDER: NewOrder = {
  subAccountId: 'sub-1', instrumentId: 'ins-1', symbol: 'EURUSD', side: 'buy', type: 'market',
  volume: 0.1, price: 1.2, stopLimitPrice: 1.3, stopLoss: null, takeProfit: 1.3, comment: '',
}

let keys = 0
const newKey = () => `key-${++keys}`

describe('trading client', () => {
  it('sends a market order with the documented body, fok, and the key in header and body', async () => {
    const { engine, sent } = engineWith()
    const client = createTradingClient({ engine }, { newKey })
    expect(await client.createOrder(ORDER)).toEqual({ ok: true })
    const [req] = sent
    expect(req!.url).toBe('http://engine.test/orders')
    expect(req!.headers['Idempotency-Key']).toMatch(/^key-/)
    expect(req!.headers.Authorization).toBe('Bearer tok')
    const body = JSON.parse(req!.body!)
    expect(Object.keys(body)).toEqual([
      'sub_account_id', 'instrument_id', 'symbol', 'side', 'order_type', 'time_in_force', 'quantity_lots',
      'price', 'stop_limit_price', 'stop_loss', 'take_profit', 'reduce_only', 'hedge', 'comment', 'idempotency_key',
    ])
    expect(body).toMatchObject({ order_type: 'market', time_in_force: 'fok', price: null, stop_limit_price: null, stop_loss: null, take_profit: 1.3, reduce_only: false, hedge: false })
    expect(body.idempotency_key).toBe(req!.headers['Idempotency-Key'])
  })

  it('hands back the position an accepted order opened, as the answer carries it', async () => {
    const position = { id: 'p1', sub_account_id: 'sub-1', symbol: 'EURUSD', side: 'buy', status: 'open', quantity_lots: 0.1, avg_entry_price: 1.2 }
    const { engine } = engineWith({ '/orders': [200, JSON.stringify({ ok: true, id: 'o1', position })] })
    const placed = await createTradingClient({ engine }, { newKey }).createOrder(ORDER)
    expect(placed).toMatchObject({ ok: true, position: { subAccountId: 'sub-1', open: true, record: { id: 'p1', avg_entry_price: 1.2 } } })
  })

  it.each<['limit' | 'stop' | 'stop_limit', number | null]>([
    ['limit', null],
    ['stop', null],
    ['stop_limit', 1.3],
  ])('sends a %s order as gtc with its prices', async (type, stopLimit) => {
    const { engine, sent } = engineWith()
    await createTradingClient({ engine }, { newKey }).createOrder({ ...ORDER, type })
    expect(JSON.parse(sent[0]!.body!)).toMatchObject({ order_type: type, time_in_force: 'gtc', price: 1.2, stop_limit_price: stopLimit })
  })

  it('draws a new key for every submission, also of the same order', async () => {
    const { engine, sent } = engineWith()
    const client = createTradingClient({ engine })
    await client.createOrder(ORDER)
    await client.createOrder(ORDER)
    expect(sent[0]!.headers['Idempotency-Key']).not.toBe(sent[1]!.headers['Idempotency-Key'])
    expect(sent[0]!.headers['Idempotency-Key']).toMatch(/^[0-9a-f-]{36}$/)
  })

  it.each<[string, (c: ReturnType<typeof createTradingClient>) => Promise<unknown>, string, unknown, boolean]>([
    ['close', (c) => c.closePosition('p1'), '/positions/p1/close', { idempotency_key: 'K' }, true],
    ['reduce', (c) => c.reducePosition('p1', 0.3), '/positions/p1/reduce', { quantity_lots: 0.3, idempotency_key: 'K' }, true],
    ['modify levels only', (c) => c.modifyPositionSlTp('p1', 1.1, null), '/positions/p1/modify', { stop_loss: 1.1, take_profit: null }, false],
    ['modify removing the trailing stop', (c) => c.modifyPositionSlTp('p1', null, null, null), '/positions/p1/modify',
      { stop_loss: null, take_profit: null, trailing_type: null, trailing_value: null }, false],
    ['modify setting a trailing stop', (c) => c.modifyPositionSlTp('p1', null, 2, { type: 'pips', value: 150 }), '/positions/p1/modify',
      { stop_loss: null, take_profit: 2, trailing_type: 'pips', trailing_value: 150 }, false],
    ['cancel', (c) => c.cancelOrder('o1'), '/orders/o1/cancel', {}, false],
    ['modify order', (c) => c.modifyOrder('o1', { price: 1.1, stopLimitPrice: null, stopLoss: 1.0, takeProfit: null }), '/orders/o1/modify',
      { price: 1.1, stop_limit_price: null, stop_loss: 1.0, take_profit: null }, false],
  ])('%s sends its exact body', async (_name, call, path, body, keyed) => {
    const { engine, sent } = engineWith()
    await call(createTradingClient({ engine }, { newKey: () => 'K' }))
    expect(new URL(sent[0]!.url).pathname).toBe(path)
    expect(JSON.parse(sent[0]!.body!)).toEqual(body)
    expect(sent[0]!.headers['Idempotency-Key']).toBe(keyed ? 'K' : undefined)
  })

  it('turns a refusal into its text and the fallback per operation', async () => {
    const { engine } = engineWith({
      '/orders': [422, '{"error":"INSUFFICIENT_MARGIN: need 120"}'],
      '/positions/p1/close': [409, '{"error":"SOMETHING_ELSE"}'],
      '/positions/p1/reduce': [500, ''],
    })
    const client = createTradingClient({ engine })
    expect(await client.createOrder(ORDER)).toEqual({ ok: false, message: 'The account does not have enough free margin for this order.' })
    expect(await client.closePosition('p1')).toEqual({ ok: false, message: 'Close failed' })
    expect(await client.reducePosition('p1', 0.1)).toEqual({ ok: false, message: 'Partial close failed' })
  })

  it('locks, modifies and unlocks a pending order from its row; a failed lock sends nothing else', async () => {
    const ok = engineWith()
    const r = await createTradingClient({ engine: ok.engine }).quickModifyOrderSlTp({ id: 'o1', price: 1.2, stop_limit_price: null }, 1.1, null)
    await Promise.resolve()
    expect(r).toEqual({ ok: true })
    expect(ok.sent.map((s) => new URL(s.url).pathname)).toEqual(['/orders/o1/lock', '/orders/o1/modify', '/orders/o1/unlock'])
    expect(JSON.parse(ok.sent[1]!.body!)).toEqual({ price: 1.2, stop_limit_price: null, stop_loss: 1.1, take_profit: null })

    const locked = engineWith({ '/orders/o1/lock': [409, '{"error":"LOCKED"}'] })
    const r2 = await createTradingClient({ engine: locked.engine }).quickModifyOrderSlTp({ id: 'o1', price: 1.2 }, 1.1, null)
    expect(r2).toEqual({ ok: false, message: 'Order is currently locked or executing' })
    expect(locked.sent).toHaveLength(1)
  })
})

describe('an engine that does not answer', () => {
  type Step = 'refused' | 'hang' | 503 | 422 | 200
  /** A fake engine that answers each request with the next step; a hang ends only when aborted. */
  function engineScript(steps: Step[]) {
    const sent: Sent[] = []
    const fetch = vi.fn((url: string, init: RequestInit) => {
      sent.push({ url, method: String(init.method), headers: init.headers as Record<string, string>, body: init.body as string | undefined })
      const step = steps[Math.min(sent.length - 1, steps.length - 1)]
      if (step === 'refused') return Promise.reject(new TypeError('Failed to fetch'))
      if (step === 'hang') {
        return new Promise<Response>((_, fail) => init.signal?.addEventListener('abort', () => fail(new DOMException('aborted', 'AbortError'))))
      }
      return Promise.resolve(new Response(step === 422 ? '{"error":"INSUFFICIENT_MARGIN"}' : '{}', { status: step }))
    })
    const engine = createServiceClient({ baseUrl: 'http://engine.test', getHeaders: async () => ({}), fetch: fetch as unknown as typeof globalThis.fetch })
    let clock = 0
    const client = createTradingClient({ engine }, {
      newKey: () => 'K1',
      timing: { timeoutMs: 50, retryForMs: 3_000, firstWaitMs: 1_000, maxWaitMs: 1_000 },
      now: () => clock,
      sleep: async (ms) => void (clock += ms),
    })
    return { client, sent }
  }

  it.each<{ name: string; steps: Step[]; requests: number; result: object }>([
    { name: 'restarting, then up: the same order is sent again and filled', steps: ['refused', 503, 200], requests: 3, result: { ok: true } },
    { name: 'silent past the time-out, then up', steps: ['hang', 200], requests: 2, result: { ok: true } },
    { name: 'down for longer than the retries', steps: ['refused'], requests: 4, result: { ok: false, uncertain: true, message: NO_ANSWER_TEXT } },
    { name: 'answering with a refusal: not sent again', steps: [422], requests: 1, result: { ok: false, message: 'The account does not have enough free margin for this order.' } },
  ])('$name', async ({ steps, requests, result }) => {
    const { client, sent } = engineScript(steps)
    expect(await client.createOrder(ORDER)).toEqual(result)
    expect(sent).toHaveLength(requests)
    expect(new Set(sent.map((s) => s.headers['Idempotency-Key']))).toEqual(new Set(['K1']))
    expect(new Set(sent.map((s) => JSON.parse(s.body!).idempotency_key))).toEqual(new Set(['K1']))
  })

  it('a close is retried with its key too; a modify without a key is not', async () => {
    const close = engineScript(['refused', 200])
    expect(await close.client.closePosition('p1')).toEqual({ ok: true })
    expect(close.sent).toHaveLength(2)
    const modify = engineScript(['refused', 200])
    expect(await modify.client.modifyPositionSlTp('p1', 1, null)).toMatchObject({ ok: false })
    expect(modify.sent).toHaveLength(1)
  })
})
