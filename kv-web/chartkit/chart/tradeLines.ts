// Horizontal lines the host places (positions, orders, alerts): kept as plain
// options and mounted on the main series as price lines, so they survive a
// change of chart type. Dragging is driven by the chart's pointer handling.
import type { IPriceLine, ISeriesApi, SeriesType } from 'lightweight-charts'
import type { ITradeLineApi, LineStyleCode } from '../api'

export interface TradeLineOptions {
  price: number
  text: string
  color: string
  style: LineStyleCode
  width: number
  editable: boolean
  cursor: string
}

/** Dark text on a light line colour (an alert's near-white), white on the rest. */
export function labelTextOn(color: string): string {
  const hex = /^#([0-9a-f]{6})$/i.exec(color)?.[1]
  const rgb = hex
    ? [0, 2, 4].map((i) => parseInt(hex.slice(i, i + 2), 16))
    : (/^rgba?\(([^)]+)\)$/i.exec(color)?.[1]?.split(',').slice(0, 3).map((v) => Number(v.trim())) ?? [0, 0, 0])
  const [r = 0, g = 0, b = 0] = rgb
  return (0.2126 * r + 0.7152 * g + 0.0722 * b) / 255 > 0.6 ? '#131722' : '#ffffff'
}

export class TradeLine implements ITradeLineApi {
  private line: IPriceLine | null = null
  private series: ISeriesApi<SeriesType> | null = null
  readonly options: TradeLineOptions = { price: 0, text: '', color: '#3283ff', style: 2, width: 1, editable: false, cursor: 'default' }
  movingHandler: ((price: number, y: number) => number) | null = null
  moveHandler: ((price: number) => void) | null = null
  dblClickHandler: (() => void) | null = null
  removed = false

  constructor(private readonly onRemove: (line: TradeLine) => void) {}

  mount(series: ISeriesApi<SeriesType> | null): void {
    this.unmount()
    this.series = series
    if (!series || this.removed) return
    this.line = series.createPriceLine(this.priceLineOptions())
  }

  unmount(): void {
    if (this.line && this.series) {
      try {
        this.series.removePriceLine(this.line)
      } catch {
        // The series is already gone with its lines.
      }
    }
    this.line = null
  }

  private priceLineOptions() {
    const o = this.options
    return {
      price: o.price,
      color: o.color,
      lineWidth: Math.max(1, Math.min(4, Math.round(o.width))) as 1 | 2 | 3 | 4,
      lineStyle: o.style,
      lineVisible: true,
      axisLabelVisible: true,
      title: o.text,
      axisLabelColor: o.color,
      axisLabelTextColor: labelTextOn(o.color),
    }
  }

  private apply(): this {
    this.line?.applyOptions(this.priceLineOptions())
    return this
  }

  setPrice(price: number): this {
    if (Number.isFinite(price)) this.options.price = price
    return this.apply()
  }
  getPrice(): number {
    return this.options.price
  }
  setText(text: string): this {
    this.options.text = text
    return this.apply()
  }
  setLineColor(color: string): this {
    this.options.color = color
    return this.apply()
  }
  setLineStyle(style: LineStyleCode): this {
    this.options.style = style
    return this.apply()
  }
  setLineWidth(width: number): this {
    this.options.width = width
    return this.apply()
  }
  setEditable(editable: boolean): this {
    this.options.editable = editable
    return this
  }
  setCursor(cursor: string): this {
    this.options.cursor = cursor
    return this
  }
  onMoving(callback: (price: number, y: number) => number): this {
    this.movingHandler = callback
    return this
  }
  onMove(callback: (price: number) => void): this {
    this.moveHandler = callback
    return this
  }
  onDoubleClick(callback: () => void): this {
    this.dblClickHandler = callback
    return this
  }
  remove(): void {
    if (this.removed) return
    this.removed = true
    this.unmount()
    this.onRemove(this)
  }
}
