import { describe, expect, it } from 'vitest'
import { defineComponent, h, nextTick, provide, ref, shallowRef, type ShallowRef } from 'vue'
import { mount } from '@vue/test-utils'
import { createInViewTracker, InViewKey, useInView, type ObserverFactory } from './index'

/** An observer whose reports the test makes. */
function fakeObserver() {
  let report: IntersectionObserverCallback = () => undefined
  const observed = new Set<Element>()
  const factory: ObserverFactory = (cb) => {
    report = cb
    return { observe: (el) => void observed.add(el), unobserve: (el) => void observed.delete(el), disconnect: () => observed.clear() }
  }
  const tell = (el: Element, isIntersecting: boolean) => report([{ target: el, isIntersecting } as IntersectionObserverEntry], {} as IntersectionObserver)
  return { factory, observed, tell }
}

function list(factory: ObserverFactory | undefined, count: ShallowRef<number>, flags: ShallowRef<boolean>[]) {
  const Row = defineComponent({
    setup() {
      const el = ref<HTMLElement | null>(null)
      flags.push(useInView(el))
      return () => h('div', { ref: el, class: 'row' })
    },
  })
  return defineComponent({
    setup() {
      provide(InViewKey, createInViewTracker(() => null, factory ? { createObserver: factory } : {}))
      return () => h('div', Array.from({ length: count.value }, (_, i) => h(Row, { key: i })))
    },
  })
}

describe('in-view tracker', () => {
  it('starts rows live, follows the observer per row, and stops observing a row that is gone', async () => {
    const o = fakeObserver()
    const count = shallowRef(3)
    const flags: ShallowRef<boolean>[] = []
    const w = mount(list(o.factory, count, flags))
    const rows = w.findAll('.row').map((r) => r.element)
    expect(flags.map((f) => f.value)).toEqual([true, true, true])
    expect(o.observed.size).toBe(3)
    o.tell(rows[2]!, false)
    expect(flags.map((f) => f.value)).toEqual([true, true, false])
    o.tell(rows[2]!, true)
    o.tell(rows[0]!, false)
    expect(flags.map((f) => f.value)).toEqual([false, true, true])
    count.value = 1
    await nextTick()
    expect([...o.observed]).toEqual([rows[0]])
    w.unmount()
  })

  it('keeps rows live without an observer or outside a tracked list', () => {
    const flags: ShallowRef<boolean>[] = []
    mount(list(undefined, shallowRef(2), flags))
    const Lone = defineComponent({ setup: () => (flags.push(useInView(ref(null))), () => h('div')) })
    mount(Lone)
    expect(flags.map((f) => f.value)).toEqual([true, true, true])
  })
})
