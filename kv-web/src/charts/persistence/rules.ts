// Chart state and drawings as stored: the drawings document (version 1), the
// size cap, which drawings belong to a symbol, and what a save reports as
// removed since the last one.

export const SIZE_CAP_BYTES = 262144

export function byteLength(text: string): number {
  return new TextEncoder().encode(text).length
}

export function normaliseSymbol(s: string | null | undefined): string {
  return (s ?? '').trim().toUpperCase()
}

export interface DrawingsState {
  readonly sources: Map<string, unknown> | null
  readonly groups: Map<string, unknown>
  readonly symbol?: string
}

/** A stored drawings text, or null when it is not a version-1 document. */
export function parseDrawings(text: string): DrawingsState | null {
  let v: unknown
  try {
    v = JSON.parse(text)
  } catch {
    return null
  }
  const o = v as { v?: unknown; sources?: unknown; groups?: unknown; symbol?: unknown } | null
  if (!o || typeof o !== 'object' || Array.isArray(o) || o.v !== 1) return null
  if (!(o.sources === null || Array.isArray(o.sources)) || !Array.isArray(o.groups)) return null
  const pairs = (xs: unknown[]) => new Map(xs.filter((p): p is [string, unknown] => Array.isArray(p) && typeof p[0] === 'string').map((p) => [p[0], p[1]]))
  return {
    sources: o.sources === null ? null : pairs(o.sources as unknown[]),
    groups: pairs(o.groups as unknown[]),
    ...(typeof o.symbol === 'string' ? { symbol: o.symbol } : {}),
  }
}

export function serialiseDrawings(state: DrawingsState): string {
  return JSON.stringify({
    v: 1,
    sources: state.sources ? [...state.sources.entries()] : null,
    groups: [...state.groups.entries()],
    ...(state.symbol ? { symbol: state.symbol } : {}),
  })
}

function sourceSymbol(source: unknown): string {
  const s = source as { symbol?: unknown; state?: { state?: { symbol?: unknown } } } | null
  if (typeof s?.symbol === 'string') return s.symbol
  const inner = s?.state?.state?.symbol
  return typeof inner === 'string' ? inner : ''
}

/**
 * The drawings of `symbol` in a chart's line-tools state (others dropped, null
 * entries kept), and the same with every id that existed last time but not
 * now added as null: what a save reports.
 */
export function drawingsDelta(current: DrawingsState, symbol: string, previous: DrawingsState | null): { kept: DrawingsState; reported: DrawingsState } {
  const key = normaliseSymbol(symbol)
  const sources = new Map<string, unknown>()
  for (const [id, source] of current.sources ?? []) {
    const own = source === null ? '' : normaliseSymbol(sourceSymbol(source))
    if (source === null || own === '' || own === key) sources.set(id, source)
  }
  const groups = new Map(current.groups)
  const kept: DrawingsState = { sources, groups, symbol: key }
  const reportedSources = new Map(sources)
  const reportedGroups = new Map(groups)
  for (const id of previous?.sources?.keys() ?? []) if (!sources.has(id)) reportedSources.set(id, null)
  for (const id of previous?.groups.keys() ?? []) if (!groups.has(id)) reportedGroups.set(id, null)
  return { kept, reported: { sources: reportedSources, groups: reportedGroups, symbol: key } }
}

/** Without the null entries (the state a chart loads). */
export function withoutRemovals(state: DrawingsState): DrawingsState {
  const drop = (m: Map<string, unknown>) => new Map([...m].filter(([, v]) => v !== null))
  return { ...state, sources: state.sources ? drop(state.sources) : null, groups: drop(state.groups) }
}

/** Parses a stored chart state; null (logged by the caller) when it is not a JSON object. */
export function parseChartState(text: string | null): object | null {
  if (!text) return null
  try {
    const v = JSON.parse(text) as unknown
    return v && typeof v === 'object' && !Array.isArray(v) ? v : null
  } catch {
    return null
  }
}

/** What a stored chart-state row holds once its cell is gone: an object the kit reads as no state. */
export const EMPTY_CHART_STATE = '{}'

/**
 * The rows to write so that the stored chart states follow the grid after cells
 * were closed, moved or dropped: each cell whose state text changed, and an
 * empty state for each stored row past the new last cell.
 */
export function chartStateWrites(before: readonly (string | null)[], after: readonly (string | null)[]): { index: number; content: string }[] {
  const writes: { index: number; content: string }[] = []
  const length = Math.max(before.length, after.length)
  for (let i = 0; i < length; i++) {
    const was = before[i] ?? null
    const now = i < after.length ? after[i] ?? null : null
    if (was === now || (now === null && (was === null || was === EMPTY_CHART_STATE))) continue
    writes.push({ index: i, content: now ?? EMPTY_CHART_STATE })
  }
  return writes
}
