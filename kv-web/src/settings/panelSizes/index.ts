// Sizes of the resizable panels, kept per window in session storage. Read
// values are clamped; a drag sets the size as it goes and stores it when it
// ends. The bottom panel may be dragged taller than its read limit (it is
// clamped again at the next start).
import { computed, inject, shallowRef, type ComputedRef, type InjectionKey } from 'vue'
import { SESSION_KEYS, sessionStore, type SessionKey, type SessionStore } from '../../platform/storage'

export type PanelEdge = 'bottom' | 'left' | 'right'

interface SizeRule {
  readonly key: SessionKey
  readonly fallback: number
  readonly min: number
  readonly max: number
  /** Whether a drag is clamped to max as well (the side panels are). */
  readonly clampMaxWhileDragging: boolean
}

export const SIZE_RULES: Readonly<Record<PanelEdge, SizeRule>> = {
  bottom: { key: SESSION_KEYS.ordersHeight, fallback: 240, min: 160, max: 600, clampMaxWhileDragging: false },
  left: { key: SESSION_KEYS.leftWidth, fallback: 300, min: 220, max: 520, clampMaxWhileDragging: true },
  right: { key: SESSION_KEYS.rightWidth, fallback: 320, min: 220, max: 520, clampMaxWhileDragging: true },
}

export function clamp(value: number, min: number, max: number): number {
  return Math.min(max, Math.max(min, value))
}

/** A stored size, clamped; the default when absent or not a number. */
export function readSize(edge: PanelEdge, stored: string | null): number {
  const rule = SIZE_RULES[edge]
  const n = stored === null || stored.trim() === '' ? NaN : Number(stored)
  return Number.isFinite(n) ? clamp(Math.round(n), rule.min, rule.max) : rule.fallback
}

/**
 * The size during a drag that started at `start` with the pointer moved by
 * `delta` pixels towards growing the panel (upwards for the bottom panel,
 * away from the rail for the side panels; mirrored by the caller in RTL).
 */
export function draggedSize(edge: PanelEdge, start: number, delta: number): number {
  const rule = SIZE_RULES[edge]
  const size = Math.round(start + delta)
  return rule.clampMaxWhileDragging ? clamp(size, rule.min, rule.max) : Math.max(rule.min, size)
}

export interface PanelSizes {
  readonly bottom: ComputedRef<number>
  readonly left: ComputedRef<number>
  readonly right: ComputedRef<number>
  /** Live size during a drag (not stored yet). */
  drag(edge: PanelEdge, start: number, delta: number): void
  /** Stores the current size (end of a drag). */
  commit(edge: PanelEdge): void
}

export const PanelSizesKey: InjectionKey<PanelSizes> = Symbol('panelSizes')

export function usePanelSizes(options: { store?: SessionStore } = {}): PanelSizes {
  const store = options.store ?? sessionStore()
  const sizes = shallowRef<Record<PanelEdge, number>>({
    bottom: readSize('bottom', store.read(SIZE_RULES.bottom.key)),
    left: readSize('left', store.read(SIZE_RULES.left.key)),
    right: readSize('right', store.read(SIZE_RULES.right.key)),
  })
  return {
    bottom: computed(() => sizes.value.bottom),
    left: computed(() => sizes.value.left),
    right: computed(() => sizes.value.right),
    drag(edge, start, delta) {
      sizes.value = { ...sizes.value, [edge]: draggedSize(edge, start, delta) }
    },
    commit(edge) {
      store.write(SIZE_RULES[edge].key, String(sizes.value[edge]))
    },
  }
}

export function injectPanelSizes(): PanelSizes {
  const sizes = inject(PanelSizesKey)
  if (!sizes) throw new Error('panel sizes not provided')
  return sizes
}
