// How often a chart cell that is not focused draws its live bar, and when.
// Such a cell keeps the latest candle and draws it once a period; each cell
// of the grid has its own phase in the period, so that the cells, which
// mostly follow the same candles arriving at the same moments, do not all
// redraw in one frame (nine charts drawn together make a long frame).

/** The period of an unfocused cell's live bar. */
export const UNFOCUSED_PERIOD_MS = 1200
/** The most cells of a grid: phases are spread over this many slots. */
const SLOTS = 9

/** The offset of a cell's draws in the period. */
export function phaseOf(index: number, period = UNFOCUSED_PERIOD_MS): number {
  const slot = ((Math.trunc(index) % SLOTS) + SLOTS) % SLOTS
  return (slot * period) / SLOTS
}

/**
 * Whether a cell last drawn at `last` draws a candle arriving at `now`: the
 * first candle of each of its periods does (a period of a cell runs from its
 * phase to its phase plus the period).
 */
export function isDue(now: number, last: number | null, phase: number, period = UNFOCUSED_PERIOD_MS): boolean {
  if (last === null) return true
  return Math.floor((now - phase) / period) > Math.floor((last - phase) / period)
}
