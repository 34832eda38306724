// Every area's contributions to the frame, gathered at build time from
// src/<area>/components/slots.ts. Adding a panel never touches the frame.
import { contributionsOf, createSlotRegistry, type SlotContribution } from '../session/frame/slots'

const areaSlots = import.meta.glob<{ default?: readonly SlotContribution[] }>('../*/components/slots.ts', { eager: true })

export const frameSlots = createSlotRegistry(contributionsOf(areaSlots))
