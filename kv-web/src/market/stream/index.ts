// The engine stream as the terminal uses it: the socket machine of platform/
// with the terminal's symbol list, the active sub-account, the quote store and
// the market-closed set; every other message is handed to the event hub that
// the owning areas register with.
import { computed, inject, onScopeDispose, readonly, shallowRef, watch, type InjectionKey } from 'vue'
import { createStreamSocket, type SocketLike, type StreamSocket, type StreamStatus, type Timers } from '../../platform/stream'
import { applyMarketStatus, clearMarketStatus } from '../catalogue'
import type { QuoteStore } from '../quotes'
import type { FrameScheduler } from '../quotes'
import { createStreamEvents, type StreamEvents } from './events'
import { parseStreamMessage, type CandleMessage, type StreamMessage } from './messages'
import { buildSubscriptionList } from './subscriptions'

export * from './messages'
export * from './events'
export * from './subscriptions'
export type { StreamStatus } from '../../platform/stream'

/** The part of the backend's authentication the stream needs. */
export interface StreamAuth {
  getSession(): Promise<{ data: { session: { access_token?: string | null } | null } }>
  refreshSession(): Promise<unknown>
}

export interface UseMarketStreamInputs {
  engineUrl: string
  auth: StreamAuth
  /** The active sub-account id (reactive getter). */
  activeSubAccountId: () => string | null
  quotes: QuoteStore
}

export interface UseMarketStreamOptions {
  createSocket?: (url: string) => SocketLike
  timers?: Timers
  frames?: FrameScheduler
  now?: () => number
}

/** A source of wanted symbols (the active watchlist, positions, orders, chart cells…). */
export type SymbolSource = () => Iterable<string | null | undefined>

function browserFrames(): FrameScheduler {
  if (typeof requestAnimationFrame === 'function') {
    return { request: (cb) => requestAnimationFrame(cb), cancel: (h) => cancelAnimationFrame(h) }
  }
  return { request: (cb) => setTimeout(cb, 16) as unknown as number, cancel: (h) => clearTimeout(h) }
}

export function useMarketStream(inputs: UseMarketStreamInputs, options: UseMarketStreamOptions = {}) {
  const events: StreamEvents = createStreamEvents()
  const status = shallowRef<StreamStatus>('disconnected')
  const sources = shallowRef<readonly SymbolSource[]>([])
  const frames = options.frames ?? browserFrames()

  const wanted = computed(() => buildSubscriptionList(sources.value.map((s) => s())))
  const wantedJoined = computed(() => wanted.value.join('|'))

  // Candles go to the charts once per frame: closed bars in arrival order,
  // then the latest forming bar per instrument and timeframe.
  let closedCandles: CandleMessage[] = []
  let candleUpdates = new Map<string, CandleMessage>()
  let candleFrame: number | null = null

  function flushCandles(): void {
    candleFrame = null
    const closed = closedCandles
    const updates = candleUpdates
    closedCandles = []
    candleUpdates = new Map()
    for (const c of closed) events.emit('onCandleClosed', c)
    for (const c of updates.values()) events.emit('onCandleUpdate', c)
  }

  function queueCandle(kind: 'candle_update' | 'candle_closed', c: CandleMessage): void {
    if (kind === 'candle_closed') closedCandles.push(c)
    else candleUpdates.set(`${c.instrument_id}|${c.timeframe}`, c)
    if (candleFrame === null) candleFrame = frames.request(flushCandles)
  }

  function dispatch(message: StreamMessage): void {
    switch (message.type) {
      case 'tick':
        inputs.quotes.onTick(message.quotes)
        events.emit('onTick', message.quotes)
        return
      case 'account_update':
        events.emit('onAccountUpdate', message.update)
        return
      case 'positions_update':
        events.emit('onPositionsUpdate', message.positions, message.isFullSnapshot)
        return
      case 'candle_update':
      case 'candle_closed':
        queueCandle(message.type, message.candle)
        return
      case 'market_status':
        applyMarketStatus(message.estado, message.parcial)
        events.emit('onMarketStatus', message.estado, message.parcial)
        return
      case 'price_alert_triggered':
        events.emit('onPriceAlertTriggered', message.alert)
        return
      case 'copy_providers_changed':
        events.emit('onCopyProvidersChanged')
        return
      case 'copy_relationship_changed':
        events.emit('onCopyRelationshipChanged')
        return
      case 'copy_followers_changed':
        events.emit('onCopyFollowersChanged')
        return
      case 'copy_rejected':
        events.emit('onCopyOpenRejected', message.rejection, message.increase)
        return
      case 'margin_call':
        events.emit('onMarginCall', message.call)
        return
      case 'liquidation_pending':
        events.emit('onLiquidationPending', message.liquidation)
        return
      case 'order_cancelled':
        events.emit('onOrderCancelled', message.cancelled)
        return
      default: {
        const unreachable: never = message
        return unreachable
      }
    }
  }

  const socket: StreamSocket = createStreamSocket({
    engineUrl: inputs.engineUrl,
    async getToken() {
      const { data } = await inputs.auth.getSession()
      return data.session?.access_token ?? null
    },
    refreshSession: () => inputs.auth.refreshSession(),
    activeSubAccountId: inputs.activeSubAccountId,
    desiredSymbols: () => wanted.value,
    onMessage(raw) {
      const message = parseStreamMessage(raw)
      if (message) dispatch(message)
    },
    onStatus(next) {
      status.value = next
      // Closed marks are only trusted while connected; the first status
      // message after `ready` (a full snapshot) fills the set again.
      if (next !== 'connected') clearMarketStatus()
      events.emit('onStatus', next)
    },
    createSocket: options.createSocket,
    timers: options.timers,
    now: options.now,
  })

  watch(wantedJoined, () => socket.scheduleSetSubscriptions())

  watch(inputs.activeSubAccountId, (id, previous) => {
    if (!id || id === previous) return
    if (socket.status() === 'connected') socket.sendMessage({ type: 'change_sub_account', sub_account_id: id })
    else socket.closeAndReconnect()
  })

  onScopeDispose(() => {
    socket.close()
    if (candleFrame !== null) frames.cancel(candleFrame)
    candleFrame = null
  })

  /** Adds a source of wanted symbols; the returned function removes it. */
  function addSymbolSource(source: SymbolSource): () => void {
    sources.value = [...sources.value, source]
    return () => {
      sources.value = sources.value.filter((s) => s !== source)
    }
  }

  return {
    wsStatus: readonly(status),
    /** The symbol list the stream subscribes (keys, sorted, at most 200). */
    subscribedSymbols: wanted,
    events,
    on: events.on,
    addSymbolSource,
    connect: socket.connect,
    close: socket.close,
    closeAndReconnect: socket.closeAndReconnect,
    scheduleSetSubscriptions: socket.scheduleSetSubscriptions,
    sendMessage: socket.sendMessage,
  }
}

export type MarketStream = ReturnType<typeof useMarketStream>
export const MarketStreamKey: InjectionKey<MarketStream> = Symbol('marketStream')

export function injectMarketStream(): MarketStream {
  const s = inject(MarketStreamKey, null)
  if (!s) throw new Error('the market stream is not provided')
  return s
}
