// Keys of the grid's chart cells. A cell keeps its key, and so its live widget,
// while its saved state stays put; when closing or moving cells brings another
// cell's state to an index, that index gets a new key so its widget is built
// again from the state now there (studies, chart type, drawings), instead of
// keeping the departed cell's.

export interface CellKeys {
  readonly keys: readonly number[]
  readonly next: number
}

export const NO_CELL_KEYS: CellKeys = { keys: [], next: 0 }

export function renewCellKeys(
  current: CellKeys,
  before: readonly (string | null)[],
  after: readonly (string | null)[],
): CellKeys {
  let next = current.next
  const keys = after.map((state, i) => {
    const kept = current.keys[i]
    if (kept !== undefined && i < before.length && (before[i] ?? null) === (state ?? null)) return kept
    return next++
  })
  return { keys, next }
}
