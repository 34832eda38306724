import { describe, expect, it, vi } from 'vitest'
import { effectScope, shallowRef } from 'vue'
import { chatTitle, storeChat } from './chats'
import { createAssistantClient, type AssistantClient, type Recommendation } from './client'
import { useAssistant } from './index'

const t = (key: string, values?: Record<string, unknown>) => (values ? `${key} ${JSON.stringify(values)}` : key)

function rec(id: string, over: Partial<Recommendation> = {}): Recommendation {
  return { id, symbol: 'XAUUSD', direction: 'buy', suggestedLots: 0.1, suggestedSl: 4190, suggestedTp: 4250, rationale: 'r', confidence: 0.76, status: 'pending', ...over }
}

function setup(client: Partial<AssistantClient> = {}, sub: string | null = 'sub-1') {
  const full: AssistantClient = {
    recommend: vi.fn(async () => ({ ok: true as const, value: { runId: 'run', answer: 'Buy gold', recommendationIds: ['a', 'b'] } })),
    decide: vi.fn(async () => ({ ok: true as const, value: undefined })),
    fetchRecommendationsByIds: vi.fn(async (ids: readonly string[]) => ({ ok: true as const, value: ids.map((id) => rec(id)) })),
    ...client,
  }
  const fillTicket = vi.fn()
  let n = 0
  const scope = effectScope()
  const a = scope.run(() =>
    useAssistant(
      { client: full, activeSubAccountId: shallowRef(sub), fillTicket, t },
      { now: () => 1000, newId: () => `id-${++n}`, previews: { create: () => 'blob:x', release: vi.fn() } },
    ),
  )!
  return { a, client: full, fillTicket, scope }
}

describe('asking the assistant', () => {
  it('shows the answer with a card per recommendation and stores the chat', async () => {
    const { a, client } = setup()
    a.setInput('  Should I buy gold?  ')
    await a.send()
    expect(client.recommend).toHaveBeenCalledWith('sub-1', 'Should I buy gold?')
    expect(a.messages.value.map((m) => m.role)).toEqual(['user', 'ai'])
    expect(a.messages.value[1]!.recommendations!.map((c) => [c.recommendation.id, c.status])).toEqual([['a', 'pending'], ['b', 'pending']])
    expect(a.chats.value).toHaveLength(1)
    expect(a.chats.value[0]!.title).toBe('Should I buy gold?')
    expect(a.currentChatId.value).toBe(a.chats.value[0]!.id)
    expect(a.waiting.value).toBe(false)
    expect(a.input.value).toBe('')
  })

  it('without an active sub-account answers so and sends nothing', async () => {
    const { a, client } = setup({}, null)
    a.setInput('gold?')
    await a.send()
    expect(client.recommend).not.toHaveBeenCalled()
    expect(a.messages.value[1]!.content).toBe('tr.ai.selectSubAccount')
  })

  it.each([
    ['the agent refuses', { recommend: async () => ({ ok: false as const, message: 'Agent error (502)' }) }, 'Agent error (502)'],
    ['the recommendations cannot be read', { fetchRecommendationsByIds: async () => ({ ok: false as const, message: 'permission denied' }) }, 'permission denied'],
  ])('shows a failure in the chat when %s', async (_name, client, msg) => {
    const { a } = setup(client)
    a.setInput('gold?')
    await a.send()
    const last = a.messages.value.at(-1)!
    expect(last.error).toBe(true)
    expect(last.content).toBe(`tr.ai.responseFailed ${JSON.stringify({ msg })}`)
    expect(last.recommendations).toBeUndefined()
    expect(a.canSend.value).toBe(false) // the input is empty again, but free
    a.setInput('again')
    expect(a.canSend.value).toBe(true)
  })

  it('sends an image alone with an empty prompt and shows "(attachment)"', async () => {
    const { a, client } = setup({ recommend: vi.fn(async () => ({ ok: true as const, value: { runId: '', answer: '', recommendationIds: [] } })) })
    a.addFiles([new File(['x'], 'chart.png', { type: 'image/png' }), new File(['x'], 'run.exe', { type: 'application/octet-stream' })])
    expect(a.attachments.value.map((x) => x.name)).toEqual(['chart.png'])
    await a.send()
    expect(client.recommend).toHaveBeenCalledWith('sub-1', '')
    expect(a.messages.value[0]!.content).toBe('help.ai.attachmentOnly')
    expect(a.messages.value[0]!.attachments!.map((x) => x.name)).toEqual(['chart.png'])
    expect(a.messages.value[1]!.content).toBe('tr.ai.noResponse')
    expect(a.attachments.value).toEqual([])
  })
})

describe('deciding on a card', () => {
  it('accepting records the decision, then fills the ticket', async () => {
    const { a, client, fillTicket } = setup()
    a.setInput('gold?')
    await a.send()
    await a.accept('a')
    expect(client.decide).toHaveBeenCalledWith('a', 'accepted')
    expect(fillTicket).toHaveBeenCalledWith(rec('a'))
    expect(a.messages.value[1]!.recommendations!.map((c) => c.status)).toEqual(['accepted', 'pending'])
    await a.accept('a') // decided cards take no second decision
    expect(client.decide).toHaveBeenCalledTimes(1)
  })

  it('an EXPIRED refusal marks the card expired and says why; the ticket is left alone', async () => {
    const { a, fillTicket } = setup({ decide: async () => ({ ok: false as const, message: 'RECOMMENDATION_EXPIRED: the recommendation has expired' }) })
    a.setInput('gold?')
    await a.send()
    await a.accept('b')
    expect(fillTicket).not.toHaveBeenCalled()
    expect(a.messages.value[1]!.recommendations!.map((c) => c.status)).toEqual(['pending', 'expired'])
    expect(a.messages.value.at(-1)!.content).toContain('tr.ai.acceptFailed')
  })

  it('a failed dismissal keeps the card pending', async () => {
    const { a } = setup({ decide: async () => ({ ok: false as const, message: 'Decision failed (503)' }) })
    a.setInput('gold?')
    await a.send()
    await a.dismiss('a')
    expect(a.messages.value[1]!.recommendations![0]!.status).toBe('pending')
    expect(a.messages.value.at(-1)!.content).toBe(`tr.ai.dismissFailed ${JSON.stringify({ msg: 'Decision failed (503)' })}`)
  })
})

describe('chat history', () => {
  it('new chat stores the current one; opening and deleting work on the list', async () => {
    const { a } = setup()
    a.setInput('first question')
    await a.send()
    const first = a.currentChatId.value!
    a.newChat()
    expect(a.messages.value).toEqual([])
    expect(a.currentChatId.value).toBeNull()
    a.setInput('second question')
    await a.send()
    expect(a.chats.value.map((c) => c.title)).toEqual(['second question', 'first question'])
    a.openChat(first)
    expect(a.messages.value[0]!.content).toBe('first question')
    a.deleteChat(first)
    expect(a.messages.value).toEqual([])
    expect(a.chats.value.map((c) => c.title)).toEqual(['second question'])
  })

  it('titles collapse white space and cut long questions at 30 characters', () => {
    expect(chatTitle([{ role: 'user', content: 'What   do you\nthink of gold and silver this week?' }])).toBe('What do you think of gold and ...')
    expect(chatTitle([{ role: 'ai', content: 'hi' }])).toBeNull()
    const h = storeChat({ chats: [], currentId: null }, [{ role: 'ai', content: 'x' }], 'New chat', 5, () => 'c1')
    expect(h.chats[0]).toMatchObject({ id: 'c1', title: 'New chat', createdAt: 5 })
    expect(storeChat(h, [], 'New chat', 6, () => 'c2')).toBe(h)
  })
})

describe('the agent client', () => {
  const agent = (result: unknown) => vi.fn(async () => result) as never
  const source = { readByIds: vi.fn(async () => ({ data: [{ id: 7, symbol: 'EURUSD', direction: 'sell', suggested_lots: '0.5', suggested_sl: null, confidence: '0.8', rationale: 'x', status: 'pending' }, { id: 'bad' }], error: null })) }

  it('reads answers leniently and failures in the order error, message, status', async () => {
    const ok = createAssistantClient(agent({ ok: true, status: 200, data: { runId: 5, answer: 3, recommendationIds: ['a', 1, null, 'b'] } }), source)
    expect(await ok.recommend('s', 'p')).toEqual({ ok: true, value: { runId: '5', answer: '', recommendationIds: ['a', 'b'] } })
    const cases: [unknown, string, string][] = [
      [{ error: 'SUB_ACCOUNT_NOT_FOUND: no' }, 'SUB_ACCOUNT_NOT_FOUND: no', 'SUB_ACCOUNT_NOT_FOUND: no'],
      [{ message: 'busy' }, 'busy', 'Decision failed (503)'],
      [undefined, 'Agent error (503)', 'Decision failed (503)'],
    ]
    for (const [json, recommendText, decideText] of cases) {
      const c = createAssistantClient(agent({ ok: false, failure: { type: 'http', status: 503, text: '', json } }), source)
      expect(await c.recommend('s', 'p')).toEqual({ ok: false, message: recommendText })
      expect(await c.decide('r', 'accepted')).toEqual({ ok: false, message: decideText })
    }
  })

  it('reads recommendation rows, numbers given as text included, and skips none for an empty list', async () => {
    const c = createAssistantClient(agent({}), source)
    expect(await c.fetchRecommendationsByIds([])).toEqual({ ok: true, value: [] })
    expect(source.readByIds).not.toHaveBeenCalled()
    const r = await c.fetchRecommendationsByIds(['7'])
    expect(r).toEqual({ ok: true, value: [{ id: '7', symbol: 'EURUSD', direction: 'sell', suggestedLots: 0.5, suggestedSl: null, suggestedTp: null, rationale: 'x', confidence: 0.8, status: 'pending' }] })
  })
})
