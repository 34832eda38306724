// Plain drawing instructions in pane pixels. Views build them from the model;
// renderers draw them; nothing here knows about bars, prices or the chart.

export interface SceneLine {
  readonly type: 'line'
  readonly x1: number
  readonly y1: number
  readonly x2: number
  readonly y2: number
  readonly color: string
  readonly width: number
  readonly dash: readonly number[]
}

export interface SceneRect {
  readonly type: 'rect'
  readonly x: number
  readonly y: number
  readonly w: number
  readonly h: number
  readonly stroke: string | null
  readonly fill: string | null
  readonly width: number
}

export interface SceneText {
  readonly type: 'text'
  readonly x: number
  readonly y: number
  readonly text: string
  readonly color: string
  readonly fontSize: number
  readonly align: 'left' | 'center' | 'right'
  readonly baseline: 'top' | 'middle' | 'bottom'
  readonly background: string | null
}

export interface SceneArrow {
  readonly type: 'arrow'
  readonly x: number
  readonly y: number
  readonly up: boolean
  readonly color: string
}

export interface SceneHandle {
  readonly type: 'handle'
  readonly x: number
  readonly y: number
  readonly color: string
}

export interface ScenePolygon {
  readonly type: 'polygon'
  readonly points: readonly (readonly [number, number])[]
  readonly fill: string
}

export type ScenePrimitive = SceneLine | SceneRect | SceneText | SceneArrow | SceneHandle | ScenePolygon

export function dashFor(style: 'solid' | 'dotted' | 'dashed', width: number): number[] {
  if (style === 'dotted') return [width, width * 2]
  if (style === 'dashed') return [width * 4, width * 3]
  return []
}

/** Distance from (px, py) to the segment (x1, y1)–(x2, y2). */
export function distanceToSegment(px: number, py: number, x1: number, y1: number, x2: number, y2: number): number {
  const dx = x2 - x1
  const dy = y2 - y1
  const len2 = dx * dx + dy * dy
  const t = len2 === 0 ? 0 : Math.max(0, Math.min(1, ((px - x1) * dx + (py - y1) * dy) / len2))
  return Math.hypot(px - (x1 + t * dx), py - (y1 + t * dy))
}

/** Whether a primitive lies under the pointer (within `tolerance` pixels of a line or edge). */
export function primitiveHit(p: ScenePrimitive, x: number, y: number, tolerance: number): boolean {
  switch (p.type) {
    case 'line':
      return distanceToSegment(x, y, p.x1, p.y1, p.x2, p.y2) <= tolerance + p.width / 2
    case 'rect': {
      const inside = x >= p.x - tolerance && x <= p.x + p.w + tolerance && y >= p.y - tolerance && y <= p.y + p.h + tolerance
      if (!inside) return false
      if (p.fill) return true
      const nearEdge =
        Math.abs(x - p.x) <= tolerance || Math.abs(x - (p.x + p.w)) <= tolerance ||
        Math.abs(y - p.y) <= tolerance || Math.abs(y - (p.y + p.h)) <= tolerance
      return nearEdge
    }
    case 'text': {
      const w = p.text.length * p.fontSize * 0.6
      const left = p.align === 'left' ? p.x : p.align === 'center' ? p.x - w / 2 : p.x - w
      const top = p.baseline === 'top' ? p.y : p.baseline === 'middle' ? p.y - p.fontSize / 2 : p.y - p.fontSize
      return x >= left - 2 && x <= left + w + 2 && y >= top - 2 && y <= top + p.fontSize + 2
    }
    case 'arrow':
      return Math.abs(x - p.x) <= 9 && Math.abs(y - p.y) <= 14
    case 'handle':
      return Math.hypot(x - p.x, y - p.y) <= tolerance + 2
    case 'polygon':
      return false
  }
}
