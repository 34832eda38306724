// Counts shown on rail buttons (pending deposits on Accounts, disconnected
// copy sub-accounts on Copy). The areas that know a count set it; the rail
// only reads.
import { computed, inject, shallowRef, type ComputedRef, type InjectionKey } from 'vue'

export type BadgeId = 'accounts' | 'leaders' | 'support'

export interface RailBadges {
  readonly counts: ComputedRef<Readonly<Partial<Record<BadgeId, number>>>>
  set(id: BadgeId, count: number): void
}

export function useRailBadges(): RailBadges {
  const counts = shallowRef<Readonly<Partial<Record<BadgeId, number>>>>({})
  return {
    counts: computed(() => counts.value),
    set(id, count) {
      const n = Number.isFinite(count) && count > 0 ? Math.floor(count) : 0
      if ((counts.value[id] ?? 0) !== n) counts.value = { ...counts.value, [id]: n }
    },
  }
}

export const RailBadgesKey: InjectionKey<RailBadges> = Symbol('railBadges')

export function injectRailBadges(): RailBadges {
  return inject(RailBadgesKey, () => useRailBadges(), true)
}
