// Every area's contributions to the frame, gathered at build time from
// src/<area>/components/slots.ts. Adding a panel never touches the frame.
import { contributionsOf, createSlotRegistry, type SlotContribution, type SlotRegistry } from '../session/frame/slots'
import type { LazyServices } from './lazyService'
import { loadLateTexts } from '../i18n'

const areaSlots = import.meta.glob<{ default?: readonly SlotContribution[] }>('../*/components/slots.ts', { eager: true })

/**
 * The terminal's slots: a panel's code is fetched while the services it needs
 * are created and the texts of areas loaded on demand arrive.
 */
export function frameSlots(services: LazyServices): SlotRegistry {
  if (typeof window !== 'undefined') {
    // Fetched once the terminal is idle, so an opened panel rarely waits for them.
    const idle = window.requestIdleCallback ?? ((fn: () => void) => window.setTimeout(fn, 1500))
    idle(() => void loadLateTexts())
  }
  return createSlotRegistry(
    contributionsOf(areaSlots).map((c) => ({
      ...c,
      load: async () =>
        (await Promise.all([c.load(), services.loadAll(c.needs ?? []), loadLateTexts()]))[0],
    })),
  )
}
