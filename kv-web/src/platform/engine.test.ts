import { describe, expect, it, vi } from 'vitest'
import { createServiceClient, getHeaders, type SessionSource } from './engine'

function sessionSource(...tokens: (string | null)[]): SessionSource {
  const queue = [...tokens]
  return {
    auth: {
      getSession: async () => {
        const token = queue.length > 1 ? queue.shift()! : queue[0]!
        return { data: { session: token === null ? null : { access_token: token } } }
      },
    },
  }
}

describe('getHeaders', () => {
  it('sends only the content type without a session', async () => {
    expect(await getHeaders(sessionSource(null))).toEqual({ 'Content-Type': 'application/json' })
  })

  it('adds the bearer token of the session', async () => {
    expect(await getHeaders(sessionSource('tok-1'))).toEqual({
      'Content-Type': 'application/json',
      Authorization: 'Bearer tok-1',
    })
  })

  it('goes out without Authorization when the session cannot be read', async () => {
    const broken: SessionSource = { auth: { getSession: () => Promise.reject(new Error('storage')) } }
    expect(await getHeaders(broken)).toEqual({ 'Content-Type': 'application/json' })
  })
})

type Call = { url: string; init: RequestInit }

function fakeFetch(respond: (call: Call) => Response | Promise<Response>) {
  const calls: Call[] = []
  const fn = vi.fn(async (url: string | URL | Request, init?: RequestInit) => {
    const call = { url: String(url), init: init ?? {} }
    calls.push(call)
    return respond(call)
  })
  return { fetch: fn as unknown as typeof globalThis.fetch, calls }
}

const ok = (body: string, status = 200) => new Response(body, { status })

describe('service requests', () => {
  it('uses a token renewed between two requests at once', async () => {
    const { fetch, calls } = fakeFetch(() => ok('{}'))
    const source = sessionSource('old', 'renewed')
    const request = createServiceClient({ baseUrl: 'https://engine.test', fetch, getHeaders: () => getHeaders(source) })
    await request('/sub-accounts/7/summary')
    await request('/sub-accounts/7/summary')
    const auth = calls.map((c) => (c.init.headers as Record<string, string>).Authorization)
    expect(auth).toEqual(['Bearer old', 'Bearer renewed'])
  })

  it('forms URL, method, JSON body and idempotency key', async () => {
    const { fetch, calls } = fakeFetch(() => ok('{"id":"o1"}', 201))
    const request = createServiceClient({ baseUrl: 'https://engine.test', fetch, getHeaders: async () => ({ 'Content-Type': 'application/json', Authorization: 'Bearer t' }) })
    const result = await request('/orders', { method: 'POST', body: { symbol: 'EURUSD', idempotency_key: 'k-1' }, idempotencyKey: 'k-1' })
    expect(result).toEqual({ ok: true, status: 201, data: { id: 'o1' } })
    expect(calls[0]!.url).toBe('https://engine.test/orders')
    expect(calls[0]!.init.method).toBe('POST')
    expect(calls[0]!.init.body).toBe('{"symbol":"EURUSD","idempotency_key":"k-1"}')
    expect(calls[0]!.init.headers).toEqual({
      'Content-Type': 'application/json',
      Authorization: 'Bearer t',
      'Idempotency-Key': 'k-1',
    })
  })

  it('encodes query values and leaves out empty ones', async () => {
    const { fetch, calls } = fakeFetch(() => ok('{"candles":[]}'))
    const request = createServiceClient({ baseUrl: 'https://engine.test', fetch, getHeaders: async () => ({}) })
    await request('/v1/market/candles', { query: { symbol: 'BRK/B & co', tf: '1h', before: undefined, limit: 500 }, authorized: false })
    expect(calls[0]!.url).toBe('https://engine.test/v1/market/candles?symbol=BRK%2FB+%26+co&tf=1h&limit=500')
  })

  it('sends market-data reads without session headers', async () => {
    const { fetch, calls } = fakeFetch(() => ok('[]'))
    const provider = vi.fn(async () => ({ Authorization: 'Bearer t' }))
    const request = createServiceClient({ baseUrl: 'https://engine.test', fetch, getHeaders: provider })
    await request('/v1/market/quotes', { authorized: false })
    expect(provider).not.toHaveBeenCalled()
    expect(calls[0]!.init.headers).toEqual({})
  })

  it('can leave out the content type of a bare DELETE', async () => {
    const { fetch, calls } = fakeFetch(() => new Response(null, { status: 204 }))
    const request = createServiceClient({ baseUrl: 'https://engine.test', fetch, getHeaders: async () => ({ 'Content-Type': 'application/json', Authorization: 'Bearer t' }) })
    const result = await request('/price-alerts/a1', { method: 'DELETE', contentType: false })
    expect(calls[0]!.init.headers).toEqual({ Authorization: 'Bearer t' })
    expect(result).toEqual({ ok: true, status: 204, data: null })
  })

  it.each([
    ['an unreadable 2xx body still counts as done', ok('<html>', 200), { ok: true, status: 200, data: null }],
    ['a refusal keeps status, text and JSON', ok('{"error":"ORDER_NOT_FOUND"}', 404), {
      ok: false, failure: { type: 'http', status: 404, text: '{"error":"ORDER_NOT_FOUND"}', json: { error: 'ORDER_NOT_FOUND' } },
    }],
    ['a refusal that is not JSON', ok('Bad gateway', 502), {
      ok: false, failure: { type: 'http', status: 502, text: 'Bad gateway', json: undefined },
    }],
  ])('%s', async (_name, response, expected) => {
    const { fetch } = fakeFetch(() => response)
    const request = createServiceClient({ baseUrl: 'https://engine.test', fetch, getHeaders: async () => ({}) })
    expect(await request('/x')).toEqual(expected)
  })

  it('reports a request without answer as a network failure, once, without retry', async () => {
    const { fetch, calls } = fakeFetch(() => Promise.reject(new TypeError('Failed to fetch')))
    const request = createServiceClient({ baseUrl: 'https://engine.test', fetch, getHeaders: async () => ({}) })
    expect(await request('/orders', { method: 'POST', body: {} })).toEqual({
      ok: false, failure: { type: 'network', message: 'Failed to fetch' },
    })
    expect(calls).toHaveLength(1)
  })

  it('reports a cancelled read as aborted', async () => {
    const controller = new AbortController()
    const { fetch } = fakeFetch(() => {
      controller.abort()
      return Promise.reject(new DOMException('The operation was aborted.', 'AbortError'))
    })
    const request = createServiceClient({ baseUrl: 'https://engine.test', fetch, getHeaders: async () => ({}) })
    expect(await request('/v1/market/candles', { signal: controller.signal })).toEqual({ ok: false, failure: { type: 'aborted' } })
  })

  it('fails as a value when the service address is not set', async () => {
    const { fetch, calls } = fakeFetch(() => ok('{}'))
    const request = createServiceClient({ baseUrl: '', fetch, getHeaders: async () => ({}) })
    const result = await request('/orders')
    expect(result.ok).toBe(false)
    expect(calls).toHaveLength(0)
  })
})
