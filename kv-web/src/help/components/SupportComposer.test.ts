import { flushPromises, mount } from '@vue/test-utils'
import { describe, expect, it, vi } from 'vitest'
import { effectScope } from 'vue'
import { createKvI18n, type MessageTree } from '../../i18n'
import { useSupport } from '../support'
import { SupportKey } from '../support/key'
import type { SupportPort } from '../support/port'
import SupportComposer from './SupportComposer.vue'

const en = { help: { support: { sendFailed: 'Not sent', uploadFailed: 'Upload failed' } } }
const catalogues = { en } as unknown as Record<'en' | 'es' | 'fr' | 'pt' | 'ru' | 'zh' | 'ar', MessageTree>

function composer(send: SupportPort['send'], open: SupportPort['open'] = vi.fn(async () => ({ ok: true as const, value: 'c1' }))) {
  const port = {
    findOpen: vi.fn(async () => ({ ok: true as const, value: null })),
    open,
    messages: vi.fn(async () => ({ ok: true as const, value: [] })),
    send,
    upload: vi.fn(),
    sign: vi.fn(),
    markRead: vi.fn(async () => {}),
    live: vi.fn(() => () => {}),
    liveCounters: vi.fn(() => () => {}),
  } as unknown as SupportPort
  const chat = effectScope().run(() => useSupport({ port, userId: () => 'u1', masterAccountId: () => 'm1', email: () => 'me@x.test' }))!
  const wrapper = mount(SupportComposer, {
    props: { online: true },
    global: { plugins: [createKvI18n('en', catalogues)], provide: { [SupportKey as symbol]: { get: () => chat, load: async () => chat, current: chat } } },
  })
  return wrapper
}

describe('support composer', () => {
  vi.spyOn(console, 'error').mockImplementation(() => {})

  it.each([
    ['the message is refused', vi.fn(async () => ({ ok: false as const, error: 'offline' })), undefined],
    ['no conversation can be opened', vi.fn(), vi.fn(async () => ({ ok: false as const, error: 'offline' }))],
  ])('keeps the typed text and says so when %s', async (_case, send, open) => {
    const w = composer(send as never, open as never)
    await w.get('textarea').setValue('  my question  ')
    await w.get('[data-testid=support-send]').trigger('click')
    await flushPromises()
    expect((w.get('textarea').element as HTMLTextAreaElement).value).toBe('my question')
    expect(w.get('[data-testid=support-send-failed]').text()).toBe('Not sent')
    expect(w.emitted('sent')).toBeUndefined()
  })

  it('empties the box once the message is stored', async () => {
    const w = composer(vi.fn(async (m) => ({ ok: true as const, value: { id: 's1', ...m, is_internal: false, created_at: '2026-01-01T00:00:00Z' } })) as never)
    await w.get('textarea').setValue('hello')
    await w.get('[data-testid=support-send]').trigger('click')
    await flushPromises()
    expect((w.get('textarea').element as HTMLTextAreaElement).value).toBe('')
    expect(w.find('[data-testid=support-send-failed]').exists()).toBe(false)
    expect(w.emitted('sent')).toHaveLength(1)
  })
})
