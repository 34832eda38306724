import { describe, expect, it, vi } from 'vitest'
import { readPrice, useAlerts } from './index'
import { stepPrice } from './dialog'

describe('typed prices', () => {
  it.each([
    ['1,2345', { ok: true, price: 1.2345 }],
    [' 1.5 ', { ok: true, price: 1.5 }],
    ['', { ok: false, key: 'tr.alert.priceRequired' }],
    ['0', { ok: false, key: 'tr.alert.pricePositive' }],
    ['-2', { ok: false, key: 'tr.alert.pricePositive' }],
    ['abc', { ok: false, key: 'tr.alert.priceInvalid' }],
    ['1.2x', { ok: false, key: 'tr.alert.priceInvalid' }],
    ['1,234,5', { ok: false, key: 'tr.alert.priceInvalid' }],
  ])('%j reads as %j in both dialogs', (text, reading) => {
    expect(readPrice(text)).toEqual(reading)
  })

  it.each([
    ['1.10000', 1, 0.00001, 5, null, 1.10001],
    ['', -1, 0.00001, 5, 1.2, 1.19999],
    ['junk', 1, null, 2, 100, 100.01],
    ['0.00001', -1, 0.00001, 5, null, 0.00001],
    ['', 1, 0.25, 2, null, null],
    ['1.1', 1, 0.25, 2, null, 1.25],
  ])('stepping %j by %i (tick %s, digits %i, bid %s) gives %s', (typed, dir, tick, digits, bid, expected) => {
    expect(stepPrice(typed, dir as -1 | 1, tick, digits, bid)).toBe(expected)
  })
})

function make({ bid = 1.1 as number | null, engine = vi.fn(async () => ({ ok: true, status: 200, data: null }) as unknown) } = {}) {
  const toast = vi.fn()
  const readActive = vi.fn(async () => ({ data: [{ id: 'a1', instrument_id: 'eur', symbol: 'EURUSD', direction: 'above', price: 1.2, created_at: '2026-12-14T10:00:00Z' }], error: null }))
  const readHistory = vi.fn(async () => ({ data: [], error: null }))
  const alerts = useAlerts({
    backend: { readActive, readHistory } as never,
    engine: engine as never,
    activeSubAccountId: () => 'sub1',
    instrument: (id) => (id === 'eur' ? { symbol: 'EURUSD', digits: 5, tickSize: 0.00001 } : null),
    bid: () => bid,
    currentInstrumentId: () => null,
    currentSymbol: () => null,
    toast,
    t: (k) => k,
  })
  return { alerts, engine, toast, readActive, readHistory }
}

describe('alerts', () => {
  it.each([
    [1.1, 1.1, 'above'],
    [1.1, 1.09999, 'below'],
    [null, 0.5, 'above'],
  ])('with bid %s an alert at %s is %s, its price snapped', async (bid, price, direction) => {
    const { alerts, engine, toast } = make({ bid })
    expect(await alerts.createAlert(price + 0.000001, 'eur')).toBe(true)
    expect(engine).toHaveBeenCalledWith('/price-alerts', { method: 'POST', body: { sub_account_id: 'sub1', instrument_id: 'eur', symbol: 'EURUSD', price, direction } })
    expect(toast).toHaveBeenCalledWith(expect.objectContaining({ kind: 'success', title: 'tr.alert.created', action: `tr.alert.${direction} ${price.toFixed(5)}` }))
  })

  it('a refused create shows the engine text, else the status, else the connection', async () => {
    const answers = [
      { ok: false, failure: { type: 'http', status: 409, json: { error: 'Too many alerts.' } } },
      { ok: false, failure: { type: 'http', status: 502, text: 'bad gateway' } },
      { ok: false, failure: { type: 'network', message: 'down' } },
    ]
    const engine = vi.fn(async () => answers.shift())
    const { alerts, toast } = make({ engine })
    for (let i = 0; i < 3; i++) expect(await alerts.createAlert(1.2, 'eur')).toBe(false)
    expect(toast.mock.calls.map(([x]) => x.action)).toEqual(['Too many alerts.', 'HTTP 502', 'tr.alert.noConnection'])
  })

  it('the new-alert dialog opens at the bid before the given price, or says there is no instrument', () => {
    const { alerts, toast } = make({ bid: 1.1000049 })
    expect(alerts.openNewAlert(null)).toBe(false)
    expect(toast).toHaveBeenCalledWith(expect.objectContaining({ title: 'tr.msg.couldNotCreateAlert', action: 'tr.msg.instrumentNotId' }))
    expect(alerts.openNewAlert('eur', 1.3)).toBe(true)
    expect(alerts.dialog.value).toEqual({ mode: 'new', instrumentId: 'eur', price: 1.1000049 })
  })

  it('edit moves the alert and reads the list again; a refused move reads it once', async () => {
    const answers = [{ ok: true, status: 200, data: null }, { ok: false, failure: { type: 'http', status: 400 } }]
    const engine = vi.fn(async () => answers.shift())
    const { alerts, readActive } = make({ engine })
    await alerts.loadAlerts()
    expect(alerts.openEditAlert('a1')).toBe(true)
    expect(alerts.dialog.value).toMatchObject({ mode: 'edit', alertId: 'a1', price: 1.2 })
    await alerts.editAlert('a1', 1.25)
    expect(alerts.dialog.value).toBeNull()
    expect(engine).toHaveBeenLastCalledWith('/price-alerts/a1', { method: 'PATCH', body: { price: 1.25 } })
    expect(readActive).toHaveBeenCalledTimes(2)
    await alerts.editAlert('a1', 1.3)
    expect(readActive).toHaveBeenCalledTimes(3)
  })

  it('deleting an alert the engine no longer has (404) removes it without a reload', async () => {
    const engine = vi.fn(async () => ({ ok: false, failure: { type: 'http', status: 404 } }))
    const { alerts, readActive } = make({ engine })
    await alerts.loadAlerts()
    await alerts.deleteAlert('a1')
    expect(alerts.rawAlerts.value).toEqual([])
    expect(alerts.alertGroupsByDate.value).toEqual([])
    expect(readActive).toHaveBeenCalledTimes(1)
    expect(engine).toHaveBeenCalledWith('/price-alerts/a1', { method: 'DELETE', contentType: false })
  })

  it('a fired alert leaves a toast until dismissed and reads both lists again', async () => {
    const { alerts, toast, readActive, readHistory } = make()
    await alerts.onTriggered({ price: 1.2, direction: 'below' })
    expect(toast).toHaveBeenCalledWith(expect.objectContaining({ title: 'tr.alert.triggered', action: 'tr.alert.below 1.2', persistent: true }))
    expect(readActive).toHaveBeenCalledTimes(1)
    expect(readHistory).toHaveBeenCalledTimes(1)
  })
})
