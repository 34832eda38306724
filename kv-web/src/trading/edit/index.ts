// The ticket's two edit modes: the edit-position form (levels, trailing stop,
// partial and full close) and the edit-order form (prices of a pending order
// under the engine's edit lock, and its cancellation).
import { computed, shallowRef, watch, type Ref } from 'vue'
import type { ToastInput } from '../../session/toasts'
import type { Translate } from '../../lib/engineErrors'
import type { TradingClient } from '../operations'
import type { PendingOrder, PositionRow } from '../positions/rows'
import { DEFAULT_PARAMS, sanitisePrice, stepPrice, type InstrumentParams } from '../ticket/numbers'
import { lotsText, reasonText, type Reason } from '../ticket/validation'
import {
  initialEdit, orderEditEnabled, positionEditChanged, positionReference, stepCloseLots, trailingChange,
  validateOrderEdit, validatePartialClose, validatePositionEdit, type OrderEdit, type PositionEdit,
} from './rules'

export * from './rules'

export type TicketMode = 'create' | 'edit-position' | 'edit-order'

export interface UseEditFormsInputs {
  client: TradingClient
  positions: Readonly<Ref<readonly PositionRow[]>>
  orders: Readonly<Ref<readonly PendingOrder[]>>
  paramsOf(instrumentId: string): InstrumentParams
  quoteOf(instrumentId: string): { bid: number; ask: number } | null
  isMarketClosed(instrumentId: string): boolean
  currentSymbol: Readonly<Ref<string>>
  reloadPositions(): Promise<void>
  reloadOrders(): Promise<void>
  reloadSummary(): Promise<void>
  /** Closed volume appeared: the history reloads or is marked out of date. */
  historyChanged?(): void
  /** Shows the trading panel (an edit form opens there). */
  showTicket(): void
  toast: (input: ToastInput) => unknown
  t: Translate
}

const sameLevels = (a: PositionRow, b: PositionRow) =>
  a.stopLoss === b.stopLoss && a.takeProfit === b.takeProfit && a.lots === b.lots && a.trailing_type === b.trailing_type && a.trailing_value_raw === b.trailing_value_raw

export function useEditForms(inputs: UseEditFormsInputs) {
  const { client, t } = inputs
  const mode = shallowRef<TicketMode>('create')
  const row = shallowRef<PositionRow | null>(null)
  const edit = shallowRef<PositionEdit>({ stopLoss: null, takeProfit: null, trailingOn: false, trailingType: 'pips', distance: '' })
  const closeLots = shallowRef('')
  const order = shallowRef<PendingOrder | null>(null)
  const lockedId = shallowRef<string | null>(null)
  const orderEdit = shallowRef<OrderEdit>({ price: null, stopLimitPrice: null, stopLoss: null, takeProfit: null })
  const error = shallowRef<string | null>(null)
  const busy = shallowRef(false)

  const params = computed(() => {
    const id = mode.value === 'edit-order' ? order.value?.instrument_id : row.value?.instrument_id
    return id ? inputs.paramsOf(id) : DEFAULT_PARAMS
  })
  const reference = computed(() => {
    const r = row.value
    if (!r) return { price: null, label: 'entry' as const }
    return positionReference(r.side, r.openPrice, inputs.quoteOf(r.instrument_id), r.symbol === inputs.currentSymbol.value)
  })
  const positionReason = computed<Reason | null>(() => (row.value ? validatePositionEdit(row.value.side, edit.value, reference.value, params.value) : null))
  const changed = computed(() => !!row.value && positionEditChanged(edit.value, row.value, params.value.tickSize))
  const canModify = computed(() => !!row.value && changed.value && !positionReason.value && !busy.value)
  const partialReason = computed(() => validatePartialClose(row.value, closeLots.value, params.value))
  const positionMarketOpen = computed(() => !!row.value && !inputs.isMarketClosed(row.value.instrument_id))
  const canPartialClose = computed(() => positionMarketOpen.value && !partialReason.value && !busy.value)
  const canClose = computed(() => positionMarketOpen.value && !busy.value)

  const orderQuote = computed(() => (order.value ? inputs.quoteOf(order.value.instrument_id) : null))
  const orderReason = computed(() => (order.value ? validateOrderEdit(order.value, orderEdit.value, params.value, orderQuote.value) : null))
  const stillPending = computed(() => !!order.value && inputs.orders.value.some((o) => o.id === order.value!.id && o.status === 'pending'))
  const canModifyOrder = computed(() => !!order.value && !busy.value && orderEditEnabled(order.value, stillPending.value, orderEdit.value, orderReason.value))

  // A form error is also an error toast (same flow, symbol, action and text within 700 ms is dropped).
  watch(error, (message) => {
    if (!message) return
    const r = mode.value === 'edit-order' ? order.value : row.value
    const side = r?.side ?? 'buy'
    const lots = mode.value === 'edit-order' ? Number(order.value?.quantity_lots) : row.value?.lots ?? 0
    const act = r ? `${t(side === 'buy' ? 'tr.ticket.buy' : 'tr.ticket.sell')} ${lotsText(lots)}` : ''
    inputs.toast({ kind: 'error', tone: r?.side ?? 'neutral', category: 'order', title: t('tr.order.tradingError'), symbol: r?.symbol ?? '', action: act, message, key: `edit|${r?.symbol}|${act}|${message}` })
  })

  // A reload takes the fresh row only while the form holds no unsaved change.
  watch(inputs.positions, (list) => {
    const current = row.value
    if (mode.value !== 'edit-position' || !current) return
    const fresh = list.find((p) => p.id === current.id)
    if (!fresh || sameLevels(fresh, current)) return
    if (!changed.value && closeLots.value.trim() === '') {
      row.value = fresh
      edit.value = initialEdit(fresh, inputs.paramsOf(fresh.instrument_id).tickSize)
    }
  })

  // An order that left the pending list closes its form at once.
  watch(inputs.orders, (list) => {
    const o = order.value
    if (mode.value !== 'edit-order' || !o) return
    if (!list.some((x) => x.id === o.id && x.status === 'pending')) {
      lockedId.value = null
      toCreate()
      error.value = t('tr.err.orderExecOrCancel')
    }
  })

  function toCreate(): void {
    mode.value = 'create'
    row.value = null
    order.value = null
    closeLots.value = ''
  }

  function openPosition(r: PositionRow): void {
    error.value = null
    row.value = r
    edit.value = initialEdit(r, inputs.paramsOf(r.instrument_id).tickSize)
    closeLots.value = ''
    mode.value = 'edit-position'
    inputs.showTicket()
  }

  async function openOrder(o: PendingOrder): Promise<void> {
    if (o.status !== 'pending') return
    error.value = null
    if (lockedId.value && lockedId.value !== o.id) void client.unlockOrder(lockedId.value)
    lockedId.value = null
    if (!o.locked_at) {
      const lock = await client.lockOrder(o.id)
      if (!lock.ok) {
        toCreate()
        error.value = t('trading.edit.notEditable')
        await inputs.reloadOrders()
        return
      }
    }
    lockedId.value = o.id
    order.value = o
    orderEdit.value = { price: o.price, stopLimitPrice: o.stop_limit_price ?? null, stopLoss: o.stop_loss ?? null, takeProfit: o.take_profit ?? null }
    mode.value = 'edit-order'
    inputs.showTicket()
  }

  /** Unlocks the order being edited; settles once the engine answered, so a reload after it sees no stale lock. */
  function releaseLock(): Promise<void> {
    const id = lockedId.value
    lockedId.value = null
    return id ? client.unlockOrder(id) : Promise.resolve()
  }

  async function closeForm(): Promise<void> {
    const wasOrder = mode.value === 'edit-order'
    const unlocked = releaseLock()
    toCreate()
    error.value = null
    if (wasOrder) {
      await unlocked
      await inputs.reloadOrders()
    }
  }

  function setEdit(patch: Partial<PositionEdit>): void {
    edit.value = { ...edit.value, ...patch }
  }

  function setOrderEdit(patch: Partial<OrderEdit>): void {
    orderEdit.value = { ...orderEdit.value, ...patch }
  }

  /** A keystroke in one of the forms' price fields; returns the text to show. */
  function typeLevel(target: 'position' | 'order', field: keyof OrderEdit, raw: string): string {
    const s = sanitisePrice(raw, params.value.digits, field === 'stopLoss' || field === 'takeProfit')
    if (target === 'position') setEdit({ [field]: s.value } as Partial<PositionEdit>)
    else setOrderEdit({ [field]: s.value })
    return s.text
  }

  function stepLevel(target: 'position' | 'order', field: keyof OrderEdit, direction: 1 | -1): void {
    const record = target === 'position' ? row.value : order.value
    if (!record) return
    const q = inputs.quoteOf(record.instrument_id)
    const start = target === 'position' ? row.value!.openPrice : order.value!.price
    const mid = q ? (q.bid + q.ask) / 2 : start
    const current = target === 'position' ? (edit.value as unknown as Record<string, number | null>)[field] ?? null : orderEdit.value[field]
    const zeroNull = field === 'stopLoss' || field === 'takeProfit'
    const next = stepPrice(current, mid, direction, { tickSize: params.value.tickSize, digits: params.value.digits }, zeroNull)
    if (next === undefined) return
    if (target === 'position') setEdit({ [field]: next } as Partial<PositionEdit>)
    else setOrderEdit({ [field]: next })
  }

  /** The trailing distance stepper: by 1 between its floor and (for percent) 99. */
  function stepDistance(direction: 1 | -1): void {
    const e = edit.value
    const floor = e.trailingType === 'pips' ? (params.value.stopsLevel && params.value.stopsLevel > 0 ? params.value.stopsLevel : 1) : 1
    const ceiling = e.trailingType === 'percent' ? 99 : Infinity
    const current = Number(e.distance.replace(',', '.'))
    if (!(Number.isFinite(current) && current > 0)) {
      if (direction > 0) setEdit({ distance: String(floor) })
      return
    }
    setEdit({ distance: String(Math.min(ceiling, Math.max(floor, current + direction))) })
  }

  function stepLots(direction: 1 | -1): void {
    if (row.value) closeLots.value = stepCloseLots(closeLots.value, direction, row.value.lots, params.value)
  }

  async function afterPositionChange(): Promise<void> {
    await inputs.reloadPositions()
    await inputs.reloadSummary()
  }

  function positionToast(title: string, message?: string): void {
    const r = row.value
    if (!r) return
    inputs.toast({ kind: 'success', tone: r.side, category: 'order', title, symbol: r.symbol, action: `${t(r.side === 'buy' ? 'tr.ticket.buy' : 'tr.ticket.sell')} ${lotsText(r.lots)}`, message })
  }

  async function modifyPosition(): Promise<void> {
    const r = row.value
    if (!r || busy.value) return
    error.value = null
    if (positionReason.value) {
      error.value = reasonText(t, positionReason.value)
      return
    }
    const trailing = trailingChange(edit.value, r)
    const e = edit.value
    if (e.stopLoss === r.stopLoss && e.takeProfit === r.takeProfit && trailing === undefined) {
      await afterPositionChange()
      toCreate()
      return
    }
    busy.value = true
    try {
      const res = await client.modifyPositionSlTp(r.id, e.stopLoss, e.takeProfit, trailing)
      if (!res.ok) {
        error.value = res.message || t('tr.err.modifyFailed')
        return
      }
      await afterPositionChange()
      const digits = params.value.digits
      const parts: string[] = []
      if (e.stopLoss !== null) parts.push(`SL ${e.stopLoss.toFixed(digits)}`)
      if (e.takeProfit !== null) parts.push(`TP ${e.takeProfit.toFixed(digits)}`)
      if (trailing === null) parts.push(t('trading.edit.trailingOff'))
      else if (trailing) parts.push(trailing.type === 'percent' ? t('trading.edit.trailingPct', { value: trailing.value }) : t('trading.edit.trailingPts', { value: trailing.value }))
      positionToast(t('tr.toast.positionUpdated'), parts.join(' • '))
      toCreate()
    } finally {
      busy.value = false
    }
  }

  async function partialClose(): Promise<void> {
    const r = row.value
    if (!r || busy.value) return
    error.value = null
    if (partialReason.value) {
      error.value = reasonText(t, partialReason.value)
      return
    }
    const lots = Number(closeLots.value.trim().replace(',', '.'))
    busy.value = true
    try {
      const res = await client.reducePosition(r.id, lots)
      if (!res.ok) {
        error.value = res.message
        return
      }
      inputs.historyChanged?.()
      await afterPositionChange()
      positionToast(t('tr.msg.positionPartialClosed'), t('trading.edit.closedLots', { lots: lotsText(lots) }))
      toCreate()
    } finally {
      busy.value = false
    }
  }

  async function closeFromForm(): Promise<void> {
    const r = row.value
    if (!r || busy.value) return
    error.value = null
    busy.value = true
    try {
      const res = await client.closePosition(r.id)
      if (!res.ok) {
        error.value = res.message
        return
      }
      inputs.historyChanged?.()
      await afterPositionChange()
      positionToast(t('tr.toast.positionClosed'))
      toCreate()
    } finally {
      busy.value = false
    }
  }

  async function modifyOrder(): Promise<void> {
    const o = order.value
    if (!o || busy.value) return
    error.value = null
    if (!stillPending.value) {
      lockedId.value = null
      toCreate()
      error.value = t('tr.err.orderExecOrCancel')
      await inputs.reloadOrders()
      return
    }
    if (orderReason.value) {
      error.value = reasonText(t, orderReason.value)
      return
    }
    const e = orderEdit.value
    const same = e.price === o.price && e.stopLimitPrice === (o.stop_limit_price ?? null) && e.stopLoss === (o.stop_loss ?? null) && e.takeProfit === (o.take_profit ?? null)
    if (same) {
      await releaseLock()
      await inputs.reloadOrders()
      toCreate()
      return
    }
    busy.value = true
    try {
      const res = await client.modifyOrder(o.id, { price: e.price!, stopLimitPrice: e.stopLimitPrice, stopLoss: e.stopLoss, takeProfit: e.takeProfit })
      await releaseLock()
      if (!res.ok) {
        error.value = res.message || t('tr.err.modifyFailed')
        return
      }
      toCreate()
      await inputs.reloadOrders()
      inputs.toast({ kind: 'success', tone: o.side, category: 'order', title: t('tr.order.pendingUpdated'), symbol: o.symbol, action: `${t(o.side === 'buy' ? 'tr.ticket.buy' : 'tr.ticket.sell')} ${lotsText(Number(o.quantity_lots))}` })
    } finally {
      busy.value = false
    }
  }

  async function cancelFromForm(): Promise<void> {
    const o = order.value
    const id = lockedId.value ?? o?.id
    if (!o || !id || busy.value) return
    error.value = null
    busy.value = true
    try {
      const res = await client.cancelOrder(id)
      await releaseLock()
      if (!res.ok) {
        error.value = res.message
        lockedId.value = null
        return
      }
      toCreate()
      await inputs.reloadOrders()
      inputs.toast({ kind: 'success', tone: o.side, category: 'order', title: t('tr.toast.pendingCancelled'), symbol: o.symbol, action: `${t(o.side === 'buy' ? 'tr.ticket.buy' : 'tr.ticket.sell')} ${lotsText(Number(o.quantity_lots))}` })
    } finally {
      busy.value = false
    }
  }

  return {
    mode: computed(() => mode.value),
    row: computed(() => row.value),
    edit: computed(() => edit.value),
    closeLots: computed(() => closeLots.value),
    order: computed(() => order.value),
    orderEdit: computed(() => orderEdit.value),
    error: computed(() => error.value),
    busy: computed(() => busy.value),
    params,
    reference,
    positionReason,
    partialReason,
    orderReason,
    canModify,
    canPartialClose,
    canClose,
    canModifyOrder,
    openPosition,
    openOrder,
    closeForm,
    setEdit,
    setOrderEdit,
    setCloseLots: (text: string) => (closeLots.value = text),
    typeLevel,
    stepLevel,
    stepDistance,
    stepLots,
    modifyPosition,
    partialClose,
    closeFromForm,
    modifyOrder,
    cancelFromForm,
  }
}

export type EditForms = ReturnType<typeof useEditForms>
export { EditFormsKey, injectEditForms } from './key'
