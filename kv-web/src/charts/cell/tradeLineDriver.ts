// Draws a cell's trade lines on its chart and turns their drags into commits
// or snap-backs. Rebuilt whole on every change of its inputs; a newer redraw
// makes an older one's lines go away.
import type { IChartApi, ITradeLineApi } from 'charting_library'
import { type AlertLineInput, type LevelCheck, LINE_COLOURS, type PositionLineInput, checkLevel, dragLabel, lineSpecs, snapToTick } from '../tradeLines/rules'

export interface TradeLineHandlers {
  commitLevel(positionId: string, role: 'sl' | 'tp', price: number): void
  snapBack(check: Exclude<LevelCheck, { ok: true }>): void
  moveAlert(alertId: string, price: number): void
  positionDoubleClick(positionId: string): void
  alertDoubleClick(alertId: string): void
  /** The floating label while dragging (null hides it). */
  dragLabel(label: { text: string; y: number; invalid: boolean } | null): void
}

export class TradeLineDriver {
  private lines: ITradeLineApi[] = []
  private generation = 0

  constructor(private readonly handlers: TradeLineHandlers) {}

  redraw(chart: IChartApi, positions: readonly PositionLineInput[], alerts: readonly AlertLineInput[], alertColour: string): void {
    this.generation++
    this.clear()
    const byId = new Map(positions.map((p) => [p.id, p]))
    const alertsById = new Map(alerts.map((a) => [a.alertId, a]))
    for (const spec of lineSpecs(positions, alerts, alertColour)) {
      let line: ITradeLineApi
      try {
        line = chart.createTradeLine()
      } catch {
        continue // A line the chart cannot draw is skipped.
      }
      line.setPrice(spec.price).setText(spec.text).setLineColor(spec.color).setLineStyle(2).setLineWidth(1).setEditable(spec.editable)
        .setCursor(spec.role === 'entry' ? 'pointer' : 'grab')
      if (spec.role === 'alert') {
        const a = alertsById.get(spec.ref)!
        line.onMoving((price, y) => {
          const snapped = snapToTick(price, a.tickSize)
          this.handlers.dragLabel({ text: snapped.toFixed(a.digits ?? 5), y, invalid: false })
          return snapped
        })
        line.onMove((price) => {
          this.handlers.dragLabel(null)
          if (Math.abs(price - spec.price) < 1e-12) return
          this.handlers.moveAlert(a.alertId, snapToTick(price, a.tickSize))
        })
        line.onDoubleClick(() => this.handlers.alertDoubleClick(a.alertId))
      } else {
        const p = byId.get(spec.ref)!
        if (spec.role === 'sl' || spec.role === 'tp') {
          const role = spec.role
          line.onMoving((price, y) => {
            const snapped = snapToTick(price, p.tickSize)
            const invalid = !checkLevel(p, role, snapped).ok
            line.setLineColor(invalid ? LINE_COLOURS.invalid : spec.color)
            this.handlers.dragLabel({ text: dragLabel(p, snapped), y, invalid })
            return snapped
          })
          line.onMove((price) => {
            this.handlers.dragLabel(null)
            const snapped = snapToTick(price, p.tickSize)
            if (Math.abs(snapped - spec.price) < 1e-12) {
              line.setLineColor(spec.color).setPrice(spec.price)
              return
            }
            const check = checkLevel(p, role, snapped)
            if (!check.ok) {
              line.setLineColor(spec.color).setPrice(spec.price)
              this.handlers.snapBack(check)
              return
            }
            line.setLineStyle(1)
            this.handlers.commitLevel(p.id, role, snapped)
          })
        }
        line.onDoubleClick(() => this.handlers.positionDoubleClick(p.id))
      }
      this.lines.push(line)
    }
  }

  clear(): void {
    for (const l of this.lines) {
      try {
        l.remove()
      } catch {
        // Gone with its chart.
      }
    }
    this.lines = []
  }
}
