// What the position and order rows do: close, close all, cancel, the in-row
// stop loss and take profit, and the drawdown limit of the summary row. Each
// success reloads the lists it touched; each outcome is a toast.
import { computed, shallowRef, type Ref } from 'vue'
import type { ToastInput } from '../../session/toasts'
import type { Translate } from '../../lib/engineErrors'
import { toFinite } from '../../lib/format'
import type { ServiceRequest } from '../../platform/engine'
import type { TradingClient } from '../operations'
import type { PendingOrder, PositionRow } from '../positions/rows'
import { sanitisePrice } from '../ticket/numbers'
import { lotsText } from '../ticket/validation'

export interface UseRowActionsInputs {
  client: TradingClient
  engine: ServiceRequest
  activeSubAccountId: Readonly<Ref<string | null>>
  summary: Readonly<Ref<Readonly<Record<string, unknown>> | null>>
  digitsOf: (instrumentId: string) => number
  reloadPositions(): Promise<void>
  reloadOrders(): Promise<void>
  reloadSummary(): Promise<void>
  /** Closed volume appeared: the history reloads or is marked out of date. */
  historyChanged?(): void
  toast: (input: ToastInput) => unknown
  t: Translate
}

export type LevelField = 'sl' | 'tp'
export type BulkChoice = 'all' | 'losing' | 'profitable'

/** A typed level: empty or "-" removes it; 0 removes it; a negative or unreadable text is an error key. */
export function parseLevel(text: string, digits: number): { ok: true; value: number | null } | { ok: false; key: string } {
  const trimmed = text.trim()
  if (trimmed === '' || trimmed === '-') return { ok: true, value: null }
  const s = sanitisePrice(trimmed, digits, false)
  if (s.value === null) return { ok: false, key: 'tr.err.enterValidPrice' }
  if (s.value < 0) return { ok: false, key: 'tr.val.pricePositive' }
  return { ok: true, value: s.value === 0 ? null : s.value }
}

export function useRowActions(inputs: UseRowActionsInputs) {
  const { client, t } = inputs
  const busy = shallowRef<ReadonlySet<string>>(new Set())
  const savingLimit = shallowRef(false)

  function setBusy(id: string, on: boolean): void {
    const next = new Set(busy.value)
    if (on) next.add(id)
    else next.delete(id)
    busy.value = next
  }

  const action = (side: 'buy' | 'sell', lots: number | string) =>
    `${t(side === 'buy' ? 'tr.ticket.buy' : 'tr.ticket.sell')} ${lotsText(toFinite(lots) ?? 0)}`

  async function closePosition(row: PositionRow): Promise<boolean> {
    if (busy.value.has(row.id)) return false
    setBusy(row.id, true)
    try {
      const r = await client.closePosition(row.id)
      if (!r.ok) {
        inputs.toast({ kind: 'error', tone: row.side, category: 'order', title: t('tr.order.tradingError'), symbol: row.symbol, action: action(row.side, row.lots), message: r.message })
        return false
      }
      inputs.historyChanged?.()
      await inputs.reloadPositions()
      await inputs.reloadSummary()
      inputs.toast({ kind: 'success', tone: row.side, category: 'order', title: t('tr.order.positionClosed'), symbol: row.symbol, action: action(row.side, row.lots) })
      return true
    } finally {
      setBusy(row.id, false)
    }
  }

  /** Closes the chosen positions one after another; the lists reload once at the end. */
  async function closeMany(rows: readonly PositionRow[], choice: BulkChoice): Promise<void> {
    const chosen = rows.filter((r) => choice === 'all' || (choice === 'losing' ? r.profit < 0 : r.profit > 0))
    for (const row of chosen) {
      setBusy(row.id, true)
      const r = await client.closePosition(row.id)
      setBusy(row.id, false)
      if (!r.ok) inputs.toast({ kind: 'error', tone: row.side, category: 'order', title: t('tr.order.tradingError'), symbol: row.symbol, action: action(row.side, row.lots), message: r.message })
      else inputs.toast({ kind: 'success', tone: row.side, category: 'order', title: t('tr.order.positionClosed'), symbol: row.symbol, action: action(row.side, row.lots) })
    }
    if (chosen.length) {
      inputs.historyChanged?.()
      await inputs.reloadPositions()
      await inputs.reloadSummary()
    }
  }

  async function cancelOrder(order: PendingOrder): Promise<void> {
    if (busy.value.has(order.id)) return
    setBusy(order.id, true)
    try {
      const r = await client.cancelOrder(order.id)
      if (!r.ok) {
        inputs.toast({ kind: 'error', tone: order.side, category: 'order', title: t('tr.order.pendingRejected'), symbol: order.symbol, action: action(order.side, order.quantity_lots), message: r.message })
        return
      }
      await inputs.reloadOrders()
      await inputs.reloadSummary()
      inputs.toast({ kind: 'success', tone: order.side, category: 'order', title: t('tr.toast.pendingCancelled'), symbol: order.symbol, action: action(order.side, order.quantity_lots) })
    } finally {
      setBusy(order.id, false)
    }
  }

  function levelToast(field: LevelField, ok: boolean, symbol: string, message: string, withAction?: string): void {
    const titles = field === 'sl' ? ['tr.toast.slUpdated', 'tr.toast.slNotUpdated'] : ['tr.toast.tpUpdated', 'tr.toast.tpNotUpdated']
    inputs.toast({ kind: ok ? 'success' : 'error', tone: 'neutral', category: 'order', title: t(ok ? titles[0]! : titles[1]!), symbol, action: withAction ?? '', message })
  }

  function levelMessage(field: LevelField, value: number | null, digits: number): string {
    const name = field === 'sl' ? 'SL' : 'TP'
    return value === null ? t('trading.rows.levelRemoved', { level: name }) : `${name} → ${value.toFixed(digits)}`
  }

  /** An in-row SL or TP committed on blur; returns whether anything was sent. */
  async function commitPositionLevel(row: PositionRow, field: LevelField, text: string): Promise<boolean> {
    const digits = inputs.digitsOf(row.instrument_id)
    const parsed = parseLevel(text, digits)
    if (!parsed.ok) {
      inputs.toast({ kind: 'error', tone: 'neutral', category: 'order', title: t(field === 'sl' ? 'tr.toast.invalidSl' : 'tr.toast.invalidTp'), symbol: row.symbol, message: t(parsed.key) })
      return false
    }
    const current = field === 'sl' ? row.stopLoss : row.takeProfit
    if (parsed.value === current) return false
    const sl = field === 'sl' ? parsed.value : row.stopLoss
    const tp = field === 'tp' ? parsed.value : row.takeProfit
    const r = await client.modifyPositionSlTp(row.id, sl, tp)
    await inputs.reloadPositions()
    if (r.ok) levelToast(field, true, row.symbol, levelMessage(field, parsed.value, digits), action(row.side, row.lots))
    else levelToast(field, false, row.symbol, r.message || t('tr.err.requestFailed'), action(row.side, row.lots))
    return true
  }

  async function commitOrderLevel(order: PendingOrder, field: LevelField, text: string): Promise<boolean> {
    const digits = inputs.digitsOf(order.instrument_id)
    const parsed = parseLevel(text, digits)
    if (!parsed.ok) {
      inputs.toast({ kind: 'error', tone: 'neutral', category: 'order', title: t(field === 'sl' ? 'tr.toast.invalidSl' : 'tr.toast.invalidTp'), symbol: order.symbol, message: t(parsed.key) })
      return false
    }
    const current = field === 'sl' ? order.stop_loss ?? null : order.take_profit ?? null
    if (parsed.value === current) return false
    const sl = field === 'sl' ? parsed.value : order.stop_loss ?? null
    const tp = field === 'tp' ? parsed.value : order.take_profit ?? null
    const r = await client.quickModifyOrderSlTp(order, sl, tp)
    await inputs.reloadOrders()
    if (r.ok) levelToast(field, true, order.symbol, levelMessage(field, parsed.value, digits))
    else levelToast(field, false, order.symbol, r.message || t('tr.err.requestFailed'))
    return true
  }

  /** Saves the maximum-drawdown limit (0..100) and reads it back through the summary. */
  async function saveDrawdownLimit(limit: number): Promise<void> {
    const id = inputs.activeSubAccountId.value
    if (!id || !Number.isFinite(limit) || limit < 0 || limit > 100 || savingLimit.value) return
    savingLimit.value = true
    const before = toFinite(inputs.summary.value?.risk_max_drawdown_pct)
    const symbol = t('tr.x.riskLimits')
    const act = t('trading.risk.limitAction', { value: limit.toFixed(2) })
    try {
      const r = await inputs.engine(`/sub-accounts/${encodeURIComponent(id)}/max-drawdown`, { method: 'POST', body: { risk_max_drawdown_pct: limit } })
      if (!r.ok) {
        if (r.failure.type === 'http') {
          const message = r.failure.text || t('trading.risk.updateFailed')
          inputs.toast({ kind: 'error', tone: 'neutral', title: t('tr.toast.updateRejected'), symbol, action: act, message, key: `dd|rejected|${id}|${limit}|${message}` })
        } else {
          inputs.toast({ kind: 'error', tone: 'neutral', title: t('tr.toast.systemError'), message: t('tr.msg.limitSaveFailed'), key: `dd|failed|${id}|${limit}` })
        }
        return
      }
      await inputs.reloadSummary()
      if (before === null || Math.abs(before - limit) > 1e-9) {
        inputs.toast({ kind: 'success', tone: 'neutral', title: t('tr.toast.limitUpdated'), symbol, action: act, message: t('tr.msg.limitApplied'), key: `dd|ok|${id}|${limit}` })
      }
    } finally {
      savingLimit.value = false
    }
  }

  return {
    busy: computed(() => busy.value),
    savingLimit: computed(() => savingLimit.value),
    closePosition,
    closeMany,
    cancelOrder,
    commitPositionLevel,
    commitOrderLevel,
    saveDrawdownLimit,
  }
}

export type RowActions = ReturnType<typeof useRowActions>
export { RowActionsKey, injectRowActions } from './key'
