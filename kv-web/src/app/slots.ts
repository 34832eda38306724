// Every area's contributions to the frame, gathered at build time from
// src/<area>/components/slots.ts. Adding a panel never touches the frame.
import { contributionsOf, createSlotRegistry, type SlotContribution, type SlotRegistry } from '../session/frame/slots'
import type { LazyServices } from './lazyService'

const areaSlots = import.meta.glob<{ default?: readonly SlotContribution[] }>('../*/components/slots.ts', { eager: true })

/** The terminal's slots: a panel's code is fetched while the services it needs are created. */
export function frameSlots(services: LazyServices): SlotRegistry {
  return createSlotRegistry(
    contributionsOf(areaSlots).map((c) =>
      c.needs?.length
        ? { ...c, load: async () => (await Promise.all([c.load(), services.loadAll(c.needs ?? [])]))[0] }
        : c,
    ),
  )
}
