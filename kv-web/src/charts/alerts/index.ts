// The active sub-account's price alerts: read from the backend, created,
// moved and deleted through the engine, and the toast when one fires.
import { computed, shallowRef } from 'vue'
import type { ServiceRequest } from '../../platform/engine'
import { snapToTick } from '../tradeLines/rules'
import { type AlertGroup, type AlertRow, directionFor, groupByDay, withoutAlert } from './rules'

export * from './rules'

type Answer<T> = PromiseLike<{ data: T | null; error: unknown }>

export interface AlertsBackend {
  readActive(subAccountId: string): Answer<AlertRow[]>
  readHistory(subAccountId: string): Answer<AlertRow[]>
}

export interface AlertsToast {
  kind: 'success' | 'error'
  title: string
  symbol?: string
  action?: string
  persistent?: boolean
}

export interface UseAlertsInputs {
  backend: AlertsBackend
  engine: ServiceRequest
  activeSubAccountId: () => string | null
  instrument(id: string): { symbol: string; digits: number; tickSize: number | null } | null
  bid(instrumentId: string): number | null
  currentInstrumentId: () => string | null
  currentSymbol: () => string | null
  toast(t: AlertsToast): void
  t(key: string): string
}

export interface RawAlert {
  readonly id: string
  readonly instrument_id: string
  readonly price: number
}

/** The alert dialog on screen: a new alert for an instrument at a price, or an existing alert's edit. */
export type AlertDialog =
  | { readonly mode: 'new'; readonly instrumentId: string; readonly price: number | null }
  | { readonly mode: 'edit'; readonly instrumentId: string; readonly price: number; readonly alertId: string }

export function useAlerts(inputs: UseAlertsInputs) {
  const raw = shallowRef<readonly RawAlert[]>([])
  const dialog = shallowRef<AlertDialog | null>(null)
  const active = shallowRef<readonly AlertGroup[]>([])
  const history = shallowRef<readonly AlertGroup[]>([])
  let activeSeq = 0
  let historySeq = 0

  const formatPrice = (instrumentId: string, price: number | string | null) => {
    const n = typeof price === 'number' ? price : Number(price)
    const inst = inputs.instrument(instrumentId)
    return Number.isFinite(n) && inst ? n.toFixed(inst.digits) : String(price ?? '')
  }

  async function loadAlerts(): Promise<void> {
    const sub = inputs.activeSubAccountId()
    const seq = ++activeSeq
    if (!sub) {
      raw.value = []
      active.value = []
      return
    }
    const { data, error } = await inputs.backend.readActive(sub)
    if (seq !== activeSeq) return
    if (error || !data) return void console.error('Error loading alerts', error)
    raw.value = data.map((r) => ({ id: r.id, instrument_id: String(r.instrument_id ?? ''), price: Number(r.price) }))
    active.value = groupByDay(data, 'created_at', formatPrice)
  }

  async function loadAlertHistory(): Promise<void> {
    const sub = inputs.activeSubAccountId()
    const seq = ++historySeq
    if (!sub) {
      history.value = []
      return
    }
    const { data, error } = await inputs.backend.readHistory(sub)
    if (seq !== historySeq) return
    if (error || !data) return void console.error('Error loading alert history', error)
    history.value = groupByDay(data, 'triggered_at', formatPrice)
  }

  /** Alert lines per instrument, as the charts draw them. */
  const linesByInstrument = computed(() => {
    const map = new Map<string, { alertId: string; price: number; digits: number; tickSize: number | null }[]>()
    for (const a of raw.value) {
      const inst = inputs.instrument(a.instrument_id)
      const list = map.get(a.instrument_id) ?? []
      list.push({ alertId: a.id, price: a.price, digits: inst?.digits ?? 5, tickSize: inst?.tickSize ?? null })
      map.set(a.instrument_id, list)
    }
    return map
  })

  function failToast(actionKey: string) {
    inputs.toast({ kind: 'error', title: inputs.t('tr.msg.couldNotCreateAlert'), action: inputs.t(actionKey) })
  }

  async function createAlert(price: number, instrumentId: string | null = null): Promise<boolean> {
    const id = instrumentId ?? inputs.currentInstrumentId()
    if (!id) return failToast('tr.msg.instrumentNotId'), false
    const sub = inputs.activeSubAccountId()
    if (!sub) return failToast('tr.msg.noSubSelected'), false
    const inst = inputs.instrument(id)
    const symbol = inst?.symbol || inputs.currentSymbol()
    if (!symbol) return failToast('tr.toast.symbolNotId'), false
    const snapped = snapToTick(price, inst?.tickSize ?? null)
    const direction = directionFor(snapped, inputs.bid(id))
    const r = await inputs.engine('/price-alerts', { method: 'POST', body: { sub_account_id: sub, instrument_id: id, symbol, price: snapped, direction } })
    if (r.ok) {
      await loadAlerts()
      inputs.toast({ kind: 'success', title: inputs.t('tr.alert.created'), symbol, action: `${inputs.t(direction === 'above' ? 'tr.alert.above' : 'tr.alert.below')} ${formatPrice(id, snapped)}` })
      return true
    }
    const f = r.failure
    const action = f.type === 'http'
      ? (typeof (f.json as { error?: unknown } | undefined)?.error === 'string' ? String((f.json as { error: string }).error) : `HTTP ${f.status}`)
      : f.type === 'network' ? inputs.t('tr.alert.noConnection') : inputs.t('tr.alert.unexpectedError')
    inputs.toast({ kind: 'error', title: inputs.t('tr.alert.createError'), action })
    return false
  }

  async function moveAlert(id: string, price: number): Promise<boolean> {
    const r = await inputs.engine(`/price-alerts/${encodeURIComponent(id)}`, { method: 'PATCH', body: { price } })
    if (r.ok) {
      raw.value = raw.value.map((a) => (a.id === id ? { ...a, price } : a))
      return true
    }
    await loadAlerts()
    return false
  }

  async function deleteAlert(id: string): Promise<void> {
    const r = await inputs.engine(`/price-alerts/${encodeURIComponent(id)}`, { method: 'DELETE', contentType: false })
    if (r.ok || (r.failure.type === 'http' && r.failure.status === 404)) {
      raw.value = raw.value.filter((a) => a.id !== id)
      active.value = withoutAlert(active.value, id)
      history.value = withoutAlert(history.value, id)
      return
    }
    await Promise.all([loadAlerts(), loadAlertHistory()])
  }

  /** The new-alert dialog for the instrument (else the current one) at its bid, else at `price`. */
  function openNewAlert(instrumentId: string | null, price: number | null = null): boolean {
    const id = instrumentId ?? inputs.currentInstrumentId()
    if (!id) return failToast('tr.msg.instrumentNotId'), false
    dialog.value = { mode: 'new', instrumentId: id, price: inputs.bid(id) ?? price }
    return true
  }

  function openEditAlert(alertId: string): boolean {
    const a = raw.value.find((x) => x.id === alertId)
    if (a) dialog.value = { mode: 'edit', alertId, instrumentId: a.instrument_id, price: a.price }
    return Boolean(a)
  }

  function closeDialog(): void {
    dialog.value = null
  }

  /** The edit dialog's save: move the alert, then read the active alerts again whatever the answer. */
  async function editAlert(id: string, price: number): Promise<void> {
    dialog.value = null
    // A refused move reloads the alerts itself.
    if (await moveAlert(id, price)) await loadAlerts()
  }

  async function onTriggered(message: { price: number; direction: string }): Promise<void> {
    inputs.toast({
      kind: 'success',
      title: inputs.t('tr.alert.triggered'),
      action: `${inputs.t(message.direction === 'above' ? 'tr.alert.above' : 'tr.alert.below')} ${message.price}`,
      persistent: true,
    })
    await Promise.all([loadAlerts(), loadAlertHistory()])
  }

  return {
    rawAlerts: computed(() => raw.value),
    alertGroupsByDate: computed(() => active.value),
    historyGroupsByDate: computed(() => history.value),
    linesByInstrument,
    dialog: computed(() => dialog.value),
    openNewAlert,
    openEditAlert,
    closeDialog,
    editAlert,
    bidOf: inputs.bid,
    instrumentOf: inputs.instrument,
    loadAlerts,
    loadAlertHistory,
    createAlert,
    moveAlert,
    deleteAlert,
    onTriggered,
  }
}

export type Alerts = ReturnType<typeof useAlerts>
