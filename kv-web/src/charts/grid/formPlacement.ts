// Where a cell's order form sits: its stored position is a fraction of the
// room the cell leaves around the form, so the form stays whole inside the
// cell whatever size the cell takes later (a layout change, a resize).
import type { FormPos } from './workspace'

export interface Size {
  readonly width: number
  readonly height: number
}

/** The form's default place, under the chart's header and clear of the drawing toolbar. */
export const DEFAULT_FORM_OFFSET = { left: 48, top: 44 } as const

export function placeForm(pos: FormPos | null, cell: Size, form: Size): { left: number; top: number } {
  const roomX = Math.max(0, cell.width - form.width)
  const roomY = Math.max(0, cell.height - form.height)
  if (!pos) return { left: Math.min(DEFAULT_FORM_OFFSET.left, roomX), top: Math.min(DEFAULT_FORM_OFFSET.top, roomY) }
  return { left: Math.round(pos.x * roomX), top: Math.round(pos.y * roomY) }
}

/** The stored position of a form dropped with its corner at (left, top) of the cell; clamped into the cell. */
export function formPosAt(left: number, top: number, cell: Size, form: Size): FormPos {
  const roomX = Math.max(0, cell.width - form.width)
  const roomY = Math.max(0, cell.height - form.height)
  const frac = (v: number, room: number) => (room <= 0 ? 0 : Math.round(Math.min(1, Math.max(0, v / room)) * 1e4) / 1e4)
  return { x: frac(left, roomX), y: frac(top, roomY) }
}
