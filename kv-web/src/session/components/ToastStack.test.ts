import { mount } from '@vue/test-utils'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { nextTick } from 'vue'
import { createKvI18n, type MessageTree } from '../../i18n'
import { createToastQueue, useToasts, type ToastInput } from '../toasts'
import ToastStack from './ToastStack.vue'

const en = {
  tr: { common: { close: 'Close', keep: 'Keep' }, copy: { actionRequired: 'Action required' } },
  core: { toasts: { region: 'Notifications' } },
}
const catalogues = { en } as unknown as Record<'en' | 'es' | 'fr' | 'pt' | 'ru' | 'zh' | 'ar', MessageTree>

function stack(inputs: ToastInput[], props: Record<string, unknown> = {}) {
  const queue = createToastQueue({ playTone: () => {}, isSoundEnabled: () => false, isCategoryEnabled: () => true })
  for (const input of inputs) queue.push(input)
  const wrapper = mount(ToastStack, {
    props: { queue, ...props },
    global: { plugins: [createKvI18n('en', catalogues)], stubs: { TransitionGroup: false } },
  })
  return { queue, wrapper }
}

beforeEach(() => vi.useFakeTimers())
afterEach(() => vi.useRealTimers())

describe('ToastStack', () => {
  it('announces politely', () => {
    const { wrapper } = stack([])
    const region = wrapper.get('section')
    expect(region.attributes('aria-live')).toBe('polite')
    expect(region.attributes('aria-label')).toBe('Notifications')
  })

  it('shows title, symbol in display form, and the action line coloured by tone', () => {
    const { wrapper } = stack(
      [{ kind: 'success', tone: 'buy', title: 'Market order placed on', symbol: 'EURUSD', action: 'Buy 0.01', message: '@ 1.08500' }],
      { formatSymbol: (s: string) => `${s.slice(0, 3)}/${s.slice(3)}` },
    )
    expect(wrapper.get('.kv-toast__title').text()).toBe('Market order placed on EUR/USD')
    const line = wrapper.get('.kv-toast__line')
    expect(line.text()).toBe('Buy 0.01 @ 1.08500')
    expect(line.classes()).toContain('kv-toast__line--buy')
    expect(wrapper.get('.kv-toast__icon').classes()).toContain('fa-arrow-up')
  })

  it('does not show a message without an action', () => {
    const { wrapper } = stack([{ title: 'Saved', message: 'hidden detail' }])
    expect(wrapper.find('.kv-toast__line').exists()).toBe(false)
    expect(wrapper.text()).not.toContain('hidden detail')
  })

  it.each([
    [{ kind: 'error' }, 'kv-toast--error', 'fa-triangle-exclamation'],
    [{ kind: 'warning' }, 'kv-toast--warning', 'fa-triangle-exclamation'],
    [{ kind: 'success', tone: 'sell' }, 'kv-toast--success', 'fa-arrow-down'],
    [{ kind: 'success' }, 'kv-toast--success', 'fa-check'],
    [{ kind: 'bogus' }, 'kv-toast--error', 'fa-triangle-exclamation'],
  ] as [ToastInput, string, string][])('%j is styled %s with %s', (input, cls, iconCls) => {
    const { wrapper } = stack([{ title: 'x', ...input }])
    expect(wrapper.get('.kv-toast').classes()).toContain(cls)
    expect(wrapper.get('.kv-toast__icon').classes()).toContain(iconCls)
  })

  it('marks copy and margin categories', () => {
    const { wrapper } = stack([{ title: 'a', category: 'copy' }, { title: 'b', category: 'margin' }])
    const cards = wrapper.findAll('.kv-toast')
    expect(cards[0]!.classes()).toContain('kv-toast--copy')
    expect(cards[1]!.classes()).toContain('kv-toast--margin')
  })

  it('closes a toast with its × button', async () => {
    const { wrapper, queue } = stack([{ title: 'a' }, { title: 'b' }])
    const close = wrapper.findAll('.kv-toast__close')[0]!
    expect(close.attributes('aria-label')).toBe('Close')
    await close.trigger('click')
    expect(queue.toasts.value.map((t) => t.title)).toEqual(['b'])
  })

  it('asks for a keep-or-close decision with a countdown to the deadline', async () => {
    vi.setSystemTime(new Date('2026-03-07T09:00:00Z'))
    const { wrapper } = stack([
      {
        id: 'disc:r1',
        kind: 'warning',
        persistent: true,
        title: 'Copy action required · Alpha',
        action: 'The provider disconnected.',
        message: 'not shown',
        disconnect: { relationshipId: 'r1', deadline: '2026-03-07T09:05:00Z' },
      },
    ])
    expect(wrapper.get('.kv-toast').classes()).toContain('kv-toast--disconnect')
    expect(wrapper.get('.kv-toast__deadline').text()).toBe('Action required · 5:00')
    expect(wrapper.text()).not.toContain('not shown')
    vi.advanceTimersByTime(61_000)
    await nextTick()
    expect(wrapper.get('.kv-toast__deadline').text()).toBe('Action required · 3:59')

    const [keep, close] = wrapper.findAll('.kv-toast__btn')
    await keep!.trigger('click')
    await close!.trigger('click')
    expect(wrapper.emitted('decide')).toEqual([['r1', 'keep'], ['r1', 'close']])

    await wrapper.setProps({ deciding: ['r1'] })
    expect(wrapper.findAll('.kv-toast__btn').every((b) => b.attributes('disabled') !== undefined)).toBe(true)
  })

  it('stops its countdown timer when unmounted', () => {
    const { wrapper } = stack([{ title: 'x', persistent: true, disconnect: { relationshipId: 'r', deadline: Date.now() + 1000 } }])
    wrapper.unmount()
    expect(vi.getTimerCount()).toBe(0)
  })

  it('clears the terminal queue when the terminal goes away', () => {
    useToasts().push({ title: 'from the last session', persistent: true })
    useToasts().push({ title: 'timed' })
    const wrapper = mount(ToastStack, { global: { plugins: [createKvI18n('en', catalogues)] } })
    expect(wrapper.findAll('.kv-toast')).toHaveLength(2)
    wrapper.unmount()
    expect(useToasts().toasts.value).toHaveLength(0)
    expect(vi.getTimerCount()).toBe(0)
  })
})
