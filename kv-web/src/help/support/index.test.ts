import { describe, expect, it, vi } from 'vitest'
import { effectScope } from 'vue'
import { useSupport, type PendingAttachment } from './index'
import type { LiveHandlers, SupportPort } from './port'
import { attachmentPath, formatSize, separatorIndexes, type SupportMessage } from './rules'

const msg = (id: string, over: Partial<SupportMessage> = {}): SupportMessage => ({
  id,
  conversation_id: 'c1',
  sender_type: 'user',
  sender_id: 'u1',
  sender_name: 'me@x.test',
  content: id,
  attachments: [],
  is_internal: false,
  created_at: '2026-03-02T10:00:00Z',
  ...over,
})

function fakePort(over: Partial<SupportPort> = {}) {
  let live: LiveHandlers | null = null
  const port: SupportPort = {
    findOpen: vi.fn(async () => ({ ok: true as const, value: { id: 'c1', unread_user: 2, unread_admin: 1 } })),
    open: vi.fn(async () => ({ ok: true as const, value: 'new' })),
    messages: vi.fn(async () => ({ ok: true as const, value: [] as SupportMessage[] })),
    send: vi.fn(async (m) => ({ ok: true as const, value: msg('sent', { content: m.content, attachments: m.attachments as never }) })),
    upload: vi.fn(async () => ({ ok: true as const, value: undefined })),
    sign: vi.fn(async (paths: readonly string[]) => ({ ok: true as const, value: new Map(paths.map((p) => [p, `signed:${p}`])) })),
    markRead: vi.fn(async () => {}),
    live: vi.fn((_id, h) => {
      live = h
      return () => (live = null)
    }),
    liveCounters: vi.fn(() => () => {}),
    ...over,
  }
  return { port, feed: () => live }
}

function chat(port: SupportPort) {
  const scope = effectScope()
  const support = scope.run(() =>
    useSupport({ port, userId: () => 'u1', masterAccountId: () => 'm1', email: () => 'me@x.test' }, { newId: () => 'id' }),
  )!
  return support
}

const pending = (name: string, file: Blob | null = new Blob(['x'])): PendingAttachment => ({ id: `a-${name}`, name, type: 'text/plain', size: 1, file })

describe('support chat', () => {
  it('opens a new conversation when the user has no open one (a closed one is never reused)', async () => {
    const { port } = fakePort({ findOpen: vi.fn(async () => ({ ok: true as const, value: null })) })
    const s = chat(port)
    await s.init()
    expect(port.open).toHaveBeenCalledWith('u1', 'm1')
    expect(s.conversationId.value).toBe('new')
    expect(s.unreadCount.value).toBe(0)
  })

  it('loads oldest first without internal notes, signs each path once, subscribes and marks read', async () => {
    const shot = { id: 'a', name: 'a.png', type: 'image/png', size: 3, path: 'support/c1/a.png', url: '' }
    const { port } = fakePort({
      messages: vi.fn(async () => ({
        ok: true as const,
        value: [msg('1', { attachments: [shot] }), msg('note', { sender_type: 'admin', is_internal: true }), msg('2', { attachments: [shot] })],
      })),
    })
    const s = chat(port)
    await s.init()
    expect(s.messages.value.map((m) => m.id)).toEqual(['1', '2'])
    expect(port.sign).toHaveBeenCalledWith(['support/c1/a.png'])
    expect(s.messages.value[1]!.attachments[0]!.url).toBe('signed:support/c1/a.png')
    expect(port.live).toHaveBeenCalledOnce()
    expect(port.markRead).toHaveBeenCalledWith('c1')
    expect(s.unreadCount.value).toBe(0)
    expect(s.unreadAdmin.value).toBe(1)
  })

  it('keeps what it shows when loading fails', async () => {
    const { port } = fakePort()
    const s = chat(port)
    await s.init()
    await s.sendMessage('hello')
    vi.spyOn(console, 'error').mockImplementation(() => {})
    port.messages = vi.fn(async () => ({ ok: false as const, error: new Error('down') }))
    await s.loadMessages()
    expect(s.messages.value.map((m) => m.id)).toEqual(['sent'])
    expect(s.loadFailed.value).toBe(true)
  })

  it('live feed: ignores notes and duplicates, counts staff messages, takes numeric counters only', async () => {
    const { port, feed } = fakePort()
    const s = chat(port)
    await s.init()
    await s.sendMessage('mine')
    feed()!.onMessage(msg('sent'))
    feed()!.onMessage(msg('n', { sender_type: 'admin', is_internal: true }))
    feed()!.onMessage(msg('r', { sender_type: 'admin' }))
    expect(s.messages.value.map((m) => m.id)).toEqual(['sent', 'r'])
    expect(s.unreadCount.value).toBe(1)
    expect(s.hasUnread.value).toBe(true)
    feed()!.onConversation({ unread_admin: 0, unread_user: null })
    expect(s.unreadAdmin.value).toBe(0)
    expect(s.unreadCount.value).toBe(1)
  })

  it('a live message with attachments shows at once and gets its link after signing', async () => {
    const { port, feed } = fakePort()
    const s = chat(port)
    await s.init()
    feed()!.onMessage(msg('f', { sender_type: 'admin', attachments: [{ id: 'x', name: 'r.pdf', type: 'application/pdf', size: 9, path: 'support/c1/x.pdf', url: '' }] }))
    expect(s.messages.value).toHaveLength(1)
    await vi.waitFor(() => expect(s.messages.value[0]!.attachments[0]!.url).toBe('signed:support/c1/x.pdf'))
  })

  it('uploads to support/{conversation}/{attachment}.{extension} without overwriting', async () => {
    const { port } = fakePort()
    const s = chat(port)
    await s.init()
    await s.sendMessage('', [pending('README'), pending('report.v2.pdf')])
    expect(vi.mocked(port.upload).mock.calls.map((c) => c[0])).toEqual(['support/c1/a-README.README', 'support/c1/a-report.v2.pdf.pdf'])
    const sent = vi.mocked(port.send).mock.calls[0]![0]
    expect(sent).toMatchObject({ sender_type: 'user', sender_id: 'u1', sender_name: 'me@x.test', content: '' })
    expect(sent.attachments).toHaveLength(2)
  })

  it('a failed upload sends nothing and records the error', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const { port } = fakePort({
      upload: vi.fn(async (path: string) => (path.endsWith('.bad') ? { ok: false as const, error: 'x' } : { ok: true as const, value: undefined })),
    })
    const s = chat(port)
    await s.init()
    expect(await s.sendMessage('hi', [pending('ok.txt'), pending('broken.bad')])).toBe(false)
    expect(port.send).not.toHaveBeenCalled()
    expect(s.lastError.value).toBe('ATTACHMENT_UPLOAD_FAILED')
    expect(s.isSending.value).toBe(false)
  })

  it('leaving stops the feed and keeps the counters live for the badge', async () => {
    const { port } = fakePort()
    const s = chat(port)
    await s.init()
    s.leave()
    await vi.waitFor(() => expect(port.liveCounters).toHaveBeenCalledWith('c1', expect.any(Function)))
  })
})

describe('support rules', () => {
  it.each([
    [1023, '1023 B'],
    [1536, '1.5 KB'],
    [1048576, '1.0 MB'],
  ])('size %i shows %s', (bytes, text) => expect(formatSize(bytes)).toBe(text))

  it('puts a separator before the first message and each new local day', () => {
    const at = (d: number, h: number) => ({ created_at: new Date(2026, 2, d, h).toISOString() })
    expect([...separatorIndexes([at(1, 9), at(1, 23), at(2, 0), at(2, 5), at(4, 1)])]).toEqual([0, 2, 4])
  })

  it('names the object after the attachment id and the text after the last dot', () => {
    expect(attachmentPath('c', 'a', 'archive.tar.gz')).toBe('support/c/a.gz')
  })
})
