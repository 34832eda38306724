// Every area's contributions to the frame, gathered at build time from
// src/<area>/components/slots.ts. Adding a panel never touches the frame.
import { contributionsOf, createSlotRegistry, type SlotContribution, type SlotName, type SlotRegistry } from '../session/frame/slots'
import type { LazyServices } from './lazyService'
import type { FirstBars } from './firstBars'
import { loadLateTexts } from '../i18n'

const areaSlots = import.meta.glob<{ default?: readonly SlotContribution[] }>('../*/components/slots.ts', { eager: true })

/**
 * Slots whose code is fetched only once the first chart has drawn bars: the
 * dialogs above the frame show nothing until something asks for them.
 */
export const AFTER_FIRST_BARS_SLOTS: readonly SlotName[] = ['overlay']

/**
 * The chart grid's texts are all in the entry's catalogue, so it does not wait
 * for the late ones (their chunk would sit in front of the first bars).
 */
const WITHOUT_LATE_TEXTS: readonly SlotName[] = ['centre']

export interface FrameSlotsOptions {
  services: LazyServices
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
      load: async () => {
        if (AFTER_FIRST_BARS_SLOTS.includes(c.slot)) await firstBars
        const texts = WITHOUT_LATE_TEXTS.includes(c.slot) ? undefined : lateTexts()
        return (await Promise.all([c.load(), options.services.loadAll(c.needs ?? []), texts]))[0]
      },
    })),
  )
}
