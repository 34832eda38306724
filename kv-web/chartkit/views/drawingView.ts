// The view of one drawing: turns its anchor points into scene primitives in
// pane pixels through the chart's converters. Rebuilt only when the drawing,
// the visible range or the pane size changed.
import { type Drawing, FIB_LEVELS } from '../model/drawings'
import type { Coordinate, Price, UnixTime } from '../model/units'
import { type ScenePrimitive, dashFor, primitiveHit } from './scene'

export interface PaneConverters {
  x(t: UnixTime): Coordinate | null
  y(p: Price): Coordinate | null
  readonly width: number
  readonly height: number
  formatPrice(p: number): string
}

export interface DrawingScene {
  readonly id: string
  /** The lines, shapes and texts of the drawing itself. */
  readonly body: readonly ScenePrimitive[]
  /** Handles of the anchor points, shown while selected. */
  readonly handles: readonly ScenePrimitive[]
}

function extendTo(x1: number, y1: number, x2: number, y2: number, width: number, height: number): [number, number] {
  const dx = x2 - x1
  const dy = y2 - y1
  if (dx === 0 && dy === 0) return [x2, y2]
  // Far enough along the direction to leave the pane whatever its size.
  const k = (Math.max(width, height) * 4) / Math.hypot(dx, dy)
  return [x2 + dx * k, y2 + dy * k]
}

function withAlpha(color: string, alpha: number): string {
  const m = /^#([0-9a-f]{6})$/i.exec(color)
  if (!m) return color
  const n = parseInt(m[1]!, 16)
  return `rgba(${(n >> 16) & 255},${(n >> 8) & 255},${n & 255},${alpha})`
}

export function drawingScene(d: Drawing, conv: PaneConverters, selected: boolean): DrawingScene | null {
  const pts: [number, number][] = []
  for (const p of d.points) {
    const x = conv.x(p.time)
    const y = conv.y(p.price)
    if (x === null || y === null) return null
    pts.push([x, y])
  }
  const { color, width } = d.style
  const lineWidth = selected ? width + 1 : width
  const dash = dashFor(d.style.lineStyle, width)
  const line = (x1: number, y1: number, x2: number, y2: number, c = color, w = lineWidth, ds: readonly number[] = dash): ScenePrimitive => ({
    type: 'line', x1, y1, x2, y2, color: c, width: w, dash: ds,
  })
  const body: ScenePrimitive[] = []
  const [a, b, c] = pts
  switch (d.kind) {
    case 'trend_line':
      body.push(line(a![0], a![1], b![0], b![1]))
      break
    case 'ray': {
      const [ex, ey] = extendTo(a![0], a![1], b![0], b![1], conv.width, conv.height)
      body.push(line(a![0], a![1], ex, ey))
      break
    }
    case 'horizontal_line':
      body.push(line(0, a![1], conv.width, a![1]))
      if (d.style.showPrice || d.text) {
        body.push({ type: 'text', x: 4, y: a![1] - 3, text: d.text || conv.formatPrice(d.points[0]!.price), color, fontSize: 11, align: 'left', baseline: 'bottom', background: null })
      }
      break
    case 'horizontal_ray':
      body.push(line(a![0], a![1], conv.width, a![1]))
      break
    case 'vertical_line':
      body.push(line(a![0], 0, a![0], conv.height))
      break
    case 'rectangle': {
      const x = Math.min(a![0], b![0])
      const y = Math.min(a![1], b![1])
      body.push({ type: 'rect', x, y, w: Math.abs(b![0] - a![0]), h: Math.abs(b![1] - a![1]), stroke: color, fill: withAlpha(color, 0.12), width: lineWidth })
      break
    }
    case 'fib_retracement': {
      const x1 = Math.min(a![0], b![0])
      const x2 = Math.max(a![0], b![0])
      const p0 = d.points[0]!.price
      const p1 = d.points[1]!.price
      for (const level of FIB_LEVELS) {
        // 0 at the second point, 1 at the first, as retracements are read.
        const lp = (p1 + (p0 - p1) * level) as Price
        const y = conv.y(lp)
        if (y === null) continue
        body.push(line(x1, y, x2, y, color, 1, []))
        body.push({ type: 'text', x: x1 + 2, y: y - 2, text: `${level} (${conv.formatPrice(lp)})`, color, fontSize: 11, align: 'left', baseline: 'bottom', background: null })
      }
      body.push(line(a![0], a![1], b![0], b![1], withAlpha(color, 0.6), 1, [4, 4]))
      break
    }
    case 'parallel_channel': {
      // The third point sets the offset of the parallel line.
      const slope = b![0] === a![0] ? 0 : (b![1] - a![1]) / (b![0] - a![0])
      const offset = c![1] - (a![1] + slope * (c![0] - a![0]))
      body.push({ type: 'polygon', points: [[a![0], a![1]], [b![0], b![1]], [b![0], b![1] + offset], [a![0], a![1] + offset]], fill: withAlpha(color, 0.1) })
      body.push(line(a![0], a![1], b![0], b![1]))
      body.push(line(a![0], a![1] + offset, b![0], b![1] + offset))
      body.push(line(a![0], a![1] + offset / 2, b![0], b![1] + offset / 2, color, 1, [4, 4]))
      break
    }
    case 'text':
      body.push({ type: 'text', x: a![0], y: a![1], text: d.text || '…', color, fontSize: d.style.fontSize, align: 'left', baseline: 'middle', background: null })
      break
    case 'arrow_up':
    case 'arrow_down':
      body.push({ type: 'arrow', x: a![0], y: a![1], up: d.kind === 'arrow_up', color })
      if (d.text) {
        const up = d.kind === 'arrow_up'
        body.push({ type: 'text', x: a![0], y: a![1] + (up ? 16 : -16), text: d.text, color, fontSize: 11, align: 'center', baseline: up ? 'top' : 'bottom', background: null })
      }
      break
  }
  const handles: ScenePrimitive[] = selected ? pts.map(([x, y]) => ({ type: 'handle', x, y, color })) : []
  return { id: d.id, body, handles }
}

export type DrawingHit = { readonly id: string; readonly part: 'body' } | { readonly id: string; readonly part: 'point'; readonly index: number }

/** The drawing under the pointer, topmost (last drawn) first; a selected drawing's handles win. */
export function hitTestScenes(scenes: readonly DrawingScene[], x: number, y: number, selectedId: string | null): DrawingHit | null {
  for (let i = scenes.length - 1; i >= 0; i--) {
    const s = scenes[i]!
    if (s.id !== selectedId) continue
    const index = s.handles.findIndex((h) => primitiveHit(h, x, y, 5))
    if (index >= 0) return { id: s.id, part: 'point', index }
  }
  for (let i = scenes.length - 1; i >= 0; i--) {
    const s = scenes[i]!
    if (s.body.some((p) => primitiveHit(p, x, y, 4))) return { id: s.id, part: 'body' }
  }
  return null
}
