// The drawings a user places on a chart: what each tool needs, the record
// kept per drawing, and the line-tools state format the chart saves and the
// drawings adapter loads (sources and groups keyed by id).
import { type AnchorPoint, type Price, type UnixTime, price, unixTime } from './units'

export const DRAWING_KINDS = [
  'trend_line',
  'ray',
  'horizontal_line',
  'horizontal_ray',
  'vertical_line',
  'rectangle',
  'fib_retracement',
  'parallel_channel',
  'text',
  'arrow_up',
  'arrow_down',
] as const
export type DrawingKind = (typeof DRAWING_KINDS)[number]

/** Anchor points each tool is placed with. */
export const POINTS_NEEDED: Record<DrawingKind, number> = {
  trend_line: 2,
  ray: 2,
  horizontal_line: 1,
  horizontal_ray: 1,
  vertical_line: 1,
  rectangle: 2,
  fib_retracement: 2,
  parallel_channel: 3,
  text: 1,
  arrow_up: 1,
  arrow_down: 1,
}

export const FIB_LEVELS = [0, 0.236, 0.382, 0.5, 0.618, 0.786, 1] as const

export type LineStyle = 'solid' | 'dotted' | 'dashed'

export interface DrawingStyle {
  readonly color: string
  readonly width: number
  readonly lineStyle: LineStyle
  /** Font size of texts and labels. */
  readonly fontSize: number
  /** Label drawn beside horizontal lines; shown on the price scale when `showPrice`. */
  readonly showPrice: boolean
}

export interface Drawing {
  readonly id: string
  readonly kind: DrawingKind
  readonly points: readonly AnchorPoint[]
  readonly style: DrawingStyle
  readonly text: string
  readonly symbol: string
  /** Drawings the host places (trade lines, alerts) are not saved, selected or listed. */
  readonly system: boolean
  readonly locked: boolean
}

export const DEFAULT_STYLE: DrawingStyle = {
  color: '#3283ff',
  width: 2,
  lineStyle: 'solid',
  fontSize: 13,
  showPrice: false,
}

export function isDrawingKind(value: unknown): value is DrawingKind {
  return typeof value === 'string' && (DRAWING_KINDS as readonly string[]).includes(value)
}

/** One saved drawing as it travels in the line-tools state. */
export interface SavedSource {
  readonly id: string
  readonly type: DrawingKind
  readonly symbol: string
  readonly state: {
    readonly points: readonly { readonly time: number; readonly price: number }[]
    readonly state: DrawingStyle & { readonly symbol: string; readonly text: string }
  }
}

export interface LineToolsState {
  readonly sources: Map<string, SavedSource | null> | null
  readonly groups: Map<string, unknown>
  readonly symbol?: string
}

export function toSavedSource(d: Drawing): SavedSource {
  return {
    id: d.id,
    type: d.kind,
    symbol: d.symbol,
    state: {
      points: d.points.map((p) => ({ time: p.time, price: p.price })),
      state: { ...d.style, symbol: d.symbol, text: d.text },
    },
  }
}

const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v)

/** A drawing back from a saved source; null when the source is not one we can draw. */
export function fromSavedSource(id: string, source: unknown, fallbackSymbol: string): Drawing | null {
  if (!source || typeof source !== 'object') return null
  const s = source as Partial<SavedSource>
  if (!isDrawingKind(s.type)) return null
  const rawPoints = s.state?.points
  if (!Array.isArray(rawPoints)) return null
  const points: AnchorPoint[] = []
  for (const p of rawPoints as unknown[]) {
    const q = p as { time?: unknown; price?: unknown }
    if (!finite(q?.time) || !finite(q?.price)) return null
    points.push({ time: unixTime(q.time), price: price(q.price) })
  }
  if (points.length !== POINTS_NEEDED[s.type]) return null
  const st = (s.state?.state ?? {}) as Partial<DrawingStyle & { text: string; symbol: string }>
  const lineStyle: LineStyle = st.lineStyle === 'dotted' || st.lineStyle === 'dashed' ? st.lineStyle : 'solid'
  return {
    id,
    kind: s.type,
    points,
    style: {
      color: typeof st.color === 'string' ? st.color : DEFAULT_STYLE.color,
      width: finite(st.width) && st.width >= 1 && st.width <= 8 ? st.width : DEFAULT_STYLE.width,
      lineStyle,
      fontSize: finite(st.fontSize) && st.fontSize >= 8 && st.fontSize <= 40 ? st.fontSize : DEFAULT_STYLE.fontSize,
      showPrice: st.showPrice === true,
    },
    text: typeof st.text === 'string' ? st.text : '',
    symbol: typeof s.symbol === 'string' && s.symbol ? s.symbol : typeof st.symbol === 'string' && st.symbol ? st.symbol : fallbackSymbol,
    system: false,
    locked: false,
  }
}

/** Moves every point of a drawing by a time and price offset. */
export function translateDrawing(d: Drawing, dt: number, dp: number): Drawing {
  return { ...d, points: d.points.map((p) => ({ time: unixTime(p.time + dt), price: price(p.price + dp) })) }
}

export function movePoint(d: Drawing, index: number, to: AnchorPoint): Drawing {
  return { ...d, points: d.points.map((p, i) => (i === index ? to : p)) }
}

/** Magnet: the bar's open, high, low or close nearest to the price, when one is near enough. */
export function magnetPrice(
  wanted: Price,
  bar: { open: number; high: number; low: number; close: number } | null,
  tolerance: number,
): Price {
  if (!bar) return wanted
  let best: number = wanted
  let bestDistance = tolerance
  for (const v of [bar.open, bar.high, bar.low, bar.close]) {
    const d = Math.abs(v - wanted)
    if (d <= bestDistance) {
      best = v
      bestDistance = d
    }
  }
  return price(best)
}

export type { AnchorPoint, Price, UnixTime }
