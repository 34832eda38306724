// The open positions and pending orders of the active sub-account, the
// liquidation flag and the margin warnings. Lists are reloaded whole from the
// backend after every operation and every full snapshot; between reloads the
// stream moves only the profit of each row. A new order's answer shows its
// position at once, ahead of the reload.
import { computed, inject, onScopeDispose, shallowRef, watch, type InjectionKey, type Ref } from 'vue'
import type { ToastInput } from '../../session/toasts'
import type { Translate } from '../../lib/engineErrors'
import { applyProfits, lostPosition, reloadRows, withAnswered, type AnsweredPosition, type DigitsOf, type PendingOrder, type PositionRecord, type PositionRow, type StreamPosition } from './rows'

export * from './rows'

type Answer<T> = PromiseLike<{ data: T | null; error: unknown }>

export interface PositionsSource {
  readOpenPositions(subAccountId: string): Answer<PositionRecord[]>
  readPendingOrders(subAccountId: string): Answer<PendingOrder[]>
}

/** What this service needs of the accounts area. */
export interface AccountsView {
  readonly activeSubAccountId: Readonly<Ref<string | null>>
  readonly activeSubAccount: Readonly<Ref<{ login_number?: unknown; is_close_only?: unknown; leverage?: unknown; leverage_enforced?: unknown } | null>>
  readonly summary: Readonly<Ref<Readonly<Record<string, unknown>> | null>>
  loadSummary(): Promise<void>
}

/** The stream events this service listens to. */
export interface PositionEvents {
  on(name: 'onPositionsUpdate', h: (positions: readonly StreamPosition[], full: boolean) => void): () => void
  on(name: 'onMarginCall', h: (call: { sub_account_id: string; margin_level: number; margin_call_level: number }) => void): () => void
  on(name: 'onLiquidationPending', h: (l: { sub_account_id: string; quote_status: string }) => void): () => void
  on(name: 'onOrderCancelled', h: (c: OrderCancelledEvent) => void): () => void
  on(name: 'onStatus', h: (status: 'disconnected' | 'connecting' | 'connected') => void): () => void
}

/** A pending order the engine cancelled when it triggered, with the engine's reason code. */
export interface OrderCancelledEvent {
  readonly sub_account_id: string
  readonly order_id: string
  readonly reason: string
}

export interface UsePositionsInputs {
  source: PositionsSource
  accounts: AccountsView
  digitsOf: DigitsOf
  toast: (input: ToastInput) => unknown
  t: Translate
  events?: PositionEvents
  /** A position left the list: the history reloads or is marked out of date. */
  onPositionLost?: () => void
}

export interface UsePositionsOptions {
  now?: () => number
  marginWarningEveryMs?: number
}

export function usePositions(inputs: UsePositionsInputs, options: UsePositionsOptions = {}) {
  const now = options.now ?? Date.now
  const warnEvery = options.marginWarningEveryMs ?? 30_000
  const positions = shallowRef<readonly PositionRow[]>([])
  const orders = shallowRef<readonly PendingOrder[]>([])
  const liquidating = shallowRef(false)
  const loaded = shallowRef(false)
  let positionsSeq = 0
  let ordersSeq = 0
  let lastWarning = -Infinity
  const active = () => inputs.accounts.activeSubAccountId.value

  async function loadOpenPositions(): Promise<void> {
    const id = active()
    if (!id) return
    const seq = ++positionsSeq
    try {
      const { data, error } = await inputs.source.readOpenPositions(id)
      if (error) throw error
      if (seq !== positionsSeq || id !== active()) return
      positions.value = reloadRows(data ?? [], positions.value, inputs.digitsOf)
      loaded.value = true
    } catch (e) {
      console.error('Error loading positions', e)
    }
  }

  async function loadPendingOrders(): Promise<void> {
    const id = active()
    if (!id) return
    const seq = ++ordersSeq
    try {
      const { data, error } = await inputs.source.readPendingOrders(id)
      if (error) throw error
      if (seq !== ordersSeq || id !== active()) return
      orders.value = Object.freeze([...(data ?? [])])
    } catch (e) {
      console.error('Error loading pending orders', e)
    }
  }

  /**
   * The position an order's answer carried, on screen before the reload that
   * follows it (which stays the source of truth). A reload begun before the
   * answer may predate the position, so its result is dropped.
   */
  function showAnswered(answered: AnsweredPosition): void {
    if (answered.subAccountId !== active()) return
    positionsSeq += 1
    positions.value = withAnswered(positions.value, answered, inputs.digitsOf)
  }

  /** After a change of sub-account: nothing of the old account stays on screen. */
  async function switchAccount(): Promise<void> {
    liquidating.value = false
    positions.value = []
    orders.value = []
    loaded.value = false
    await Promise.all([loadOpenPositions(), loadPendingOrders()])
  }

  function onPositionsUpdate(list: readonly StreamPosition[], full: boolean): void {
    if (full) {
      const lost = lostPosition(positions.value, list)
      void loadOpenPositions()
      void loadPendingOrders()
      if (lost) inputs.onPositionLost?.()
    } else if (list.length > 0) {
      positions.value = applyProfits(positions.value, list)
    }
  }

  function onMarginCall(call: { sub_account_id: string; margin_level: number; margin_call_level: number }): void {
    if (call.sub_account_id !== active()) return
    inputs.toast({
      kind: 'error',
      tone: 'neutral',
      category: 'system',
      persistent: true,
      title: inputs.t('tr.toast.marginCall'),
      action: inputs.t('tr.order.marginLevelAction', { level: Number(call.margin_level).toFixed(1), call: String(call.margin_call_level) }),
    })
  }

  function onLiquidationPending(l: { sub_account_id: string }): void {
    if (l.sub_account_id !== active()) return
    liquidating.value = true
    inputs.toast({
      kind: 'error',
      tone: 'neutral',
      category: 'system',
      persistent: true,
      title: inputs.t('tr.order.liquidationTitle'),
      action: inputs.t('tr.order.liquidationAction'),
    })
    void loadOpenPositions()
  }

  // A pending order cancelled at its trigger is said with its reason, and the
  // list drops it; the engine's reason code stays visible for unknown reasons.
  function onOrderCancelled(c: OrderCancelledEvent): void {
    if (c.sub_account_id !== active()) return
    const reason = c.reason.trim().toUpperCase()
    inputs.toast({
      kind: 'warning',
      tone: 'neutral',
      category: 'system',
      title: inputs.t('trading.positions.orderCancelledTitle'),
      message:
        reason === 'INSUFFICIENT_MARGIN'
          ? inputs.t('trading.positions.orderCancelledMargin')
          : inputs.t('trading.positions.orderCancelledOther', { reason: reason || '—' }),
    })
    void loadPendingOrders()
  }

  // After the stream was lost (an engine restart, a network outage) nothing it
  // said meanwhile reached the page: once it is back, the lists and the summary
  // are read again whole, so the screen shows what the database holds.
  let everConnected = false
  let lostStream = false
  function onStatus(status: 'disconnected' | 'connecting' | 'connected'): void {
    if (status !== 'connected') {
      lostStream = everConnected
      return
    }
    everConnected = true
    if (!lostStream) return
    lostStream = false
    void resync()
  }

  async function resync(): Promise<void> {
    const before = positions.value
    await Promise.all([loadOpenPositions(), loadPendingOrders(), inputs.accounts.loadSummary()])
    const now = new Set(positions.value.map((p) => p.id))
    if (before.some((p) => !now.has(p.id))) inputs.onPositionLost?.()
  }

  // The margin watch: a warning when the level falls to the call level, at most every 30 s.
  watch(
    () => inputs.accounts.summary.value?.margin_level,
    (level) => {
      const summary = inputs.accounts.summary.value
      const callLevel = summary?.margin_call_level
      if (typeof level !== 'number' || !Number.isFinite(level)) return
      if (typeof callLevel !== 'number' || !Number.isFinite(callLevel) || callLevel <= 0 || level > callLevel) return
      if (now() - lastWarning < warnEvery) return
      lastWarning = now()
      const login = inputs.accounts.activeSubAccount.value?.login_number
      inputs.toast({
        kind: 'warning',
        tone: 'neutral',
        category: 'margin',
        title: inputs.t('tr.toast.marginCall'),
        symbol: login === null || login === undefined || login === '' ? '—' : String(login),
        action: inputs.t('trading.positions.marginLimitAction', { level: level.toFixed(2), limit: callLevel.toFixed(2) }),
        message: inputs.t('tr.msg.reduceExposure'),
      })
    },
  )

  const offs: Array<() => void> = []
  if (inputs.events) {
    offs.push(inputs.events.on('onPositionsUpdate', onPositionsUpdate))
    offs.push(inputs.events.on('onMarginCall', onMarginCall))
    offs.push(inputs.events.on('onLiquidationPending', onLiquidationPending))
    offs.push(inputs.events.on('onOrderCancelled', onOrderCancelled))
    offs.push(inputs.events.on('onStatus', onStatus))
  }
  onScopeDispose(() => offs.forEach((off) => off()))

  return {
    positions: computed(() => positions.value),
    orders: computed(() => orders.value),
    liquidating: computed(() => liquidating.value),
    loaded: computed(() => loaded.value),
    loadOpenPositions,
    loadPendingOrders,
    showAnswered,
    switchAccount,
    onPositionsUpdate,
    onMarginCall,
    onLiquidationPending,
    onOrderCancelled,
    onStatus,
  }
}

export type Positions = ReturnType<typeof usePositions>
export const PositionsKey: InjectionKey<Positions> = Symbol('positions')

export function injectPositions(): Positions {
  const p = inject(PositionsKey)
  if (!p) throw new Error('positions not provided')
  return p
}
