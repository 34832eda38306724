// One chart: the series of a symbol at a resolution, its studies, drawings and
// host lines, and the pointer and keyboard handling that edits them. The
// widget wraps it with the header, toolbars and pop-ups.
import {
  AreaSeries, BarSeries, CandlestickSeries, ColorType, CrosshairMode, LineSeries, createChart,
  type IChartApi as LwChart, type ISeriesApi, type Logical, type MouseEventParams, type SeriesType, type Time,
} from 'lightweight-charts'
import type { CreateShapeOptions, IDatafeedChartApi, LibrarySymbolInfo, LineToolsAndGroupsState, ShapePoint } from '../api'
import { BarSource } from './barSource'
import { chartTime } from './chartTime'
import { DrawingLayer } from './drawingLayer'
import { Study, type StudySpec } from './studies'
import { TradeLine } from './tradeLines'
import {
  DEFAULT_STYLE, type Drawing, type DrawingKind, type LineStyle, POINTS_NEEDED, fromSavedSource, magnetPrice, movePoint,
  toSavedSource, translateDrawing, type SavedSource,
} from '../model/drawings'
import type { IndicatorKind } from '../model/indicators'
import { type Resolution, type ServedResolutions, baseResolution, resolutionMinutes } from '../model/resolution'
import type { ChartLook } from '../model/theme'
import { TimeIndex } from '../model/timeIndex'
import { type AnchorPoint, type KitBar, type Price, type UnixTime, barIndex, coordinate, price, unixTime } from '../model/units'
import { type DrawingHit, type DrawingScene, type PaneConverters, drawingScene, hitTestScenes } from '../views/drawingView'
import type { ScenePrimitive } from '../views/scene'

export type ChartType = 0 | 1 | 2 | 3
export type Tool = 'cursor' | DrawingKind
export type ChartStatus = { type: 'loading' } | { type: 'ready' } | { type: 'no_data' } | { type: 'error'; reason: string }

export interface ControllerEvents {
  status(s: ChartStatus): void
  /** Bars or the hovered bar changed: the legend shows this bar (null: none). */
  legend(bar: KitBar | null, previousClose: number | null): void
  studiesChanged(): void
  toolChanged(tool: Tool): void
  drawingEvent(id: string, type: 'create' | 'remove' | 'points_changed' | 'properties_changed'): void
  /** Something a saved state holds changed. */
  stateChanged(): void
  dataLoaded(): void
  /** A drawing was right-clicked or the empty chart was: the widget shows the menu. */
  contextMenu(at: { x: number; y: number }, drawingId: string | null): void
  /** Text of a text drawing is asked for (new or edited). */
  askText(current: string): Promise<string | null>
}

interface DragState {
  readonly kind: 'drawing' | 'line' | 'pan-guard'
  readonly pointerId: number
  readonly startX: number
  readonly startY: number
  readonly drawing?: Drawing
  readonly hit?: DrawingHit
  readonly line?: TradeLine
  lastPrice?: number
  moved: boolean
}

const SERVED_DEFAULT: ServedResolutions = { intraday: [1, 5, 15, 60, 240], daily: [1] }
let idCounter = 0
const newId = (prefix: string) => `${prefix}${Date.now().toString(36)}${(++idCounter).toString(36)}`

export class ChartController {
  readonly chart: LwChart
  private main: ISeriesApi<SeriesType> | null = null
  private type: ChartType = 1
  private readonly layer: DrawingLayer
  private source: BarSource | null = null
  private info: LibrarySymbolInfo | null = null
  private served: ServedResolutions = SERVED_DEFAULT
  private timeIndex = new TimeIndex([], 60)
  private readonly studies = new Map<string, Study>()
  private readonly drawings = new Map<string, Drawing>()
  private readonly lines = new Set<TradeLine>()
  private selected: string | null = null
  private toolValue: Tool = 'cursor'
  private placing: AnchorPoint[] = []
  private pointer: { x: number; y: number } | null = null
  private drag: DragState | null = null
  private magnetOn = false
  private hoverBar: KitBar | null = null
  private livePlanned = false
  private pendingLive: KitBar | null = null
  private destroyed = false
  private loadToken = 0
  private symbolValue: string
  private resolutionValue: Resolution
  private readonly cleanups: (() => void)[] = []

  constructor(
    private readonly host: HTMLElement,
    private readonly datafeed: IDatafeedChartApi,
    symbol: string,
    resolution: Resolution,
    private look: ChartLook,
    private readonly events: ControllerEvents,
    /** A valid language tag for dates (see model/dateLocale). */
    locale: string,
  ) {
    this.symbolValue = symbol
    this.resolutionValue = resolution
    this.chart = createChart(host, { autoSize: true, localization: { locale } })
    this.layer = new DrawingLayer({ buildScenes: () => this.buildScenes() })
    this.applyLook(look)
    this.mountMain()
    this.chart.subscribeCrosshairMove(this.onCrosshair)
    this.chart.timeScale().subscribeVisibleLogicalRangeChange(this.onRange)
    this.listen()
  }

  // ── what the widget reads ──────────────────────────────────────────────
  get symbol(): string { return this.symbolValue }
  get resolution(): Resolution { return this.resolutionValue }
  get chartType(): ChartType { return this.type }
  get tool(): Tool { return this.toolValue }
  get magnet(): boolean { return this.magnetOn }
  get symbolInfo(): LibrarySymbolInfo | null { return this.info }
  get bars(): readonly KitBar[] { return this.source?.bars ?? [] }
  get selectedDrawing(): Drawing | null { return this.selected ? this.drawings.get(this.selected) ?? null : null }
  studyList(): { id: string; kind: IndicatorKind; inputs: readonly number[] }[] {
    return [...this.studies.values()].map((s) => ({ id: s.id, kind: s.spec.kind, inputs: s.inputs }))
  }
  drawingList(): Drawing[] { return [...this.drawings.values()] }

  // ── data ───────────────────────────────────────────────────────────────
  /** Resolves the symbol and loads its bars; a newer call supersedes an older one. */
  load(): void {
    const token = ++this.loadToken
    this.source?.stop()
    this.source = null
    this.pendingLive = null
    this.events.status({ type: 'loading' })
    let answered = false
    const onResolved = (info: LibrarySymbolInfo) => {
      if (answered || token !== this.loadToken || this.destroyed) return
      answered = true
      this.info = info
      this.served = servedOf(info)
      const digits = Math.max(0, Math.round(Math.log10(info.pricescale || 1)))
      this.main?.applyOptions({ priceFormat: { type: 'price', precision: digits, minMove: 1 / (info.pricescale || 1) } })
      const base = baseResolution(this.resolutionValue, this.served)
      if (!base) {
        this.events.status({ type: 'error', reason: 'unsupported_resolution' })
        return
      }
      this.source = new BarSource(this.datafeed, info, this.resolutionValue, base, {
        history: (bars) => this.onHistory(token, bars),
        live: (bar) => this.onLive(token, bar),
        failed: (reason) => {
          if (token !== this.loadToken) return
          this.setSeriesData([])
          this.events.status(reason === 'no_data' ? { type: 'no_data' } : { type: 'error', reason })
        },
      })
      this.source.start()
    }
    const resolve = () => {
      try {
        this.datafeed.resolveSymbol(this.symbolValue, onResolved, (reason) => {
          if (answered || token !== this.loadToken) return
          answered = true
          this.setSeriesData([])
          this.events.status({ type: 'error', reason })
        })
      } catch {
        this.events.status({ type: 'error', reason: 'datafeed_error' })
      }
    }
    resolve()
  }

  setSymbol(symbol: string, resolution?: Resolution): void {
    const changedSymbol = symbol !== this.symbolValue
    this.symbolValue = symbol
    if (resolution) this.resolutionValue = resolution
    if (changedSymbol) {
      // Drawings belong to a symbol: the host reloads the new symbol's set.
      for (const [id, d] of this.drawings) if (!d.system) this.drawings.delete(id)
      this.selected = null
      this.markDrawingCount()
    }
    this.load()
    this.events.stateChanged()
  }

  setResolution(resolution: Resolution): void {
    if (resolution === this.resolutionValue) return
    this.resolutionValue = resolution
    this.load()
    this.events.stateChanged()
  }

  private onHistory(token: number, bars: readonly KitBar[]): void {
    if (token !== this.loadToken || this.destroyed) return
    const wasEmpty = this.timeIndex.length === 0
    const range = this.chart.timeScale().getVisibleLogicalRange()
    const added = bars.length - this.timeIndex.length
    this.timeIndex = new TimeIndex(bars.map((b) => b.time), resolutionMinutes(this.resolutionValue) * 60)
    this.setSeriesData(bars)
    if (!wasEmpty && range && added > 0 && this.chart.timeScale().getVisibleLogicalRange()) {
      // An older page was prepended: keep the same bars in view.
      this.chart.timeScale().setVisibleLogicalRange({ from: range.from + added, to: range.to + added })
    }
    this.events.status({ type: 'ready' })
    this.events.legend(bars[bars.length - 1] ?? null, bars[bars.length - 2]?.close ?? null)
    this.events.dataLoaded()
  }

  private onLive(token: number, bar: KitBar): void {
    if (token !== this.loadToken || this.destroyed) return
    // Several updates in one task are applied once, the latest winning. Not on the next animation
    // frame: a host that batches its feed per frame calls this from a frame callback, and waiting
    // for another frame would put the legend one frame and the series' own redraw (which the
    // chart plans on a frame of its own) two frames after the prices the host drew.
    this.pendingLive = bar
    if (this.livePlanned) return
    this.livePlanned = true
    queueMicrotask(() => {
      this.livePlanned = false
      const b = this.pendingLive
      this.pendingLive = null
      if (b && !this.destroyed) this.applyLive(b)
    })
  }

  private applyLive(bar: KitBar): void {
    if (!this.main) return
    const bars = this.bars
    if (this.timeIndex.length !== bars.length) {
      this.timeIndex = new TimeIndex(bars.map((b) => b.time), resolutionMinutes(this.resolutionValue) * 60)
    }
    try {
      this.main.update(this.seriesPoint(bar))
    } catch {
      return // An update older than the series' last bar: the next history load fixes it.
    }
    for (const s of this.studies.values()) s.update(bar, this.look)
    if (!this.hoverBar) this.events.legend(bar, bars[bars.length - 2]?.close ?? null)
  }

  private setSeriesData(bars: readonly KitBar[]): void {
    this.main?.setData(bars.map((b) => this.seriesPoint(b)))
    for (const s of this.studies.values()) s.setHistory(bars, this.look)
    this.layer.invalidate()
  }

  private seriesPoint(b: KitBar) {
    const time = chartTime(b.time)
    return this.type === 2 || this.type === 3 ? { time, value: b.close } : { time, open: b.open, high: b.high, low: b.low, close: b.close }
  }

  private readonly onRange = (range: { from: number; to: number } | null) => {
    if (!range || !this.source || range.from > 15 || !this.source.hasMoreHistory) return
    void this.source.loadOlder()
  }

  // ── look and type ──────────────────────────────────────────────────────
  applyLook(look: ChartLook): void {
    this.look = look
    this.chart.applyOptions({
      layout: {
        background: { type: ColorType.Solid, color: look.background },
        textColor: look.text,
        fontSize: 11,
        attributionLogo: false,
        panes: { separatorColor: look.separator, separatorHoverColor: look.grid },
      },
      grid: { vertLines: { color: look.grid }, horzLines: { color: look.grid } },
      crosshair: {
        mode: CrosshairMode.Normal,
        vertLine: { color: look.crosshair, labelBackgroundColor: look.chrome.popup },
        horzLine: { color: look.crosshair, labelBackgroundColor: look.chrome.popup },
      },
      rightPriceScale: { borderColor: look.scaleLine, scaleMargins: { top: look.topMargin / 100, bottom: look.bottomMargin / 100 } },
      timeScale: { borderColor: look.scaleLine, timeVisible: true, secondsVisible: false, rightOffset: 6 },
    })
    this.main?.applyOptions(this.mainOptions())
    if (this.source) this.setSeriesData(this.source.bars)
  }

  setChartType(type: ChartType): void {
    if (type === this.type) return
    this.type = type
    this.mountMain()
    if (this.source) this.setSeriesData(this.source.bars)
    this.events.stateChanged()
  }

  private mainOptions() {
    const l = this.look
    switch (this.type) {
      case 0:
        return { upColor: l.upColor, downColor: l.downColor, thinBars: false }
      case 1:
        return { upColor: l.upColor, downColor: l.downColor, borderUpColor: l.upBorder, borderDownColor: l.downBorder, wickUpColor: l.upWick, wickDownColor: l.downWick }
      case 2:
        return { color: l.chrome.active, lineWidth: 2 as const }
      case 3:
        return { lineColor: l.chrome.active, topColor: 'rgba(50,131,255,0.35)', bottomColor: 'rgba(50,131,255,0.02)', lineWidth: 2 as const }
    }
  }

  private mountMain(): void {
    const old = this.main
    if (old) {
      for (const line of this.lines) line.unmount()
      old.detachPrimitive(this.layer)
      this.chart.removeSeries(old)
    }
    const def = [BarSeries, CandlestickSeries, LineSeries, AreaSeries][this.type]!
    const info = this.info
    const digits = info ? Math.max(0, Math.round(Math.log10(info.pricescale || 1))) : 5
    this.main = this.chart.addSeries(def as typeof CandlestickSeries, {
      ...(this.mainOptions() as object),
      priceFormat: { type: 'price', precision: digits, minMove: 1 / 10 ** digits },
    }, 0) as ISeriesApi<SeriesType>
    this.main.attachPrimitive(this.layer)
    for (const line of this.lines) line.mount(this.main)
  }

  // ── studies ────────────────────────────────────────────────────────────
  addStudy(spec: StudySpec, id = newId('st')): string {
    const study = new Study(id, spec, this.chart)
    study.mount(this.look)
    this.studies.set(id, study)
    if (this.source) study.setHistory(this.source.bars, this.look)
    this.events.studiesChanged()
    this.events.stateChanged()
    return id
  }

  removeStudy(id: string): boolean {
    const study = this.studies.get(id)
    if (!study) return false
    study.unmount()
    this.studies.delete(id)
    this.events.studiesChanged()
    this.events.stateChanged()
    return true
  }

  removeAllStudies(): void {
    for (const id of [...this.studies.keys()]) this.removeStudy(id)
  }

  // ── drawings ───────────────────────────────────────────────────────────
  setTool(tool: Tool): void {
    this.toolValue = tool
    this.placing = []
    if (tool !== 'cursor') this.select(null)
    this.host.style.cursor = tool === 'cursor' ? '' : 'crosshair'
    this.layer.invalidate()
    this.events.toolChanged(tool)
  }

  setMagnet(on: boolean): void {
    this.magnetOn = on
    this.events.stateChanged()
  }

  createDrawing(kind: DrawingKind, points: readonly AnchorPoint[], options: Partial<CreateShapeOptions> = {}, id = newId('dr')): string | null {
    if (points.length !== POINTS_NEEDED[kind]) return null
    const o = options.overrides ?? {}
    const lineStyle: LineStyle = o.linestyle === 1 ? 'dotted' : o.linestyle === 2 ? 'dashed' : 'solid'
    const drawing: Drawing = {
      id,
      kind,
      points,
      style: {
        color: o.color ?? DEFAULT_STYLE.color,
        width: o.linewidth ?? DEFAULT_STYLE.width,
        lineStyle,
        fontSize: o.fontsize ?? DEFAULT_STYLE.fontSize,
        showPrice: o.showPrice ?? false,
      },
      text: options.text ?? '',
      symbol: this.symbolValue,
      system: options.disableSave === true || options.disableSelection === true,
      locked: options.lock === true,
    }
    this.drawings.set(id, drawing)
    this.layer.invalidate()
    this.markDrawingCount()
    if (!drawing.system) {
      this.events.drawingEvent(id, 'create')
      this.events.stateChanged()
    }
    return id
  }

  updateDrawing(id: string, change: (d: Drawing) => Drawing, event: 'points_changed' | 'properties_changed'): void {
    const d = this.drawings.get(id)
    if (!d) return
    const next = change(d)
    this.drawings.set(id, next)
    this.layer.invalidate()
    if (!d.system) {
      this.events.drawingEvent(id, event)
      this.events.stateChanged()
    }
  }

  removeDrawing(id: string): boolean {
    const d = this.drawings.get(id)
    if (!d) return false
    this.drawings.delete(id)
    if (this.selected === id) this.selected = null
    this.layer.invalidate()
    this.markDrawingCount()
    if (!d.system) {
      this.events.drawingEvent(id, 'remove')
      this.events.stateChanged()
    }
    return true
  }

  removeAllDrawings(): void {
    for (const d of [...this.drawings.values()]) if (!d.system) this.removeDrawing(d.id)
  }

  drawingById(id: string): Drawing | null {
    return this.drawings.get(id) ?? null
  }

  /** The saved drawings of this chart (host and hidden ones left out). */
  lineToolsState(): LineToolsAndGroupsState {
    const sources = new Map<string, SavedSource>()
    for (const d of this.drawings.values()) if (!d.system) sources.set(d.id, toSavedSource(d))
    return { sources, groups: new Map(), symbol: this.symbolValue }
  }

  /** Replaces the saved drawings with a loaded state (no drawing events: nothing changed here). */
  loadLineTools(state: LineToolsAndGroupsState | null): void {
    for (const [id, d] of this.drawings) if (!d.system) this.drawings.delete(id)
    if (state?.sources) {
      for (const [id, source] of state.sources) {
        const d = fromSavedSource(id, source, this.symbolValue)
        if (d) this.drawings.set(id, d)
      }
    }
    if (this.selected && !this.drawings.has(this.selected)) this.selected = null
    this.layer.invalidate()
    this.markDrawingCount()
  }

  /** The number of the user's drawings on the pane element, for assistive and automated checks of what is drawn. */
  private markDrawingCount(): void {
    let n = 0
    for (const d of this.drawings.values()) if (!d.system) n++
    this.host.dataset.drawings = String(n)
  }

  select(id: string | null): void {
    if (this.selected === id) return
    this.selected = id
    this.layer.invalidate()
  }

  // ── host lines ─────────────────────────────────────────────────────────
  createTradeLine(): TradeLine {
    const line = new TradeLine((l) => this.lines.delete(l))
    this.lines.add(line)
    line.mount(this.main)
    return line
  }

  // ── conversions ────────────────────────────────────────────────────────
  paneSize(): { width: number; height: number } {
    try {
      return this.chart.paneSize(0)
    } catch {
      return { width: 0, height: 0 }
    }
  }

  priceAt(y: number): Price | null {
    const p = this.main?.coordinateToPrice(y)
    return p === null || p === undefined ? null : price(p)
  }

  yOf(p: number): number | null {
    return this.main?.priceToCoordinate(p) ?? null
  }

  visiblePriceRange(): { from: number; to: number } | null {
    const h = this.paneSize().height
    const top = this.priceAt(0)
    const bottom = this.priceAt(h)
    return top === null || bottom === null ? null : { from: bottom, to: top }
  }

  visibleTimeRange(): { from: number; to: number } {
    const r = this.chart.timeScale().getVisibleLogicalRange()
    if (!r || this.timeIndex.length === 0) {
      const now = Math.floor(Date.now() / 1000)
      return { from: now, to: now }
    }
    return { from: this.timeIndex.timeOf(barIndex(r.from)), to: this.timeIndex.timeOf(barIndex(r.to)) }
  }

  private converters(): PaneConverters {
    const ts = this.chart.timeScale()
    const size = this.paneSize()
    const digits = this.info ? Math.max(0, Math.round(Math.log10(this.info.pricescale || 1))) : 5
    return {
      x: (t) => {
        const c = ts.logicalToCoordinate(this.timeIndex.indexOf(t) as number as Logical)
        return c === null ? null : coordinate(c)
      },
      y: (p) => {
        const c = this.main?.priceToCoordinate(p)
        return c === null || c === undefined ? null : coordinate(c)
      },
      width: size.width,
      height: size.height,
      formatPrice: (p) => p.toFixed(digits),
    }
  }

  private anchorAt(x: number, y: number): AnchorPoint | null {
    const logical = this.chart.timeScale().coordinateToLogical(x)
    const p = this.priceAt(y)
    if (logical === null || p === null || this.timeIndex.length === 0) return null
    const time = this.timeIndex.timeOf(barIndex(logical))
    if (!this.magnetOn) return { time, price: p }
    const i = this.timeIndex.nearestBar(barIndex(logical))
    const bar = this.bars[i]
    if (!bar) return { time, price: p }
    // Within 24 px of an OHLC value the point snaps to it, and to the bar's time.
    const tolerance = Math.abs((this.priceAt(y + 24) ?? p) - p)
    const snapped = magnetPrice(p, bar, tolerance)
    return { time: snapped === p ? time : bar.time, price: snapped }
  }

  private buildScenes(): { scenes: readonly DrawingScene[]; extra: readonly ScenePrimitive[] } {
    if (this.timeIndex.length === 0) return { scenes: [], extra: [] }
    const conv = this.converters()
    const scenes: DrawingScene[] = []
    for (const d of this.drawings.values()) {
      const s = drawingScene(d, conv, d.id === this.selected)
      if (s) scenes.push(s)
    }
    let extra: readonly ScenePrimitive[] = []
    if (this.toolValue !== 'cursor' && this.placing.length > 0 && this.pointer) {
      const at = this.anchorAt(this.pointer.x, this.pointer.y)
      const need = POINTS_NEEDED[this.toolValue]
      if (at) {
        const pts = [...this.placing, at]
        while (pts.length < need) pts.push(at)
        const preview: Drawing = { id: '__preview', kind: this.toolValue, points: pts.slice(0, need), style: DEFAULT_STYLE, text: '', symbol: this.symbolValue, system: true, locked: false }
        const s = drawingScene(preview, conv, true)
        if (s) extra = [...s.body, ...s.handles]
      }
    }
    return { scenes, extra }
  }

  // ── zoom and scroll ────────────────────────────────────────────────────
  zoom(factor: number): void {
    const ts = this.chart.timeScale()
    const spacing = ts.options().barSpacing
    ts.applyOptions({ barSpacing: Math.max(0.5, Math.min(60, spacing * factor)) })
  }

  scrollBars(bars: number): void {
    const ts = this.chart.timeScale()
    ts.scrollToPosition(ts.scrollPosition() + bars, false)
  }

  resetView(): void {
    this.chart.timeScale().resetTimeScale()
    this.chart.priceScale('right').applyOptions({ autoScale: true })
  }

  // ── pointer handling ───────────────────────────────────────────────────
  private listen(): void {
    const el = this.host
    const on = <K extends keyof HTMLElementEventMap>(target: HTMLElement | Window, type: K, fn: (e: HTMLElementEventMap[K]) => void, capture = false) => {
      target.addEventListener(type, fn as EventListener, capture)
      this.cleanups.push(() => target.removeEventListener(type, fn as EventListener, capture))
    }
    on(el, 'pointerdown', (e) => this.onPointerDown(e), true)
    // The chart itself pans on mouse and touch events: swallow them while we own the gesture.
    const guard = (e: Event) => {
      if (this.drag) e.stopPropagation()
    }
    on(el, 'mousedown', guard, true)
    on(el, 'touchstart', guard, true)
    on(el, 'pointermove', (e) => this.onHover(e))
    on(el, 'pointerleave', () => {
      this.pointer = null
      if (this.placing.length) this.layer.invalidate()
    })
    on(el, 'dblclick', (e) => this.onDoubleClick(e))
    on(el, 'contextmenu', (e) => this.onContextMenu(e))
    const win = el.ownerDocument.defaultView ?? window
    on(win, 'pointermove', (e) => this.onDragMove(e as PointerEvent))
    on(win, 'pointerup', (e) => this.onDragEnd(e as PointerEvent))
    on(win, 'pointercancel', (e) => this.onDragEnd(e as PointerEvent))
  }

  private local(e: MouseEvent): { x: number; y: number; inPane: boolean } {
    const r = this.host.getBoundingClientRect()
    const x = e.clientX - r.left
    const y = e.clientY - r.top
    const size = this.paneSize()
    return { x, y, inPane: x >= 0 && y >= 0 && x <= size.width && y <= size.height }
  }

  private lineAt(y: number, editableOnly: boolean): TradeLine | null {
    let best: TradeLine | null = null
    let bestDistance = 4
    for (const line of this.lines) {
      if (editableOnly && !line.options.editable) continue
      const ly = this.yOf(line.getPrice())
      if (ly === null) continue
      const d = Math.abs(ly - y)
      if (d <= bestDistance) {
        best = line
        bestDistance = d
      }
    }
    return best
  }

  private onPointerDown(e: PointerEvent): void {
    if (e.button !== 0) return
    const { x, y, inPane } = this.local(e)
    if (!inPane) return
    this.host.closest<HTMLElement>('.kit-root')?.focus({ preventScroll: true })
    if (this.toolValue !== 'cursor') {
      e.stopPropagation()
      e.preventDefault()
      this.drag = { kind: 'pan-guard', pointerId: e.pointerId, startX: x, startY: y, moved: false }
      void this.placePoint(x, y)
      return
    }
    const line = this.lineAt(y, true)
    if (line) {
      e.stopPropagation()
      this.drag = { kind: 'line', pointerId: e.pointerId, startX: x, startY: y, line, moved: false }
      line.setLineWidth(2)
      this.host.style.cursor = 'grabbing'
      return
    }
    const hit = hitTestScenes(this.layer.currentScenes(), x, y, this.selected)
    const drawing = hit ? this.drawings.get(hit.id) : undefined
    if (hit && drawing && !drawing.system) {
      e.stopPropagation()
      this.select(hit.id)
      if (!drawing.locked) this.drag = { kind: 'drawing', pointerId: e.pointerId, startX: x, startY: y, drawing, hit, moved: false }
      return
    }
    this.select(null)
  }

  private async placePoint(x: number, y: number): Promise<void> {
    const at = this.anchorAt(x, y)
    if (!at || this.toolValue === 'cursor') return
    const kind = this.toolValue
    this.placing = [...this.placing, at]
    if (this.placing.length < POINTS_NEEDED[kind]) {
      this.layer.invalidate()
      return
    }
    const points = this.placing
    this.placing = []
    this.setTool('cursor')
    let text = ''
    if (kind === 'text') {
      const asked = await this.events.askText('')
      if (asked === null || asked.trim() === '') return
      text = asked.trim()
    }
    const id = this.createDrawing(kind, points, { text })
    if (id) this.select(id)
  }

  private onHover(e: PointerEvent): void {
    if (this.drag) return
    const { x, y, inPane } = this.local(e)
    this.pointer = inPane ? { x, y } : null
    if (this.toolValue !== 'cursor') {
      if (this.placing.length) this.layer.invalidate()
      return
    }
    if (!inPane) return
    const line = this.lineAt(y, false)
    if (line) {
      this.host.style.cursor = line.options.cursor
      return
    }
    const hit = hitTestScenes(this.layer.currentScenes(), x, y, this.selected)
    this.host.style.cursor = hit ? (hit.part === 'point' ? 'pointer' : 'move') : ''
  }

  private onDragMove(e: PointerEvent): void {
    const drag = this.drag
    if (!drag || e.pointerId !== drag.pointerId) return
    const { x, y } = this.local(e)
    if (!drag.moved && Math.hypot(x - drag.startX, y - drag.startY) < 2) return
    drag.moved = true
    if (drag.kind === 'line' && drag.line) {
      const p = this.priceAt(y)
      if (p === null) return
      const shown = drag.line.movingHandler ? drag.line.movingHandler(p, y) : p
      drag.lastPrice = Number.isFinite(shown) ? shown : p
      drag.line.setPrice(drag.lastPrice)
      return
    }
    if (drag.kind === 'drawing' && drag.drawing && drag.hit) {
      const d = drag.drawing
      let next: Drawing
      if (drag.hit.part === 'point') {
        const at = this.anchorAt(x, y)
        if (!at) return
        next = movePoint(d, drag.hit.index, at)
      } else {
        const from = this.anchorAt(drag.startX, drag.startY)
        const to = this.anchorAt(x, y)
        if (!from || !to) return
        next = translateDrawing(d, to.time - from.time, to.price - from.price)
      }
      this.drawings.set(d.id, next)
      this.layer.invalidate()
    }
  }

  private onDragEnd(e: PointerEvent): void {
    const drag = this.drag
    if (!drag || e.pointerId !== drag.pointerId) return
    this.drag = null
    if (drag.kind === 'line' && drag.line) {
      drag.line.setLineWidth(1)
      this.host.style.cursor = drag.line.options.cursor
      if (drag.moved && drag.lastPrice !== undefined) drag.line.moveHandler?.(drag.lastPrice)
      return
    }
    if (drag.kind === 'drawing' && drag.drawing && drag.moved) {
      this.events.drawingEvent(drag.drawing.id, 'points_changed')
      this.events.stateChanged()
    }
  }

  private onDoubleClick(e: MouseEvent): void {
    const { x, y, inPane } = this.local(e)
    if (!inPane) return
    const line = this.lineAt(y, false)
    if (line?.dblClickHandler) {
      e.stopPropagation()
      line.dblClickHandler()
      return
    }
    const hit = hitTestScenes(this.layer.currentScenes(), x, y, this.selected)
    const d = hit ? this.drawings.get(hit.id) : undefined
    if (d && !d.system && (d.kind === 'text' || d.kind === 'arrow_up' || d.kind === 'arrow_down' || d.kind === 'horizontal_line')) {
      e.stopPropagation()
      void this.editText(d.id)
    }
  }

  async editText(id: string): Promise<void> {
    const d = this.drawings.get(id)
    if (!d) return
    const text = await this.events.askText(d.text)
    if (text === null) return
    this.updateDrawing(id, (x) => ({ ...x, text: text.trim() }), 'properties_changed')
  }

  private onContextMenu(e: MouseEvent): void {
    const { x, y, inPane } = this.local(e)
    if (!inPane) return
    e.preventDefault()
    const hit = hitTestScenes(this.layer.currentScenes(), x, y, this.selected)
    const d = hit ? this.drawings.get(hit.id) : undefined
    const id = d && !d.system ? d.id : null
    if (id) this.select(id)
    this.events.contextMenu({ x, y }, id)
  }

  cancelPlacing(): boolean {
    if (this.toolValue === 'cursor' && this.placing.length === 0) return false
    this.setTool('cursor')
    return true
  }

  // ── crosshair ──────────────────────────────────────────────────────────
  private readonly onCrosshair = (param: MouseEventParams<Time>) => {
    const bars = this.bars
    if (param.logical === undefined || !param.point) {
      this.hoverBar = null
      this.events.legend(bars[bars.length - 1] ?? null, bars[bars.length - 2]?.close ?? null)
      return
    }
    const i = Math.round(param.logical)
    const bar = bars[i] ?? null
    this.hoverBar = bar
    this.events.legend(bar ?? bars[bars.length - 1] ?? null, bars[(bar ? i : bars.length - 1) - 1]?.close ?? null)
  }

  destroy(): void {
    if (this.destroyed) return
    this.destroyed = true
    this.loadToken++
    this.pendingLive = null
    this.source?.stop()
    this.source = null
    for (const c of this.cleanups.splice(0)) c()
    this.chart.unsubscribeCrosshairMove(this.onCrosshair)
    this.chart.timeScale().unsubscribeVisibleLogicalRangeChange(this.onRange)
    for (const line of this.lines) line.unmount()
    this.lines.clear()
    this.studies.clear()
    this.drawings.clear()
    this.chart.remove()
  }
}

function servedOf(info: LibrarySymbolInfo): ServedResolutions {
  const nums = (xs: string[] | undefined, d: number[]) => {
    const v = (xs ?? []).map(Number).filter((n) => Number.isFinite(n) && n > 0)
    return v.length ? v : d
  }
  return {
    intraday: info.has_intraday === false ? [] : nums(info.intraday_multipliers, [1]),
    daily: info.has_daily === false ? [] : nums(info.daily_multipliers, [1]),
  }
}

export function shapePointToAnchor(p: ShapePoint): AnchorPoint {
  return { time: unixTime(Math.floor(p.time)) as UnixTime, price: price(p.price) }
}
