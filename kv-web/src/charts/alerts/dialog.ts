// What the alert dialogs read from the price field and how its steps move it;
// apart from the rules the terminal needs at start, so it loads with the dialog.
/** One tick: the instrument's tick size, else one unit of its last digit. */
export function stepSize(tickSize: number | null, digits: number): number {
  return tickSize && tickSize > 0 ? tickSize : 10 ** -digits
}

/**
 * The price after "−" or "+": from the typed price when it is a positive number,
 * else from `start` (the bid, snapped); a result of 0 or less becomes one tick.
 */
export function stepPrice(typed: string, direction: -1 | 1, tickSize: number | null, digits: number, start: number | null): number | null {
  const step = stepSize(tickSize, digits)
  const t = Number(typed.trim().replace(',', '.'))
  const from = typed.trim() !== '' && Number.isFinite(t) && t > 0 ? t : start
  if (from === null || !Number.isFinite(from)) return null
  const next = Number((from + direction * step).toFixed(Math.max(0, Math.min(12, digits + 2))))
  const snapped = tickSize && tickSize > 0 ? Number((Math.round(next / tickSize) * tickSize).toFixed(Math.max(0, Math.min(12, digits + 2)))) : next
  return snapped > 0 ? snapped : step
}
