// Indicators on the chart: each study owns its steppers' state and its
// series; history recomputes them, a live bar updates only the last value.
import { HistogramSeries, LineSeries, type IChartApi, type ISeriesApi, type SeriesType } from 'lightweight-charts'
import { chartTime } from './chartTime'
import { type IndicatorKind, IncrementalIndicator, stepperFor, INDICATOR_DEFAULTS } from '../model/indicators'
import type { KitBar } from '../model/units'
import type { ChartLook } from '../model/theme'

/** Indicators drawn in a pane of their own below the price. */
const OWN_PANE: ReadonlySet<IndicatorKind> = new Set(['rsi', 'macd'])

const LINE_COLOURS: Record<IndicatorKind, readonly string[]> = {
  sma: ['#f5a623'],
  ema: ['#ab47bc'],
  bb: ['#42a5f5', '#ff9800', '#42a5f5'],
  rsi: ['#ab47bc'],
  macd: ['#2962ff', '#ff6d00', '#26a69a'],
  volume: ['#26a69a'],
}

export interface StudySpec {
  readonly kind: IndicatorKind
  readonly inputs: readonly number[]
}

export class Study {
  private readonly indicator: IncrementalIndicator
  private series: ISeriesApi<SeriesType>[] = []

  constructor(
    readonly id: string,
    readonly spec: StudySpec,
    private readonly chart: IChartApi,
  ) {
    this.indicator = new IncrementalIndicator(stepperFor(spec.kind, spec.inputs))
  }

  get inputs(): readonly number[] {
    return this.spec.inputs.length ? this.spec.inputs : INDICATOR_DEFAULTS[this.spec.kind]
  }

  mount(look: ChartLook): void {
    const kind = this.spec.kind
    const pane = OWN_PANE.has(kind) ? this.chart.panes().length : 0
    const colours = LINE_COLOURS[kind]
    if (kind === 'volume') {
      const s = this.chart.addSeries(HistogramSeries, { priceScaleId: 'kit-volume', priceFormat: { type: 'volume' }, lastValueVisible: false, priceLineVisible: false }, 0)
      s.priceScale().applyOptions({ scaleMargins: { top: 0.8, bottom: 0 } })
      this.series = [s]
      return
    }
    this.series = this.indicator.lines.map((line, i) => {
      if (kind === 'macd' && line === 'histogram') {
        return this.chart.addSeries(HistogramSeries, { color: colours[i], lastValueVisible: false, priceLineVisible: false }, pane)
      }
      return this.chart.addSeries(LineSeries, {
        color: colours[i] ?? look.text,
        lineWidth: 1,
        lastValueVisible: kind === 'rsi' || kind === 'macd',
        priceLineVisible: false,
        crosshairMarkerVisible: false,
      }, pane)
    })
    if (pane > 0) this.chart.panes()[pane]?.setStretchFactor(0.35)
  }

  unmount(): void {
    for (const s of this.series) {
      try {
        this.chart.removeSeries(s)
      } catch {
        // Already gone with the chart.
      }
    }
    this.series = []
  }

  setHistory(bars: readonly KitBar[], look: ChartLook): void {
    const values = this.indicator.reset(bars)
    if (this.spec.kind === 'volume') {
      this.series[0]?.setData(bars.map((b) => this.volumePoint(b, look)))
      return
    }
    this.indicator.lines.forEach((line, i) => {
      const data = bars.map((b, k) => {
        const v = values[k]?.[line]
        return v === null || v === undefined ? { time: chartTime(b.time) } : this.point(b, line, v)
      })
      this.series[i]?.setData(data)
    })
  }

  update(bar: KitBar, look: ChartLook): void {
    if (this.spec.kind === 'volume') {
      this.series[0]?.update(this.volumePoint(bar, look))
      this.indicator.update(bar)
      return
    }
    const values = this.indicator.update(bar)
    if (!values) return
    this.indicator.lines.forEach((line, i) => {
      const v = values[line]
      this.series[i]?.update(v === null || v === undefined ? { time: chartTime(bar.time) } : this.point(bar, line, v))
    })
  }

  ownsSeries(s: ISeriesApi<SeriesType>): boolean {
    return this.series.includes(s)
  }

  private point(bar: KitBar, line: string, value: number) {
    if (this.spec.kind === 'macd' && line === 'histogram') {
      return { time: chartTime(bar.time), value, color: value >= 0 ? 'rgba(38,166,154,0.6)' : 'rgba(239,83,80,0.6)' }
    }
    return { time: chartTime(bar.time), value }
  }

  private volumePoint(bar: KitBar, look: ChartLook) {
    const up = bar.close >= bar.open
    return { time: chartTime(bar.time), value: bar.volume, color: withAlpha(up ? look.upColor : look.downColor, 0.35) }
  }
}

function withAlpha(hex: string, alpha: number): string {
  const m = /^#([0-9a-f]{6})$/i.exec(hex)
  if (!m) return hex
  const n = parseInt(m[1]!, 16)
  return `rgba(${(n >> 16) & 255},${(n >> 8) & 255},${n & 255},${alpha})`
}

export const STUDY_NAMES: Record<string, IndicatorKind> = {
  'Moving Average': 'sma',
  'Moving Average Exponential': 'ema',
  'Bollinger Bands': 'bb',
  'Relative Strength Index': 'rsi',
  MACD: 'macd',
  Volume: 'volume',
}
