import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { effectScope } from 'vue'
import { localStore, type LocalStore } from '../../platform/storage'
import { DEFAULT_PREFERENCES, fromLocal, startupLayout, usePreferences, type PreferencesSource } from './index'

function memoryStore(initial: Record<string, string> = {}): { store: LocalStore; data: Map<string, string> } {
  const data = new Map(Object.entries(initial))
  const store = localStore({
    getItem: (k) => data.get(k) ?? null,
    setItem: (k, v) => void data.set(k, v),
    removeItem: (k) => void data.delete(k),
  })
  return { store, data }
}

function fakeSource(row: Record<string, unknown> | null = null) {
  const upserts: Record<string, unknown>[] = []
  let failNext = false
  const source: PreferencesSource = {
    readRow: vi.fn(async () => ({ data: row, error: null })),
    upsertRow: vi.fn(async (r: Record<string, unknown>) => {
      upserts.push(r)
      if (failNext) {
        failNext = false
        return { error: { message: 'offline' } }
      }
      return { error: null }
    }),
  }
  return { source, upserts, failOnce: () => (failNext = true) }
}

function make(opts: { row?: Record<string, unknown> | null; local?: Record<string, string>; user?: string | null } = {}) {
  const { store, data } = memoryStore(opts.local)
  const fake = fakeSource(opts.row ?? null)
  const scope = effectScope()
  const prefs = scope.run(() =>
    usePreferences({ source: fake.source, userId: () => (opts.user === undefined ? 'u1' : opts.user) }, { store, saveDelayMs: 300, now: () => new Date('2026-03-07T10:00:00Z') }),
  )!
  return { prefs, data, scope, ...fake }
}

beforeEach(() => vi.useFakeTimers())
afterEach(() => {
  vi.useRealTimers()
  vi.restoreAllMocks()
})

describe('preferences read from local storage', () => {
  it('fall back to the defaults when absent', () => {
    expect(fromLocal(() => null)).toEqual(DEFAULT_PREFERENCES)
  })

  it.each<[Record<string, string>, Partial<typeof DEFAULT_PREFERENCES>]>([
    [{ kv_settings_order_confirm: 'false' }, { orderConfirmation: false }],
    [{ kv_settings_order_confirm: '0' }, { orderConfirmation: true }],
    [{ kv_settings_one_click: 'yes' }, { oneClickTrading: false }],
    [{ kv_settings_one_click: 'true' }, { oneClickTrading: true }],
    [{ kv_default_volume_preset: '0.5' }, { defaultVolumePreset: '0.01' }],
    [{ kv_default_volume_preset: 'custom', kv_default_volume_lots: '-1' }, { defaultVolumePreset: 'custom', defaultVolumeCustom: 0.01 }],
    [{ kv_default_volume_lots: '0.25' }, { defaultVolumeCustom: 0.25 }],
    [{ kv_dark_mode: 'false' }, { darkMode: false }],
    [{ kv_lang: 'de' }, { language: 'en' }],
    [{ kv_notif_push: 'true', kv_notif_sound: 'false' }, { notifPush: true, notifSound: false }],
  ])('%j → %j', (stored, expected) => {
    expect(fromLocal((k) => stored[k] ?? null)).toMatchObject(expected)
  })
})

describe('group saves', () => {
  it('write the local key at once and the group after the delay, once', async () => {
    const { prefs, data, upserts } = make()
    prefs.set('oneClickTrading', true)
    prefs.set('orderConfirmation', false)
    expect(data.get('kv_settings_one_click')).toBe('true')
    expect(upserts).toEqual([])
    await vi.advanceTimersByTimeAsync(300)
    expect(upserts).toEqual([
      {
        user_id: 'u1',
        order_confirmation: false,
        one_click_trading: true,
        default_volume_preset: '0.01',
        default_volume_custom: 0.01,
        updated_at: '2026-03-07T10:00:00.000Z',
      },
    ])
  })

  it('send nothing when the group equals what was saved, and nothing without a user', async () => {
    const { prefs, upserts } = make({ row: { dark_mode: false, language: 'fr', show_balance: true } })
    await prefs.loadUiPreferencesFromDb()
    prefs.set('darkMode', false)
    prefs.set('language', 'fr')
    await vi.advanceTimersByTimeAsync(1000)
    expect(upserts).toEqual([])

    const anonymous = make({ user: null })
    anonymous.prefs.set('darkMode', false)
    await vi.advanceTimersByTimeAsync(1000)
    expect(anonymous.upserts).toEqual([])
    expect(anonymous.data.get('kv_dark_mode')).toBe('false')
  })

  it('retry a failed save on the next change', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => undefined)
    const { prefs, upserts, failOnce } = make()
    failOnce()
    prefs.set('showBalance', false)
    await vi.advanceTimersByTimeAsync(300)
    expect(error).toHaveBeenCalledWith('ui_prefs save failed (panels)', expect.anything())
    prefs.set('showMarketForm', false) // same value as before: only the retry has something to send
    await vi.advanceTimersByTimeAsync(300)
    expect(upserts).toHaveLength(2)
    expect(upserts[1]).toMatchObject({ show_balance: false })
  })

  it('skip the chart group while chart persistence is suspended', async () => {
    const { prefs, upserts } = make()
    prefs.setChartPersistSuspended(true)
    prefs.set('chartLayout', '2x2')
    await vi.advanceTimersByTimeAsync(300)
    expect(upserts).toEqual([])
    prefs.setChartPersistSuspended(false)
    prefs.set('chartSlots', ['EURUSD'])
    await vi.advanceTimersByTimeAsync(300)
    expect(upserts).toEqual([expect.objectContaining({ chart_layout: '2x2', chart_slots: ['EURUSD'] })])
  })
})

describe('the backend row', () => {
  it('wins over local values, is normalised and written back to local storage', async () => {
    const { prefs, data } = make({
      local: { kv_lang: 'es', kv_dark_mode: 'true' },
      row: {
        order_confirmation: false,
        one_click_trading: null,
        default_volume_preset: '2.00',
        default_volume_custom: '0',
        watchlist_columns: { logo: false, spread: 'yes' },
        watchlist_symbol_mode: 'nombre',
        chart_layout: '7z',
        chart_slots: ['EURUSD', 3, 'XAUUSD'],
        dark_mode: false,
        language: 'ru',
      },
    })
    await prefs.loadUiPreferencesFromDb()
    expect(prefs.values.value).toMatchObject({
      orderConfirmation: false,
      oneClickTrading: false,
      defaultVolumePreset: '0.01',
      defaultVolumeCustom: 0.01,
      wlColumns: { logo: false, ultima: true, cambio: true, pct_cambio: true, spread: false },
      wlSymbolMode: 'nombre',
      chartLayout: '1x1',
      chartSlots: ['EURUSD', 'XAUUSD'],
      darkMode: false,
      language: 'ru',
    })
    expect(data.get('kv_lang')).toBe('ru')
    expect(data.get('kv_dark_mode')).toBe('false')
  })

  it('is left alone when there is none or the read fails', async () => {
    const { prefs } = make({ local: { kv_lang: 'es' }, row: null })
    await prefs.loadUiPreferencesFromDb()
    expect(prefs.values.value.language).toBe('es')
  })
})

describe('panel layout', () => {
  it.each<[Record<string, string>, { left: string | null; right: string | null; bottomShown: boolean }]>([
    [{}, { left: 'tradingForm', right: 'watchlist', bottomShown: true }],
    [{ kv_settings_show_tf: 'false', kv_settings_show_wl: 'false', kv_settings_show_ord: 'false' }, { left: null, right: null, bottomShown: false }],
    [{ kv_layout_left: '', kv_layout_right: 'alerts', kv_layout_orders: 'false' }, { left: null, right: 'alerts', bottomShown: false }],
    [{ kv_layout_left: 'support', kv_settings_show_tf: 'false' }, { left: 'support', right: 'watchlist', bottomShown: true }],
  ])('stored %j starts with %j', (stored, expected) => {
    const read = (k: string) => stored[k] ?? null
    expect(startupLayout(read, fromLocal(read))).toEqual(expected)
  })

  it('remembers the open panels and keeps the panel flags in step', async () => {
    const { prefs, data, upserts } = make()
    prefs.recordLayout({ left: 'accounts', right: null, bottomShown: false })
    expect([data.get('kv_layout_left'), data.get('kv_layout_right'), data.get('kv_layout_orders')]).toEqual(['accounts', '', 'false'])
    expect(prefs.values.value).toMatchObject({ showTradingForm: false, showWatchlist: false, showOrders: false })
    await vi.advanceTimersByTimeAsync(300)
    expect(upserts).toEqual([expect.objectContaining({ show_trading_form: false, show_watchlist: false, show_orders: false })])
  })
})
