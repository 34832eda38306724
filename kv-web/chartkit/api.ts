// The kit's public interface: what a host page hands to a widget and what it
// may call on it. Times on this interface follow the datafeed conventions:
// bars in milliseconds, periods and shape points in seconds.
import type { Resolution } from './model/resolution'

export type ResolutionString = Resolution | string

export interface Bar {
  /** Bar open time, milliseconds since the epoch. */
  time: number
  open: number
  high: number
  low: number
  close: number
  volume?: number
}

export interface DatafeedConfiguration {
  supported_resolutions: ResolutionString[]
  supports_marks?: boolean
  supports_timescale_marks?: boolean
  supports_time?: boolean
}

export interface LibrarySymbolInfo {
  name: string
  ticker?: string
  description: string
  type: string
  session: string
  timezone: string
  exchange: string
  listed_exchange: string
  format: 'price' | 'volume'
  pricescale: number
  minmov: number
  has_intraday?: boolean
  supported_resolutions?: ResolutionString[]
  intraday_multipliers?: string[]
  has_daily?: boolean
  daily_multipliers?: string[]
  has_weekly_and_monthly?: boolean
  volume_precision?: number
  data_status?: 'streaming' | 'endofday' | 'delayed_streaming'
  logo_urls?: string[]
}

export interface PeriodParams {
  /** Seconds since the epoch. */
  from: number
  to: number
  countBack: number
  firstDataRequest: boolean
}

export interface HistoryMetadata {
  noData?: boolean
}

export type ResolveCallback = (symbolInfo: LibrarySymbolInfo) => void
export type ErrorCallback = (reason: string) => void
export type HistoryCallback = (bars: Bar[], meta: HistoryMetadata) => void
export type SubscribeBarsCallback = (bar: Bar) => void

export interface IDatafeedChartApi {
  onReady(callback: (configuration: DatafeedConfiguration) => void): void
  resolveSymbol(symbolName: string, onResolve: ResolveCallback, onError: ErrorCallback): void
  getBars(symbolInfo: LibrarySymbolInfo, resolution: ResolutionString, period: PeriodParams, onResult: HistoryCallback, onError: ErrorCallback): void
  subscribeBars(symbolInfo: LibrarySymbolInfo, resolution: ResolutionString, onTick: SubscribeBarsCallback, listenerGuid: string, onResetCacheNeeded?: () => void): void
  unsubscribeBars(listenerGuid: string): void
}

export type ThemeName = 'Dark' | 'Light'

export type Overrides = Record<string, string | number | boolean>

/** A line-tools state as the drawings adapter answers it. */
export interface LineToolsAndGroupsState {
  sources: Map<string, unknown> | null
  groups: Map<string, unknown>
  symbol?: string
}

export interface LineToolsLoadContext {
  symbol?: string
}

export interface SaveLoadAdapter {
  loadLineToolsAndGroups(layoutId: string | undefined, chartId: string | number, requestType: 'mainSeriesLineTools' | 'allLineTools', requestContext: LineToolsLoadContext): Promise<LineToolsAndGroupsState | null>
  [operation: string]: unknown
}

export interface ContextMenuItem {
  /** The action's id (for example "Chart.ResetView"); separators have none. */
  readonly actionId?: string
  readonly separator?: boolean
  readonly text?: string
  readonly run?: () => void
}

export interface ContextMenuParams {
  readonly menuName: 'ChartContextMenu' | 'ObjectContextMenu' | 'PriceScaleContextMenu'
  readonly detail?: { type: 'series' | 'shape' | 'study'; id: string }
}

export interface ActionsFactory {
  createAction(item: { actionId?: string; text: string; run: () => void }): ContextMenuItem
  createSeparator(): ContextMenuItem
}

export interface ContextMenuOptions {
  items_processor?(items: readonly ContextMenuItem[], actionsFactory: ActionsFactory, params: ContextMenuParams): Promise<readonly ContextMenuItem[]>
}

export interface LoadingScreenOptions {
  foregroundColor?: string
  backgroundColor?: string
}

export interface WidgetOptions {
  container: HTMLElement
  library_path?: string
  datafeed: IDatafeedChartApi
  symbol: string
  interval: ResolutionString
  saved_data?: object
  /** Seconds between a change and the onAutoSaveNeeded notification. */
  auto_save_delay?: number
  locale?: string
  theme?: ThemeName
  autosize?: boolean
  timezone?: string
  overrides?: Overrides
  custom_css_url?: string
  loading_screen?: LoadingScreenOptions
  disabled_features?: string[]
  enabled_features?: string[]
  save_load_adapter?: SaveLoadAdapter
  context_menu?: ContextMenuOptions
}

export interface CreateButtonOptions {
  align?: 'left' | 'right'
  useTradingViewStyle?: boolean
}

export interface DropdownItem {
  title: string
  onSelect: () => void
}

export interface DropdownParams {
  title: string
  tooltip?: string
  items: DropdownItem[]
  align?: 'left' | 'right'
}

export interface IDropdownApi {
  applyOptions(options: Partial<Pick<DropdownParams, 'title' | 'tooltip' | 'items'>>): void
  remove(): void
}

export type EntityId = string

export interface ShapePoint {
  /** Seconds since the epoch. */
  time: number
  price: number
}

export type ShapeName =
  | 'trend_line' | 'ray' | 'horizontal_line' | 'horizontal_ray' | 'vertical_line' | 'rectangle'
  | 'fib_retracement' | 'parallel_channel' | 'text' | 'arrow_up' | 'arrow_down'

export interface CreateShapeOptions {
  shape: ShapeName
  text?: string
  lock?: boolean
  disableSelection?: boolean
  disableSave?: boolean
  disableUndo?: boolean
  overrides?: { color?: string; linewidth?: number; linestyle?: 0 | 1 | 2; showPrice?: boolean; fontsize?: number }
}

export interface ILineDataSourceApi {
  getPoints(): ShapePoint[]
  setPoints(points: ShapePoint[]): void
  getProperties(): Record<string, unknown>
  setProperties(properties: Record<string, unknown>): void
}

export type LineStyleCode = 0 | 1 | 2

/** A horizontal price line the host places and may let the user drag. */
export interface ITradeLineApi {
  setPrice(price: number): this
  getPrice(): number
  setText(text: string): this
  setLineColor(color: string): this
  /** 0 solid, 1 dotted, 2 dashed. */
  setLineStyle(style: LineStyleCode): this
  setLineWidth(width: number): this
  /** Whether the user may drag it. */
  setEditable(editable: boolean): this
  /** While dragged: the price under the pointer and the pointer's height in the pane; return the price to show. */
  onMoving(callback: (price: number, y: number) => number): this
  /** Dropped at a price. The line stays where it was dropped until the host sets it. */
  onMove(callback: (price: number) => void): this
  onDoubleClick(callback: () => void): this
  /** The cursor shown while hovering (e.g. 'grab' or 'pointer'). */
  setCursor(cursor: string): this
  remove(): void
}

export type DrawingEventType = 'create' | 'remove' | 'move' | 'properties_changed' | 'points_changed' | 'hide' | 'click'

export interface ISubscription<T extends (...args: never[]) => void> {
  subscribe(obj: object | null, handler: T): void
  unsubscribe(obj: object | null, handler: T): void
}

export interface VisibleRange {
  /** Seconds. */
  from: number
  to: number
}

export interface PriceRange {
  from: number
  to: number
}

export interface IChartApi {
  symbol(): string
  resolution(): ResolutionString
  setSymbol(symbol: string, resolution?: ResolutionString, callback?: () => void): void
  setResolution(resolution: ResolutionString, callback?: () => void): void
  resetData(): void
  onIntervalChanged(): ISubscription<(interval: ResolutionString) => void>
  onSymbolChanged(): ISubscription<(symbol: string) => void>
  onDataLoaded(): ISubscription<() => void>
  createShape(point: ShapePoint, options: CreateShapeOptions): EntityId | null
  createMultipointShape(points: ShapePoint[], options: CreateShapeOptions): EntityId | null
  getShapeById(id: EntityId): ILineDataSourceApi
  getAllShapes(): { id: EntityId; name: ShapeName }[]
  removeEntity(id: EntityId): void
  removeAllShapes(): void
  createTradeLine(): ITradeLineApi
  createStudy(name: 'Moving Average' | 'Moving Average Exponential' | 'Bollinger Bands' | 'Relative Strength Index' | 'MACD' | 'Volume', inputs?: number[]): EntityId | null
  getAllStudies(): { id: EntityId; name: string }[]
  getVisibleRange(): VisibleRange
  /** The price range visible in the main pane and the pane's height in pixels. */
  getVisiblePriceRange(): PriceRange | null
  mainPaneHeight(): number
  /** The price at a height of the main pane (CSS pixels from its top). */
  priceAt(y: number): number | null
  getLineToolsState(): LineToolsAndGroupsState
  reloadLineToolsFromServer(): Promise<void>
  /** Chart type: 0 bars, 1 candles, 2 line, 3 area. */
  setChartType(type: 0 | 1 | 2 | 3): void
  chartType(): 0 | 1 | 2 | 3
  executeActionById(action: 'chartReset' | 'zoomIn' | 'zoomOut'): void
}

export interface SaveOptions {
  includeDrawings?: boolean
}

export type WidgetEvent = 'onAutoSaveNeeded' | 'drawing_event'
