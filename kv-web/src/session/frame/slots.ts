// The places of the frame that areas fill. Each area lists its contributions
// in src/<area>/components/slots.ts; the root component collects them and the
// frame draws the one registered for a slot, or a notice when none is.
import { inject, type Component, type InjectionKey } from 'vue'
import type { AccountTab, BottomTab, LeftPanel, RightPanel } from '../navigation/rules'

/** Header places, from left to right. */
export const HEADER_SLOTS = ['header:layouts', 'header:tabs', 'header:balance'] as const
export type HeaderSlot = (typeof HEADER_SLOTS)[number]

export type SlotName =
  | `left:${LeftPanel}`
  | `right:${RightPanel}`
  | `bottom:${BottomTab}`
  | `dialog:${AccountTab}`
  | HeaderSlot
  /** The chart grid in the centre. */
  | 'centre'
  /** Under the right rail's buttons: the feed status item. */
  | 'rail:status'
  /** The funds dialog (deposit, withdrawal, transfer), drawn while one is asked for. */
  | 'funds'
  /** Dialogs and checkouts drawn above the frame (checkout, confirmation, profile form). */
  | 'overlay'
  /** The copy panel's Discover tab: the trader ranking, whose rows open leader profiles. */
  | 'leaders:discover'
  /** Under the Accounts panel's sub-accounts: the active one's copy rows and Copy Settings. */
  | 'accounts:copy'

export interface SlotContribution {
  readonly slot: SlotName
  /** Loaded on first use, so an area's code arrives only when its panel opens. */
  readonly load: () => Promise<Component | { default: Component }>
  /** Services the panel takes at once that load on first need; it is drawn after they are created. */
  readonly needs?: readonly InjectionKey<unknown>[]
  /** Several contributions to one slot (overlays, header pieces) are drawn in this order. */
  readonly order?: number
}

export interface SlotRegistry {
  /** Contributions to a slot, in order; empty when none. */
  of(slot: SlotName): readonly SlotContribution[]
  has(slot: SlotName): boolean
}

export function createSlotRegistry(contributions: Iterable<SlotContribution>): SlotRegistry {
  const bySlot = new Map<SlotName, SlotContribution[]>()
  for (const c of contributions) {
    const list = bySlot.get(c.slot) ?? []
    list.push(c)
    bySlot.set(c.slot, list)
  }
  for (const list of bySlot.values()) list.sort((a, b) => (a.order ?? 0) - (b.order ?? 0))
  return {
    of: (slot) => bySlot.get(slot) ?? [],
    has: (slot) => (bySlot.get(slot)?.length ?? 0) > 0,
  }
}

/** Gathers the default exports of the areas' slots.ts files (as import.meta.glob hands them over). */
export function contributionsOf(modules: Record<string, { default?: readonly SlotContribution[] }>): SlotContribution[] {
  return Object.keys(modules)
    .sort()
    .flatMap((path) => [...(modules[path]?.default ?? [])])
}

export const SlotRegistryKey: InjectionKey<SlotRegistry> = Symbol('slots')

export function injectSlots(): SlotRegistry {
  return inject(SlotRegistryKey, () => createSlotRegistry([]), true)
}
