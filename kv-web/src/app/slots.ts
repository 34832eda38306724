// Every area's contributions to the frame, gathered at build time from
// src/<area>/components/slots.ts. Adding a panel never touches the frame.
import { contributionsOf, createSlotRegistry, type SlotContribution, type SlotName, type SlotRegistry } from '../session/frame/slots'
import type { LazyServices } from './lazyService'
import type { FirstBars } from './firstBars'
import { loadLateTexts } from '../i18n'

const areaSlots = import.meta.glob<{ default?: readonly SlotContribution[] }>('../*/components/slots.ts', { eager: true })

/**
 * The chart grid's texts are all in the entry's catalogue, so it does not wait
 * for the late ones (their chunk would sit in front of the first bars).
 */
const WITHOUT_LATE_TEXTS: readonly SlotName[] = ['centre']

export interface FrameSlotsOptions {
  services: LazyServices
  /** The late texts are fetched in idle time after it (sooner when a panel needs them). */
  firstBars?: Pick<FirstBars, 'drawn'>
  loadLateTexts?: () => Promise<void>
}

/**
 * The terminal's slots: a panel's code is fetched while the services it needs
 * are created and the texts of areas loaded on demand arrive.
 */
export function frameSlots(options: FrameSlotsOptions, contributions: readonly SlotContribution[] = contributionsOf(areaSlots)): SlotRegistry {
  const lateTexts = options.loadLateTexts ?? loadLateTexts
  const firstBars = options.firstBars?.drawn ?? Promise.resolve()
  if (typeof window !== 'undefined') {
    // Fetched once the first bars are up and the terminal is idle, so an opened panel rarely waits for them.
    const idle = window.requestIdleCallback ?? ((fn: () => void) => window.setTimeout(fn, 1500))
    void firstBars.then(() => idle(() => void lateTexts()))
  }
  return createSlotRegistry(
    contributions.map((c) => ({
      ...c,
      // The overlays are not held back for the first bars: one of them holds the
      // page-wide keys of the quick search, which must work from the start.
      load: async () => {
        const texts = WITHOUT_LATE_TEXTS.includes(c.slot) ? undefined : lateTexts()
        return (await Promise.all([c.load(), options.services.loadAll(c.needs ?? []), texts]))[0]
      },
    })),
  )
}
