// The widget a host creates per chart: the header with its drop-downs and the
// host's own buttons, the drawing toolbar, the chart with its legend, the
// pop-up layer, saved state and the events the host follows.
import type {
  ActionsFactory, ContextMenuItem, CreateButtonOptions, CreateShapeOptions, DrawingEventType, DropdownParams, EntityId,
  IChartApi, IDropdownApi, ILineDataSourceApi, ISubscription, ITradeLineApi, LineToolsAndGroupsState, Overrides,
  ResolutionString, SaveOptions, ShapeName, ShapePoint, ThemeName, WidgetEvent, WidgetOptions,
} from './api'
import { ChartController, type ChartStatus, type ChartType, type Tool, shapePointToAnchor } from './chart/controller'
import { STUDY_NAMES } from './chart/studies'
import { kitTexts, type KitTexts } from './locale'
import { dateLocale } from './model/dateLocale'
import { DRAWING_KINDS, POINTS_NEEDED, type DrawingKind, type SavedSource, isDrawingKind } from './model/drawings'
import { type IndicatorKind } from './model/indicators'
import { RESOLUTIONS, type Resolution, normaliseResolution } from './model/resolution'
import { parseSavedChart, type SavedChart } from './model/savedChart'
import { type ChartLook, resolveLook } from './model/theme'
import { button, setButtonText } from './ui/dom'
import { ICONS } from './ui/icons'
import { Legend } from './ui/legend'
import { type MenuEntry, PopupLayer } from './ui/popups'
import { ensureKitStyles, ensureStylesheet } from './ui/styles'

const RESOLUTION_LABEL: Record<Resolution, string> = {
  '1': '1m', '2': '2m', '3': '3m', '5': '5m', '10': '10m', '15': '15m', '30': '30m', '45': '45m',
  '60': '1h', '120': '2h', '180': '3h', '240': '4h', '1D': '1D', '1W': '1W', '1M': '1M',
}
const TYPE_ICONS = ['bars', 'candles', 'line', 'area'] as const
const INDICATORS: readonly IndicatorKind[] = ['sma', 'ema', 'bb', 'rsi', 'macd', 'volume']
const SWATCHES = ['#3283ff', '#26a69a', '#ef5350', '#f5a623', '#ab47bc', '#e8edf6', '#6b7a8d']

class Subscription<T extends (...args: never[]) => void> implements ISubscription<T> {
  private readonly handlers = new Set<T>()
  subscribe(_obj: object | null, handler: T): void {
    this.handlers.add(handler)
  }
  unsubscribe(_obj: object | null, handler: T): void {
    this.handlers.delete(handler)
  }
  fire(...args: Parameters<T>): void {
    for (const h of [...this.handlers]) {
      try {
        h(...args)
      } catch (err) {
        console.error('[chart] subscriber failed', err)
      }
    }
  }
  clear(): void {
    this.handlers.clear()
  }
}

export class ChartWidget {
  private readonly doc: Document
  private readonly root: HTMLDivElement
  private readonly header: HTMLDivElement
  private readonly leftCustom: HTMLDivElement
  private readonly rightCustom: HTMLDivElement
  private readonly toolbar: HTMLDivElement
  private readonly paneBox: HTMLDivElement
  private readonly message: HTMLDivElement
  private readonly legend: Legend
  private readonly popups: PopupLayer
  private readonly texts: KitTexts
  private readonly controller: ChartController
  private readonly chartApi: IChartApi
  private theme: ThemeName
  private overrides: Overrides
  private look: ChartLook
  private ready = false
  private readonly readyCallbacks: (() => void)[] = []
  private headerIsReady: Promise<void>
  private autoSaveTimer: ReturnType<typeof setTimeout> | null = null
  private readonly autoSave = new Subscription<() => void>()
  private readonly drawingEvents = new Subscription<(id: EntityId, type: DrawingEventType) => void>()
  private readonly intervalChanged = new Subscription<(interval: ResolutionString) => void>()
  private readonly symbolChanged = new Subscription<(symbol: string) => void>()
  private readonly dataLoaded = new Subscription<() => void>()
  private readonly toolButtons = new Map<Tool, HTMLButtonElement>()
  private resolutionButton!: HTMLButtonElement
  private typeButton!: HTMLButtonElement
  private magnetButton!: HTMLButtonElement
  private trashButton!: HTMLButtonElement
  private readonly resizeObserver: ResizeObserver | null
  private removed = false
  private readonly dropdowns = new Set<HTMLElement>()

  constructor(private readonly options: WidgetOptions) {
    this.doc = options.container.ownerDocument
    ensureKitStyles(this.doc)
    if (options.custom_css_url) ensureStylesheet(this.doc, options.custom_css_url)
    this.texts = kitTexts(options.locale)
    this.theme = options.theme ?? 'Light'
    this.overrides = { ...(options.overrides ?? {}) }
    this.look = resolveLook(this.theme, this.overrides)

    this.root = this.el('div', 'kit-root')
    this.root.tabIndex = 0
    this.root.dir = options.locale === 'ar' ? 'rtl' : 'ltr'
    this.header = this.el('div', 'kit-header')
    this.leftCustom = this.el('div', 'kit-header-group')
    this.rightCustom = this.el('div', 'kit-header-group')
    const body = this.el('div', 'kit-body')
    this.toolbar = this.el('div', 'kit-toolbar')
    this.toolbar.setAttribute('role', 'toolbar')
    this.paneBox = this.el('div', 'kit-pane')
    const chartHost = this.el('div', 'kit-chart')
    this.legend = new Legend(this.doc)
    this.message = this.el('div', 'kit-message')
    this.popups = new PopupLayer(this.doc)
    this.paneBox.append(chartHost, this.legend.element, this.message)
    body.append(this.toolbar, this.paneBox)
    // The pane stays left-to-right whatever the page's direction: time runs rightwards.
    body.dir = 'ltr'
    this.root.append(this.header, body, this.popups.element)
    this.applyChrome()
    options.container.appendChild(this.root)

    const interval = normaliseResolution(String(options.interval)) ?? '1'
    const saved = parseSavedChart(options.saved_data)
    this.controller = new ChartController(chartHost, options.datafeed, options.symbol, interval, this.look, {
      status: (s) => this.showStatus(s),
      legend: (bar) => this.legend.show(bar, this.digits()),
      studiesChanged: () => this.refreshStudies(),
      toolChanged: (tool) => this.refreshTools(tool),
      drawingEvent: (id, type) => {
        this.drawingEvents.fire(id, type)
        this.refreshTrash()
      },
      stateChanged: () => this.scheduleAutoSave(),
      dataLoaded: () => {
        this.dataLoaded.fire()
        this.markReady()
      },
      contextMenu: (at, id) => void this.openContextMenu(at, id),
      askText: (current) => this.popups.prompt(this.texts.textPrompt, current, this.texts.ok, this.texts.cancel),
    }, dateLocale([this.doc.defaultView?.navigator.language, options.locale]))
    if (saved) this.restore(saved)
    this.chartApi = this.createChartApi()
    this.buildHeader()
    this.buildToolbar()
    this.headerIsReady = Promise.resolve()
    this.listenKeys()
    this.resizeObserver = typeof ResizeObserver === 'function'
      ? new ResizeObserver(() => this.root.classList.toggle('kit-narrow', this.root.clientWidth < 560))
      : null
    this.resizeObserver?.observe(this.root)
    this.legend.setTitle(`${options.symbol} · ${RESOLUTION_LABEL[interval]}`)
    this.controller.load()
    void this.loadDrawings()
  }

  // ── lifecycle ──────────────────────────────────────────────────────────
  onChartReady(callback: () => void): void {
    if (this.ready) queueMicrotask(() => !this.removed && callback())
    else this.readyCallbacks.push(callback)
  }

  headerReady(): Promise<void> {
    return this.headerIsReady
  }

  remove(): void {
    if (this.removed) return
    this.removed = true
    if (this.autoSaveTimer) clearTimeout(this.autoSaveTimer)
    this.autoSaveTimer = null
    this.resizeObserver?.disconnect()
    this.popups.destroy()
    this.controller.destroy()
    for (const s of [this.autoSave, this.drawingEvents, this.intervalChanged, this.symbolChanged, this.dataLoaded]) s.clear()
    this.readyCallbacks.length = 0
    this.root.remove()
  }

  private markReady(): void {
    if (this.ready || this.removed) return
    this.ready = true
    for (const cb of this.readyCallbacks.splice(0)) {
      try {
        cb()
      } catch (err) {
        console.error('[chart] onChartReady callback failed', err)
      }
    }
  }

  // ── what hosts call ────────────────────────────────────────────────────
  activeChart(): IChartApi {
    return this.chartApi
  }

  /** The header row (hosts may make it draggable) and the pop-up layer (to see what covers what). */
  headerElement(): HTMLElement {
    return this.header
  }

  popupLayer(): HTMLElement {
    return this.popups.element
  }

  createButton(options: CreateButtonOptions = {}): HTMLElement {
    const b = this.el('button', 'kit-btn') as HTMLButtonElement
    b.type = 'button'
    ;(options.align === 'right' ? this.rightCustom : this.leftCustom).appendChild(b)
    return b
  }

  createDropdown(params: DropdownParams): Promise<IDropdownApi> {
    let current = { ...params, items: [...params.items] }
    const b = button(this.doc, { text: current.title, title: current.tooltip ?? current.title, caret: true })
    b.setAttribute('aria-haspopup', 'menu')
    b.addEventListener('click', () => {
      const r = b.getBoundingClientRect()
      const root = this.root.getBoundingClientRect()
      this.popups.menu(current.items.map((i) => ({ text: i.title, run: i.onSelect })), { x: r.left - root.left, y: r.bottom - root.top + 2 })
    })
    ;(params.align === 'right' ? this.rightCustom : this.leftCustom).appendChild(b)
    this.dropdowns.add(b)
    return Promise.resolve({
      applyOptions: (o) => {
        current = { ...current, ...o, items: o.items ? [...o.items] : current.items }
        setButtonText(b, current.title)
        b.title = current.tooltip ?? current.title
        b.setAttribute('aria-label', b.title)
      },
      remove: () => {
        b.remove()
        this.dropdowns.delete(b)
      },
    })
  }

  /** Switches the palette; overrides belong to a theme, so the host applies its own again afterwards. */
  changeTheme(theme: ThemeName): Promise<void> {
    this.theme = theme
    this.overrides = {}
    this.relook()
    return Promise.resolve()
  }

  applyOverrides(overrides: Overrides): void {
    this.overrides = { ...this.overrides, ...overrides }
    this.relook()
  }

  subscribe(event: WidgetEvent, callback: (...args: never[]) => void): void {
    if (event === 'onAutoSaveNeeded') this.autoSave.subscribe(null, callback as () => void)
    else this.drawingEvents.subscribe(null, callback as (id: EntityId, type: DrawingEventType) => void)
  }

  unsubscribe(event: WidgetEvent, callback: (...args: never[]) => void): void {
    if (event === 'onAutoSaveNeeded') this.autoSave.unsubscribe(null, callback as () => void)
    else this.drawingEvents.unsubscribe(null, callback as (id: EntityId, type: DrawingEventType) => void)
  }

  save(callback: (state: object) => void, options: SaveOptions = {}): void {
    const c = this.controller
    const state: SavedChart = {
      version: 1,
      symbol: c.symbol,
      resolution: c.resolution,
      chartType: c.chartType,
      magnet: c.magnet,
      studies: c.studyList().map((s) => ({ kind: s.kind, inputs: [...s.inputs] })),
      ...(options.includeDrawings ? { drawings: [...(c.lineToolsState().sources?.values() ?? [])] as SavedSource[] } : {}),
    }
    callback(state)
  }

  closePopupsAndDialogs(): void {
    this.popups.close()
  }

  // ── chart api ──────────────────────────────────────────────────────────
  private createChartApi(): IChartApi {
    const c = this.controller
    const w = this
    const shapeApi = (id: EntityId): ILineDataSourceApi => ({
      getPoints: () => (c.drawingById(id)?.points ?? []).map((p) => ({ time: p.time, price: p.price })),
      setPoints: (points: ShapePoint[]) => c.updateDrawing(id, (d) => (points.length === d.points.length ? { ...d, points: points.map(shapePointToAnchor) } : d), 'points_changed'),
      getProperties: () => {
        const d = c.drawingById(id)
        return d ? { ...d.style, text: d.text, locked: d.locked } : {}
      },
      setProperties: (p: Record<string, unknown>) => c.updateDrawing(id, (d) => ({
        ...d,
        text: typeof p.text === 'string' ? p.text : d.text,
        style: { ...d.style, color: typeof p.color === 'string' ? p.color : d.style.color, width: typeof p.linewidth === 'number' ? p.linewidth : d.style.width },
      }), 'properties_changed'),
    })
    const create = (points: ShapePoint[], options: CreateShapeOptions): EntityId | null => {
      if (!isDrawingKind(options.shape)) return null
      const kind = options.shape
      const anchors = points.map(shapePointToAnchor)
      const need = POINTS_NEEDED[kind]
      // A one-point shape asked for with more points keeps the first; a two-point one with one repeats it.
      while (anchors.length < need && anchors.length > 0) anchors.push(anchors[anchors.length - 1]!)
      return c.createDrawing(kind, anchors.slice(0, need), options)
    }
    return {
      symbol: () => c.symbol,
      resolution: () => c.resolution,
      setSymbol(symbol, resolution, callback) {
        const r = resolution ? normaliseResolution(String(resolution)) : null
        const sameSymbol = symbol === c.symbol
        c.setSymbol(symbol, r ?? undefined)
        w.legend.setTitle(`${symbol} · ${RESOLUTION_LABEL[c.resolution]}`)
        w.refreshResolution()
        if (!sameSymbol) w.symbolChanged.fire(symbol)
        if (r) w.intervalChanged.fire(r)
        void w.loadDrawings()
        w.afterData(callback)
      },
      setResolution(resolution, callback) {
        const r = normaliseResolution(String(resolution))
        if (!r || r === c.resolution) {
          if (callback) queueMicrotask(callback)
          return
        }
        c.setResolution(r)
        w.refreshResolution()
        w.intervalChanged.fire(r)
        w.afterData(callback)
      },
      resetData: () => c.load(),
      onIntervalChanged: () => w.intervalChanged,
      onSymbolChanged: () => w.symbolChanged,
      onDataLoaded: () => w.dataLoaded,
      createShape: (point, options) => create([point], options),
      createMultipointShape: (points, options) => create(points, options),
      getShapeById: (id) => {
        if (!c.drawingById(id)) throw new Error(`No shape with id ${id}`)
        return shapeApi(id)
      },
      getAllShapes: () => c.drawingList().filter((d) => !d.system).map((d) => ({ id: d.id, name: d.kind as ShapeName })),
      removeEntity: (id) => {
        if (!c.removeDrawing(id)) c.removeStudy(id)
      },
      removeAllShapes: () => c.removeAllDrawings(),
      createTradeLine: (): ITradeLineApi => c.createTradeLine(),
      createStudy: (name, inputs) => {
        const kind = STUDY_NAMES[name]
        return kind ? c.addStudy({ kind, inputs: inputs ?? [] }) : null
      },
      getAllStudies: () => c.studyList().map((s) => ({ id: s.id, name: w.texts[s.kind] })),
      getVisibleRange: () => c.visibleTimeRange(),
      getVisiblePriceRange: () => c.visiblePriceRange(),
      mainPaneHeight: () => c.paneSize().height,
      priceAt: (y) => c.priceAt(y),
      getLineToolsState: () => c.lineToolsState(),
      reloadLineToolsFromServer: () => w.loadDrawings(),
      setChartType: (type) => {
        c.setChartType(type)
        w.refreshType()
      },
      chartType: () => c.chartType,
      executeActionById: (action) => {
        if (action === 'chartReset') c.resetView()
        else c.zoom(action === 'zoomIn' ? 1.25 : 0.8)
      },
    }
  }

  /** Calls back once the next data load has finished. */
  private afterData(callback?: () => void): void {
    if (!callback) return
    const once = () => {
      this.dataLoaded.unsubscribe(null, once)
      callback()
    }
    this.dataLoaded.subscribe(null, once)
  }

  private async loadDrawings(): Promise<void> {
    const adapter = this.options.save_load_adapter
    if (!adapter) return
    const symbol = this.controller.symbol
    let state: LineToolsAndGroupsState | null = null
    try {
      state = await adapter.loadLineToolsAndGroups(undefined, 0, 'mainSeriesLineTools', { symbol })
    } catch (err) {
      console.error('[chart] drawings could not be loaded', err)
      return
    }
    if (this.removed || symbol !== this.controller.symbol) return
    this.controller.loadLineTools(state)
    this.refreshTrash()
  }

  private restore(saved: SavedChart): void {
    this.controller.setChartType(saved.chartType)
    this.controller.setMagnet(saved.magnet)
    for (const s of saved.studies) this.controller.addStudy(s)
    if (saved.drawings) {
      this.controller.loadLineTools({ sources: new Map(saved.drawings.map((d) => [d.id, d])), groups: new Map() })
    }
    // Restoring is not a change: nothing to save yet.
    if (this.autoSaveTimer) clearTimeout(this.autoSaveTimer)
    this.autoSaveTimer = null
  }

  private scheduleAutoSave(): void {
    if (this.removed) return
    if (this.autoSaveTimer) clearTimeout(this.autoSaveTimer)
    const delay = Math.max(0, (this.options.auto_save_delay ?? 5) * 1000)
    this.autoSaveTimer = setTimeout(() => {
      this.autoSaveTimer = null
      this.autoSave.fire()
    }, delay)
  }

  // ── header ─────────────────────────────────────────────────────────────
  private buildHeader(): void {
    const t = this.texts
    const disabled = new Set(this.options.disabled_features ?? [])
    this.resolutionButton = button(this.doc, { text: RESOLUTION_LABEL[this.controller.resolution], title: t.interval, caret: true })
    this.resolutionButton.addEventListener('click', () => this.openBelow(this.resolutionButton, RESOLUTIONS.map((r) => ({
      text: RESOLUTION_LABEL[r],
      active: r === this.controller.resolution,
      run: () => this.chartApi.setResolution(r),
    }))))
    this.typeButton = button(this.doc, { icon: TYPE_ICONS[this.controller.chartType], title: t.chartType, caret: true })
    this.typeButton.addEventListener('click', () => this.openBelow(this.typeButton, ([1, 0, 2, 3] as ChartType[]).map((type) => ({
      text: [t.bars, t.candles, t.line, t.area][type],
      active: type === this.controller.chartType,
      run: () => this.chartApi.setChartType(type),
    }))))
    const indicators = button(this.doc, { icon: 'indicators', text: t.indicators, title: t.indicators })
    indicators.dataset.optionalText = ''
    indicators.addEventListener('click', () => this.openBelow(indicators, INDICATORS.map((kind) => ({
      text: t[kind],
      run: () => this.controller.addStudy({ kind, inputs: [] }),
    }))))
    const zoomOut = button(this.doc, { icon: 'zoomOut', title: t.zoomOut, className: 'kit-only-wide' })
    zoomOut.addEventListener('click', () => this.controller.zoom(0.8))
    const zoomIn = button(this.doc, { icon: 'zoomIn', title: t.zoomIn, className: 'kit-only-wide' })
    zoomIn.addEventListener('click', () => this.controller.zoom(1.25))
    const reset = button(this.doc, { icon: 'reset', title: t.resetView })
    reset.addEventListener('click', () => this.controller.resetView())
    const full = button(this.doc, { icon: 'fullscreen', title: t.fullscreen, className: 'kit-only-wide' })
    full.addEventListener('click', () => {
      if (this.doc.fullscreenElement) void this.doc.exitFullscreen?.()
      else void this.root.requestFullscreen?.()
    })
    const sep = () => this.el('div', 'kit-sep')
    const fill = this.el('div', 'kit-header-fill')
    const controls = this.el('div', 'kit-header-group')
    controls.append(this.resolutionButton, sep(), this.typeButton, indicators)
    const view = this.el('div', 'kit-header-group')
    view.append(zoomOut, zoomIn, reset)
    if (!disabled.has('header_fullscreen_button')) view.append(full)
    this.header.append(this.leftCustom, controls, fill, this.rightCustom, sep(), view)
  }

  private openBelow(anchor: HTMLElement, entries: MenuEntry[]): void {
    const r = anchor.getBoundingClientRect()
    const root = this.root.getBoundingClientRect()
    this.popups.menu(entries, { x: r.left - root.left, y: r.bottom - root.top + 2 })
  }

  private refreshResolution(): void {
    setButtonText(this.resolutionButton, RESOLUTION_LABEL[this.controller.resolution])
    this.legend.setTitle(`${this.controller.symbol} · ${RESOLUTION_LABEL[this.controller.resolution]}`)
  }

  private refreshType(): void {
    const icon = ICONS[TYPE_ICONS[this.controller.chartType]]
    this.typeButton.innerHTML = icon + ICONS.caret
  }

  private refreshStudies(): void {
    this.legend.setStudies(
      this.controller.studyList().map((s) => ({ id: s.id, label: s.kind === 'volume' ? this.texts.volume : `${this.texts[s.kind]} ${s.inputs.join(' ')}` })),
      this.texts,
      (id) => this.controller.removeStudy(id),
    )
  }

  // ── toolbar ────────────────────────────────────────────────────────────
  private buildToolbar(): void {
    const t = this.texts
    const tools: Tool[] = ['cursor', ...DRAWING_KINDS]
    for (const tool of tools) {
      const b = button(this.doc, { icon: tool, title: t[tool] })
      b.setAttribute('aria-pressed', String(tool === this.controller.tool))
      b.addEventListener('click', () => this.controller.setTool(tool === this.controller.tool ? 'cursor' : tool))
      this.toolButtons.set(tool, b)
      this.toolbar.appendChild(b)
    }
    this.toolbar.appendChild(this.el('div', 'kit-sep'))
    this.magnetButton = button(this.doc, { icon: 'magnet', title: t.magnet })
    this.magnetButton.setAttribute('aria-pressed', String(this.controller.magnet))
    this.magnetButton.addEventListener('click', () => {
      this.controller.setMagnet(!this.controller.magnet)
      this.magnetButton.setAttribute('aria-pressed', String(this.controller.magnet))
    })
    // Removing: the button removes the selected drawing; wiping all sits in its
    // menu, so one stray click never clears a chart.
    const group = this.el('div', 'kit-tool-group')
    group.dataset.kitGroup = 'remove-drawings'
    this.trashButton = button(this.doc, { icon: 'trash', title: t.remove })
    this.trashButton.addEventListener('click', () => {
      const d = this.controller.selectedDrawing
      if (d) this.controller.removeDrawing(d.id)
      this.refreshTrash()
    })
    const more = button(this.doc, { icon: 'caret', title: t.removeDrawings })
    more.addEventListener('click', () => {
      const r = more.getBoundingClientRect()
      const root = this.root.getBoundingClientRect()
      this.popups.menu([
        { text: t.removeAllDrawings, run: () => this.controller.removeAllDrawings() },
        { text: t.removeAllIndicatorsAndDrawings, run: () => { this.controller.removeAllDrawings(); this.controller.removeAllStudies() } },
      ], { x: r.right - root.left + 2, y: r.top - root.top })
    })
    group.append(this.trashButton, more)
    this.toolbar.append(this.magnetButton, group)
    this.refreshTrash()
  }

  private refreshTools(tool: Tool): void {
    for (const [k, b] of this.toolButtons) b.setAttribute('aria-pressed', String(k === tool))
  }

  private refreshTrash(): void {
    if (this.trashButton) this.trashButton.disabled = this.controller.selectedDrawing === null
  }

  // ── menus ──────────────────────────────────────────────────────────────
  private async openContextMenu(at: { x: number; y: number }, drawingId: string | null): Promise<void> {
    const t = this.texts
    const c = this.controller
    const factory: ActionsFactory = {
      createAction: (item) => ({ actionId: item.actionId, text: item.text, run: item.run }),
      createSeparator: () => ({ separator: true }),
    }
    let items: ContextMenuItem[]
    if (drawingId) {
      const d = c.drawingById(drawingId)
      items = [
        ...(d && (d.kind === 'text' || d.kind === 'arrow_up' || d.kind === 'arrow_down' || d.kind === 'horizontal_line')
          ? [factory.createAction({ actionId: 'Drawing.EditText', text: t.editText, run: () => void c.editText(drawingId) })]
          : []),
        factory.createAction({ actionId: 'Drawing.Remove', text: t.remove, run: () => c.removeDrawing(drawingId) }),
      ]
    } else {
      items = [
        factory.createAction({ actionId: 'Chart.ResetView', text: t.resetView, run: () => c.resetView() }),
        factory.createSeparator(),
        factory.createAction({ actionId: 'Chart.ZoomIn', text: t.zoomIn, run: () => c.zoom(1.25) }),
        factory.createAction({ actionId: 'Chart.ZoomOut', text: t.zoomOut, run: () => c.zoom(0.8) }),
        factory.createSeparator(),
        factory.createAction({ actionId: 'Chart.RemoveAllLineTools', text: t.removeAllDrawings, run: () => c.removeAllDrawings() }),
        factory.createAction({ actionId: 'Chart.RemoveAllIndicatorsAndLineTools', text: t.removeAllIndicatorsAndDrawings, run: () => { c.removeAllDrawings(); c.removeAllStudies() } }),
      ]
    }
    const processor = this.options.context_menu?.items_processor
    if (processor) {
      try {
        items = [...(await processor(items, factory, { menuName: drawingId ? 'ObjectContextMenu' : 'ChartContextMenu', ...(drawingId ? { detail: { type: 'shape' as const, id: drawingId } } : {}) }))]
      } catch (err) {
        console.error('[chart] context menu processor failed', err)
      }
    }
    if (this.removed) return
    const entries: MenuEntry[] = items.map((i) => (i.separator ? { separator: true } : { text: i.text, run: i.run }))
    if (drawingId) {
      entries.push({ separator: true }, { heading: true, text: t.color }, {
        swatches: SWATCHES,
        run: (colour) => colour && c.updateDrawing(drawingId, (d) => ({ ...d, style: { ...d.style, color: colour } }), 'properties_changed'),
      })
    }
    if (entries.length === 0) return
    const paneRect = this.paneBox.getBoundingClientRect()
    const root = this.root.getBoundingClientRect()
    this.popups.menu(entries, { x: at.x + paneRect.left - root.left, y: at.y + paneRect.top - root.top })
  }

  // ── keys ───────────────────────────────────────────────────────────────
  private listenKeys(): void {
    this.root.addEventListener('keydown', (e) => {
      if ((e.target as HTMLElement).closest('.kit-popups, .kit-header')) return
      const c = this.controller
      switch (e.key) {
        case 'Escape':
          if (this.popups.isOpen) this.popups.close()
          else if (!c.cancelPlacing() && c.selectedDrawing) c.select(null)
          else return
          break
        case 'Delete':
        case 'Backspace': {
          const d = c.selectedDrawing
          if (!d) return
          c.removeDrawing(d.id)
          this.refreshTrash()
          break
        }
        case 'ArrowLeft':
          c.scrollBars(-5)
          break
        case 'ArrowRight':
          c.scrollBars(5)
          break
        case '+':
        case '=':
        case 'ArrowUp':
          c.zoom(1.25)
          break
        case '-':
        case 'ArrowDown':
          c.zoom(0.8)
          break
        case 'Home':
          c.resetView()
          break
        default:
          return
      }
      e.preventDefault()
      e.stopPropagation()
    })
    this.root.addEventListener('pointerup', () => this.refreshTrash())
  }

  // ── look ───────────────────────────────────────────────────────────────
  private relook(): void {
    this.look = resolveLook(this.theme, this.overrides)
    this.applyChrome()
    this.controller.applyLook(this.look)
  }

  private applyChrome(): void {
    const l = this.look
    const s = this.root.style
    s.setProperty('--kit-pane', l.background)
    s.setProperty('--kit-bg', l.chrome.bg)
    s.setProperty('--kit-text', l.chrome.text)
    s.setProperty('--kit-hover', l.chrome.hover)
    s.setProperty('--kit-hover-bg', this.theme === 'Dark' ? 'rgba(255,255,255,0.06)' : 'rgba(15,27,45,0.06)')
    s.setProperty('--kit-active', l.chrome.active)
    s.setProperty('--kit-popup', l.chrome.popup)
    s.setProperty('--kit-divider', l.chrome.divider)
    s.setProperty('--kit-up', l.upColor)
    s.setProperty('--kit-down', l.downColor)
    s.setProperty('--kit-loading', this.options.loading_screen?.foregroundColor ?? l.chrome.active)
    this.root.classList.toggle('kit-dark', this.theme === 'Dark')
  }

  private showStatus(s: ChartStatus): void {
    const t = this.texts
    this.message.replaceChildren()
    if (s.type === 'ready') return
    if (s.type === 'loading') {
      this.message.append(this.el('div', 'kit-spinner'))
      const label = this.el('span', '')
      label.textContent = t.loading
      this.message.append(label)
      return
    }
    this.message.textContent = s.type === 'no_data' ? t.noData
      : s.reason === 'symbol_not_found' ? t.symbolNotFound
      : s.reason === 'unsupported_resolution' ? t.unsupportedResolution : t.noData
    // A chart without data is still a chart: hosts may draw on it and switch it.
    this.markReady()
  }

  private digits(): number {
    const scale = this.controller.symbolInfo?.pricescale ?? 100000
    return Math.max(0, Math.round(Math.log10(scale || 1)))
  }

  private el<K extends keyof HTMLElementTagNameMap>(tag: K, className: string): HTMLElementTagNameMap[K] {
    const e = this.doc.createElement(tag)
    if (className) e.className = className
    return e
  }
}

export type { DrawingKind }
