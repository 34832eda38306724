// The stream's events as a small hub: the areas that own positions, charts,
// alerts, copy trading and risk register their handlers here instead of the
// stream knowing them.
import { onScopeDispose, getCurrentScope } from 'vue'
import type { StreamStatus } from '../../platform/stream'
import type { WireQuote } from '../quotes/rules'
import type {
  AccountUpdate,
  CandleMessage,
  CopyRejected,
  LiquidationPending,
  MarginCall,
  OrderCancelled,
  PositionUpdate,
  PriceAlertTriggered,
} from './messages'

export interface StreamHandlers {
  onStatus(status: StreamStatus): void
  onAccountUpdate(update: AccountUpdate): void
  onPositionsUpdate(positions: readonly PositionUpdate[], isFullSnapshot: boolean): void
  /** Raw quote maps as they arrive; displays read the quote store instead. */
  onTick(quotes: Readonly<Record<string, WireQuote>>): void
  /** Once per animation frame, after every closed candle of that frame. */
  onCandleUpdate(candle: CandleMessage): void
  /** Once per animation frame, in arrival order, before the updates. */
  onCandleClosed(candle: CandleMessage): void
  onPriceAlertTriggered(alert: PriceAlertTriggered): void
  onMarketStatus(estado: Readonly<Record<string, boolean>>, partial: boolean): void
  onCopyProvidersChanged(): void
  onCopyRelationshipChanged(): void
  onCopyFollowersChanged(): void
  onCopyOpenRejected(rejection: CopyRejected, increase: boolean): void
  onMarginCall(call: MarginCall): void
  onLiquidationPending(liquidation: LiquidationPending): void
  onOrderCancelled(cancelled: OrderCancelled): void
}

export type StreamEventName = keyof StreamHandlers

export interface StreamEvents {
  /** Registers a handler; the returned function removes it (also done when the caller's scope ends). */
  on<K extends StreamEventName>(name: K, handler: StreamHandlers[K]): () => void
  emit<K extends StreamEventName>(name: K, ...args: Parameters<StreamHandlers[K]>): void
  count(name: StreamEventName): number
}

export function createStreamEvents(log: Pick<Console, 'error'> = console): StreamEvents {
  const handlers = new Map<StreamEventName, Set<(...args: never[]) => void>>()
  return {
    on(name, handler) {
      let set = handlers.get(name)
      if (!set) handlers.set(name, (set = new Set()))
      const h = handler as (...args: never[]) => void
      set.add(h)
      const off = () => void set!.delete(h)
      if (getCurrentScope()) onScopeDispose(off)
      return off
    },
    emit(name, ...args) {
      const set = handlers.get(name)
      if (!set) return
      for (const h of [...set]) {
        try {
          ;(h as (...a: unknown[]) => void)(...args)
        } catch (e) {
          // A failing handler must not stop the stream or the other handlers.
          log.error(`[WS] ${name} handler failed`, e)
        }
      }
    },
    count: (name) => handlers.get(name)?.size ?? 0,
  }
}
