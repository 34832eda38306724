import { describe, expect, it, vi } from 'vitest'
import { createDesktopNotifier, type NotificationCtor, type NotificationLike } from './notifications'

function fakeNotification(permission: string, options: { throws?: boolean; answer?: string } = {}) {
  const made: Array<{ title: string; options: unknown; n: NotificationLike & { closed: boolean } }> = []
  const Ctor = function (this: NotificationLike & { closed: boolean }, title: string, opts: unknown) {
    if (options.throws) throw new Error('no service')
    this.onclick = null
    this.closed = false
    this.close = () => { this.closed = true }
    made.push({ title, options: opts, n: this })
  } as unknown as NotificationCtor
  Object.assign(Ctor, { permission, requestPermission: vi.fn(async () => options.answer ?? 'denied') })
  return { Ctor, made }
}

const doc = (visibilityState: string, focused: boolean | 'throws') => ({
  visibilityState: visibilityState as DocumentVisibilityState,
  hasFocus: () => {
    if (focused === 'throws') throw new Error('detached')
    return focused
  },
})

describe('desktop notifier', () => {
  it.each([
    ['hidden', true, true],
    ['visible', false, true],
    ['visible', true, false],
    ['visible', 'throws', false],
  ] as const)('is away when %s and focused=%s: %s', (visibility, focused, away) => {
    expect(createDesktopNotifier({ document: doc(visibility, focused) }).isAway()).toBe(away)
  })

  it('is never away without a document (nothing to be away from)', () => {
    expect(createDesktopNotifier({}).isAway()).toBe(false)
  })

  it('shows a granted notice and a click focuses the window, opens the target and closes it', () => {
    const { Ctor, made } = fakeNotification('granted')
    const focus = vi.fn()
    const onClick = vi.fn()
    const notifier = createDesktopNotifier({ Notification: Ctor, focus })
    expect(notifier.show({ tag: 'alert:1', title: 'Price alert: EURUSD', body: 'EURUSD rose above 1.1' }, onClick)).toBe(true)
    expect(made).toHaveLength(1)
    expect(made[0]!.title).toBe('Price alert: EURUSD')
    expect(made[0]!.options).toMatchObject({ tag: 'alert:1', body: 'EURUSD rose above 1.1' })
    made[0]!.n.onclick!({})
    expect(focus).toHaveBeenCalledOnce()
    expect(onClick).toHaveBeenCalledOnce()
    expect(made[0]!.n.closed).toBe(true)
  })

  it.each([
    ['no Notification API', undefined],
    ['permission not granted', fakeNotification('default').Ctor],
    ['permission denied', fakeNotification('denied').Ctor],
    ['the host throws', fakeNotification('granted', { throws: true }).Ctor],
  ])('shows nothing with %s', (_, Ctor) => {
    const onClick = vi.fn()
    expect(createDesktopNotifier({ Notification: Ctor }).show({ tag: 't', title: 'x', body: '' }, onClick)).toBe(false)
    expect(onClick).not.toHaveBeenCalled()
  })

  it.each([
    ['granted', undefined, true, false],
    ['denied', undefined, false, false],
    ['default', 'granted', true, true],
    ['default', 'denied', false, true],
  ])('permission %s (answer %s) → %s, asked: %s', async (permission, answer, result, asked) => {
    const { Ctor } = fakeNotification(permission, { answer })
    expect(await createDesktopNotifier({ Notification: Ctor }).requestPermission()).toBe(result)
    expect(Ctor.requestPermission).toHaveBeenCalledTimes(asked ? 1 : 0)
  })
})
