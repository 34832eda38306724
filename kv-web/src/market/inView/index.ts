// Which elements of a scrolled list are near its view, from one shared
// IntersectionObserver. The watchlist keeps only those rows reading live
// quotes: a row far out of view re-rendering at every tick is work nobody
// sees, and it catches up the moment it nears the view again.
import { inject, onBeforeUnmount, onMounted, shallowRef, watch, type InjectionKey, type Ref, type ShallowRef } from 'vue'

/** The observer's constructor (the browser's by default; tests pass their own). */
export type ObserverFactory = (callback: IntersectionObserverCallback, options: IntersectionObserverInit) => Pick<IntersectionObserver, 'observe' | 'unobserve' | 'disconnect'>

export interface UseInViewOptions {
  /** How far outside the view an element still counts as in it, so it is live before it shows. */
  margin?: string
  createObserver?: ObserverFactory
}

export interface InViewTracker {
  /** Whether the element is near the view; true until the observer first says otherwise. */
  track(el: Ref<HTMLElement | null>): Readonly<ShallowRef<boolean>>
  dispose(): void
}

function browserObserver(): ObserverFactory | null {
  return typeof IntersectionObserver === 'function' ? (cb, options) => new IntersectionObserver(cb, options) : null
}

export function createInViewTracker(root: () => HTMLElement | null, options: UseInViewOptions = {}): InViewTracker {
  const factory = options.createObserver ?? browserObserver()
  const flags = new Map<Element, ShallowRef<boolean>>()
  let observer: ReturnType<ObserverFactory> | null = null

  function ensure(): ReturnType<ObserverFactory> | null {
    if (!observer && factory) {
      observer = factory(
        (entries) => {
          for (const e of entries) {
            const flag = flags.get(e.target)
            if (flag && flag.value !== e.isIntersecting) flag.value = e.isIntersecting
          }
        },
        { root: root(), rootMargin: options.margin ?? '200px 0px' },
      )
    }
    return observer
  }

  function track(el: Ref<HTMLElement | null>): Readonly<ShallowRef<boolean>> {
    const inView = shallowRef(true)
    let current: HTMLElement | null = null
    const attach = (next: HTMLElement | null) => {
      if (current) {
        observer?.unobserve(current)
        flags.delete(current)
      }
      current = next
      inView.value = true
      if (!next) return
      const o = ensure()
      if (!o) return
      flags.set(next, inView)
      o.observe(next)
    }
    onMounted(() => {
      attach(el.value)
      watch(el, attach)
    })
    onBeforeUnmount(() => attach(null))
    return inView
  }

  function dispose(): void {
    observer?.disconnect()
    observer = null
    flags.clear()
  }

  return { track, dispose }
}

export const InViewKey: InjectionKey<InViewTracker> = Symbol('inView')

/** A row's in-view flag from the list's tracker; always true outside such a list. */
export function useInView(el: Ref<HTMLElement | null>): Readonly<ShallowRef<boolean>> {
  const tracker = inject(InViewKey, null)
  return tracker ? tracker.track(el) : shallowRef(true)
}
