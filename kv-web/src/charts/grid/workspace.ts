// The chart grid's state and its operations as pure transitions: reading a
// stored workspace, choosing a layout, closing, reordering, filling a cell and
// shrinking for a smaller viewport (with the copy that restores it).
import { type CapTier, type LayoutCode, type Timeframe, cellCount, isLayoutAllowed, isLayoutCode, isTimeframe, layoutForCount, tierMaxLayout } from './layouts'

export interface FormPos {
  readonly x: number
  readonly y: number
}

export interface GridState {
  readonly layout: LayoutCode
  readonly slots: readonly string[]
  readonly tfs: readonly Timeframe[]
  readonly formVisible: readonly boolean[]
  readonly formPos: readonly (FormPos | null)[]
  readonly focused: number
  /** Saved chart state text per cell, moved with its cell. */
  readonly chartStates: readonly (string | null)[]
  readonly watchlistListId: string | null
}

export interface WorkspaceState {
  readonly version: 1
  readonly layout: LayoutCode
  readonly slots: readonly string[]
  readonly tfs: readonly Timeframe[]
  readonly formVisible: readonly boolean[]
  readonly formPos: readonly (FormPos | null)[]
  readonly focusedChartIndex: number
  readonly watchlistListId: string | null
}

export const DEFAULT_GRID: GridState = {
  layout: '1x1',
  slots: ['EURUSD'],
  tfs: ['1m'],
  formVisible: [true],
  formPos: [null],
  focused: 0,
  chartStates: [null],
  watchlistListId: null,
}

const round4 = (n: number) => Math.round(n * 10000) / 10000
const clamp01 = (n: number) => Math.min(1, Math.max(0, n))

export function normaliseFormPos(v: unknown): FormPos | null {
  const p = v as { x?: unknown; y?: unknown } | null
  if (!p || typeof p !== 'object' || typeof p.x !== 'number' || typeof p.y !== 'number' || !Number.isFinite(p.x) || !Number.isFinite(p.y)) return null
  return { x: round4(clamp01(p.x)), y: round4(clamp01(p.y)) }
}

const list = (v: unknown): unknown[] | null => (Array.isArray(v) ? v : null)
const text = (v: unknown): string => (typeof v === 'string' ? v.trim() : '')

/** Reads a stored workspace against the current grid as defaults. */
export function readWorkspace(stored: unknown, defaults: GridState, quickTradeOn: boolean): GridState {
  const s = (stored && typeof stored === 'object' ? stored : {}) as Record<string, unknown>
  const layout = isLayoutCode(s.layout) ? s.layout : defaults.layout
  const n = cellCount(layout)
  const slots = list(s.slots)
  const tfs = list(s.tfs)
  const visible = list(s.formVisible)
  const pos = list(s.formPos)
  const cells = Array.from({ length: n }, (_, i) => i)
  const focusedRaw = s.focusedChartIndex
  const watch = s.watchlistListId
  return {
    layout,
    slots: cells.map((i) => text(slots?.[i]) || text(defaults.slots[i]) || ''),
    tfs: cells.map((i) => (isTimeframe(tfs?.[i]) ? tfs![i] as Timeframe : isTimeframe(defaults.tfs[i]) ? defaults.tfs[i]! : '1m')),
    formVisible: cells.map((i) => (visible ? visible[i] !== false : quickTradeOn)),
    formPos: cells.map((i) => (pos ? normaliseFormPos(pos[i]) : null)),
    focused: typeof focusedRaw === 'number' && Number.isInteger(focusedRaw) && focusedRaw >= 0 && focusedRaw < n ? focusedRaw : 0,
    chartStates: cells.map(() => null),
    watchlistListId: typeof watch === 'string' && watch.trim() ? watch.trim() : watch === null ? null : defaults.watchlistListId,
  }
}

/**
 * The grid of a tab that has none stored: the grid on screen, or at start the
 * user's last layout and symbols (chart_layout, chart_slots); the tab's symbol
 * goes into the focused cell and empty cells take the focused cell's symbol.
 */
export function gridForNewTab(
  current: GridState | null,
  symbol: string,
  last: { layout: string | null; slots: readonly string[] },
  quickTradeOn: boolean,
): GridState {
  const base = current ?? readWorkspace({ layout: last.layout, slots: last.slots }, { ...DEFAULT_GRID, slots: [symbol] }, quickTradeOn)
  const slots = base.slots.map((s, i) => (i === base.focused && symbol ? symbol : s))
  const fill = slots[base.focused] || slots.find((s) => s) || 'EURUSD'
  // The cells' saved chart states are the tab's own, read after it is applied.
  return { ...base, slots: slots.map((s) => s || fill), chartStates: base.slots.map(() => null) }
}

export function toWorkspace(g: GridState): WorkspaceState {
  return {
    version: 1,
    layout: g.layout,
    slots: g.slots,
    tfs: g.tfs,
    formVisible: g.formVisible,
    formPos: g.formPos,
    focusedChartIndex: g.focused,
    watchlistListId: g.watchlistListId,
  }
}

/** The symbol new cells get: the focused cell's, the first non-empty one, the catalogue's first, EURUSD. */
export function fillSymbol(g: GridState, firstCatalogueSymbol: string | null): string {
  return g.slots[g.focused] || g.slots.find((s) => s) || firstCatalogueSymbol || 'EURUSD'
}

export function chooseLayout(g: GridState, wanted: LayoutCode, tier: CapTier, firstCatalogueSymbol: string | null): GridState {
  const layout = isLayoutAllowed(wanted, tier) ? wanted : tierMaxLayout(tier) ?? wanted
  const n = cellCount(layout)
  const symbol = fillSymbol(g, firstCatalogueSymbol)
  const tf = g.tfs[g.focused] ?? '1m'
  const visible = g.formVisible[g.focused] ?? true
  const cells = Array.from({ length: n }, (_, i) => i)
  const keep = (i: number) => i < g.slots.length
  return {
    ...g,
    layout,
    slots: cells.map((i) => (keep(i) ? g.slots[i]! : symbol)),
    tfs: cells.map((i) => (keep(i) ? g.tfs[i]! : tf)),
    formVisible: cells.map((i) => (keep(i) ? g.formVisible[i]! : visible)),
    formPos: cells.map((i) => (keep(i) ? g.formPos[i]! : null)),
    chartStates: cells.map((i) => (keep(i) ? g.chartStates[i] ?? null : null)),
    focused: g.focused < n ? g.focused : n - 1,
  }
}

const without = <T>(xs: readonly T[], i: number): T[] => xs.filter((_, k) => k !== i)

/** Closes a cell; a grid of one cell stays as it is. */
export function closeCell(g: GridState, index: number): GridState {
  const n = g.slots.length
  if (n <= 1 || index < 0 || index >= n) return g
  const focused = index < g.focused ? g.focused - 1 : index === g.focused ? Math.max(0, index - 1) : g.focused
  return {
    ...g,
    layout: layoutForCount(n - 1),
    slots: without(g.slots, index),
    tfs: without(g.tfs, index),
    formVisible: without(g.formVisible, index),
    formPos: without(g.formPos, index),
    chartStates: without(g.chartStates, index),
    focused,
  }
}

const moved = <T>(xs: readonly T[], from: number, to: number): T[] => {
  const out = xs.slice()
  const [item] = out.splice(from, 1)
  out.splice(to, 0, item as T)
  return out
}

/** Moves cell `from` to position `to`; everything of the cell travels with it and focus follows it. */
export function reorderCells(g: GridState, from: number, to: number): GridState {
  const n = g.slots.length
  if (from === to || from < 0 || to < 0 || from >= n || to >= n) return g
  const order = moved(Array.from({ length: n }, (_, i) => i), from, to)
  return {
    ...g,
    slots: moved(g.slots, from, to),
    tfs: moved(g.tfs, from, to),
    formVisible: moved(g.formVisible, from, to),
    formPos: moved(g.formPos, from, to),
    chartStates: moved(g.chartStates, from, to),
    focused: order.indexOf(g.focused),
  }
}

export function setSlot(g: GridState, index: number, symbol: string): GridState {
  if (index < 0 || index >= g.slots.length) return g
  return { ...g, slots: g.slots.map((s, i) => (i === index ? symbol : s)), focused: index }
}

export function setTimeframe(g: GridState, index: number, tf: Timeframe): GridState {
  if (index < 0 || index >= g.tfs.length || g.tfs[index] === tf) return g
  return { ...g, tfs: g.tfs.map((t, i) => (i === index ? tf : t)) }
}

/**
 * The grid for a new capacity tier: shrunk to the tier's largest layout (the
 * focused cell and those after it, cyclically) with a copy kept to restore,
 * or the copy restored when its layout fits again.
 */
export function applyTier(g: GridState, saved: GridState | null, tier: CapTier): { grid: GridState; saved: GridState | null } {
  if (isLayoutAllowed(g.layout, tier)) {
    if (saved && saved.layout !== g.layout && isLayoutAllowed(saved.layout, tier)) return { grid: saved, saved: null }
    return { grid: g, saved }
  }
  const layout = tierMaxLayout(tier) ?? g.layout
  const n = cellCount(layout)
  const total = g.slots.length
  const picks = Array.from({ length: Math.min(n, total) }, (_, k) => (g.focused + k) % total)
  const pick = <T>(xs: readonly T[]) => picks.map((i) => xs[i]!)
  return {
    grid: {
      ...g,
      layout,
      slots: pick(g.slots),
      tfs: pick(g.tfs),
      formVisible: pick(g.formVisible),
      formPos: pick(g.formPos),
      chartStates: pick(g.chartStates),
      focused: 0,
    },
    saved: saved ?? g,
  }
}
