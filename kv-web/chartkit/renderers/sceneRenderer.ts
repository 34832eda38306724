// Draws scene primitives on a canvas in media (CSS pixel) coordinates. It reads
// only the plain data it is given.
import type { ScenePrimitive } from '../views/scene'

export function drawScene(ctx: CanvasRenderingContext2D, primitives: readonly ScenePrimitive[]): void {
  for (const p of primitives) {
    ctx.save()
    switch (p.type) {
      case 'line':
        ctx.strokeStyle = p.color
        ctx.lineWidth = p.width
        ctx.setLineDash(p.dash as number[])
        ctx.beginPath()
        ctx.moveTo(p.x1, p.y1)
        ctx.lineTo(p.x2, p.y2)
        ctx.stroke()
        break
      case 'rect':
        if (p.fill) {
          ctx.fillStyle = p.fill
          ctx.fillRect(p.x, p.y, p.w, p.h)
        }
        if (p.stroke) {
          ctx.strokeStyle = p.stroke
          ctx.lineWidth = p.width
          ctx.strokeRect(p.x, p.y, p.w, p.h)
        }
        break
      case 'polygon':
        ctx.fillStyle = p.fill
        ctx.beginPath()
        p.points.forEach(([x, y], i) => (i === 0 ? ctx.moveTo(x, y) : ctx.lineTo(x, y)))
        ctx.closePath()
        ctx.fill()
        break
      case 'text': {
        ctx.font = `${p.fontSize}px system-ui, -apple-system, 'Segoe UI', Roboto, sans-serif`
        ctx.textAlign = p.align
        ctx.textBaseline = p.baseline
        if (p.background) {
          const w = ctx.measureText(p.text).width
          const left = p.align === 'left' ? p.x : p.align === 'center' ? p.x - w / 2 : p.x - w
          const top = p.baseline === 'top' ? p.y : p.baseline === 'middle' ? p.y - p.fontSize / 2 : p.y - p.fontSize
          ctx.fillStyle = p.background
          ctx.fillRect(left - 4, top - 2, w + 8, p.fontSize + 4)
        }
        ctx.fillStyle = p.color
        ctx.fillText(p.text, p.x, p.y)
        break
      }
      case 'arrow': {
        const dir = p.up ? 1 : -1
        ctx.fillStyle = p.color
        ctx.beginPath()
        ctx.moveTo(p.x, p.y)
        ctx.lineTo(p.x - 8, p.y + 9 * dir)
        ctx.lineTo(p.x - 3, p.y + 9 * dir)
        ctx.lineTo(p.x - 3, p.y + 16 * dir)
        ctx.lineTo(p.x + 3, p.y + 16 * dir)
        ctx.lineTo(p.x + 3, p.y + 9 * dir)
        ctx.lineTo(p.x + 8, p.y + 9 * dir)
        ctx.closePath()
        ctx.fill()
        break
      }
      case 'handle':
        ctx.fillStyle = '#ffffff'
        ctx.strokeStyle = p.color
        ctx.lineWidth = 2
        ctx.beginPath()
        ctx.arc(p.x, p.y, 4.5, 0, Math.PI * 2)
        ctx.fill()
        ctx.stroke()
        break
    }
    ctx.restore()
  }
}
