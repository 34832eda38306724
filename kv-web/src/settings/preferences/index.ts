// The preference store: local storage first (the terminal starts as the user
// left it), then the backend row wins. Changing a value writes its local key
// at once and saves its group to the backend, debounced, skipped when the
// group's content equals what was last saved, and retried on the next change
// after a failure.
import { computed, inject, onScopeDispose, readonly, shallowRef, type ComputedRef, type DeepReadonly, type InjectionKey, type ShallowRef } from 'vue'
import { LOCAL_KEYS, localStore, type LocalStore } from '../../platform/storage'
import {
  applyRow,
  fromLocal,
  groupOf,
  groupRow,
  LOCAL_CODECS,
  ROW_COLUMNS,
  SAVE_GROUPS,
  startupLayout,
  type PreferenceName,
  type Preferences,
  type SaveGroup,
  type StoredLayout,
} from './values'

export * from './values'

type Answer<T> = PromiseLike<{ data: T; error: unknown }>

/** The backend operations of the store (user_ui_preferences). */
export interface PreferencesSource {
  readRow(userId: string, columns: readonly string[]): Answer<Record<string, unknown> | null>
  upsertRow(row: Record<string, unknown>): PromiseLike<{ error: unknown }>
}

export interface UsePreferencesInputs {
  source: PreferencesSource
  /** The signed-in user's id, or null: nothing is sent without one. */
  userId: () => string | null
}

export interface UsePreferencesOptions {
  store?: LocalStore
  /** Wait after the last change of a group before it is saved. */
  saveDelayMs?: number
  now?: () => Date
}

export interface PreferenceStore {
  readonly values: DeepReadonly<ShallowRef<Preferences>>
  get<K extends PreferenceName>(name: K): Preferences[K]
  /** Sets a value: local key now, its group's backend save after the delay. */
  set<K extends PreferenceName>(name: K, value: Preferences[K]): void
  /** While set (a stored workspace is being applied), chart layout and slots are not saved. */
  readonly chartPersistSuspended: ComputedRef<boolean>
  setChartPersistSuspended(on: boolean): void
  loadUiPreferencesFromDb(): Promise<void>
  saveFallbackWatchlistOrder(order: readonly string[]): void
  /** The panels to open at start. */
  startupLayout(): StoredLayout
  /** Remembers the open panels (local keys and the panel flags). */
  recordLayout(layout: StoredLayout): void
  /** Saves whatever is waiting now (the terminal is going away). */
  flush(): Promise<void>
}

export const PreferencesKey: InjectionKey<PreferenceStore> = Symbol('preferences')

export function usePreferences(inputs: UsePreferencesInputs, options: UsePreferencesOptions = {}): PreferenceStore {
  const store = options.store ?? localStore()
  const delay = options.saveDelayMs ?? 300
  const now = options.now ?? (() => new Date())
  const values = shallowRef<Preferences>(Object.freeze(fromLocal((key) => store.read(key))))
  const suspended = shallowRef(false)
  const lastSaved = new Map<SaveGroup, string>()
  const timers = new Map<SaveGroup, ReturnType<typeof setTimeout>>()
  const running = new Set<Promise<void>>()

  onScopeDispose(() => {
    for (const t of timers.values()) clearTimeout(t)
    timers.clear()
  })

  async function saveGroup(group: SaveGroup): Promise<void> {
    timers.delete(group)
    const userId = inputs.userId()
    if (!userId) return
    if (group === 'chart' && suspended.value) return
    const content = groupRow(group, values.value)
    const serialised = JSON.stringify(content)
    if (lastSaved.get(group) === serialised) return
    try {
      const { error } = await inputs.source.upsertRow({ user_id: userId, ...content, updated_at: now().toISOString() })
      if (error) throw error
      lastSaved.set(group, serialised)
    } catch (e) {
      console.error(`ui_prefs save failed (${group})`, e)
    }
  }

  function scheduleSave(group: SaveGroup): void {
    const pending = timers.get(group)
    if (pending !== undefined) clearTimeout(pending)
    timers.set(
      group,
      setTimeout(() => {
        const p = saveGroup(group).finally(() => running.delete(p))
        running.add(p)
      }, delay),
    )
  }

  function writeLocal(name: PreferenceName, value: unknown): void {
    const codec = LOCAL_CODECS[name]
    if (codec) store.write(codec.key, (codec.write as (v: unknown) => string)(value))
  }

  function set<K extends PreferenceName>(name: K, value: Preferences[K]): void {
    values.value = Object.freeze({ ...values.value, [name]: value })
    writeLocal(name, value)
    const group = groupOf(name)
    if (group) scheduleSave(group)
  }

  async function loadUiPreferencesFromDb(): Promise<void> {
    const userId = inputs.userId()
    if (!userId) return
    let row: Record<string, unknown> | null
    try {
      const answer = await inputs.source.readRow(userId, ROW_COLUMNS)
      if (answer.error) {
        console.error('Error loading ui preferences', answer.error)
        return
      }
      row = answer.data
    } catch (e) {
      console.error('Error loading ui preferences', e)
      return
    }
    if (!row) return
    const next = Object.freeze(applyRow(values.value, row))
    values.value = next
    for (const name of ['orderConfirmation', 'oneClickTrading', 'defaultVolumePreset', 'defaultVolumeCustom', 'showTradingForm', 'showMarketForm', 'showWatchlist', 'showOrders', 'showBalance', 'darkMode', 'language'] as const) {
      writeLocal(name, next[name])
    }
    // Applying the row must not write it back.
    for (const group of Object.keys(SAVE_GROUPS) as SaveGroup[]) lastSaved.set(group, JSON.stringify(groupRow(group, next)))
  }

  function recordLayout(layout: StoredLayout): void {
    store.write(LOCAL_KEYS.layoutLeft, layout.left ?? '')
    store.write(LOCAL_KEYS.layoutRight, layout.right ?? '')
    store.write(LOCAL_KEYS.layoutOrders, layout.bottomShown ? 'true' : 'false')
    const flags = {
      showTradingForm: layout.left === 'tradingForm',
      showWatchlist: layout.right === 'watchlist',
      showOrders: layout.bottomShown,
    } as const
    for (const [name, on] of Object.entries(flags) as [keyof typeof flags, boolean][]) {
      if (values.value[name] !== on) set(name, on)
    }
  }

  async function flush(): Promise<void> {
    const waiting = [...timers.keys()]
    for (const group of waiting) {
      clearTimeout(timers.get(group)!)
      running.add(saveGroup(group))
    }
    await Promise.all([...running])
  }

  return {
    values: readonly(values),
    get: (name) => values.value[name],
    set,
    chartPersistSuspended: computed(() => suspended.value),
    setChartPersistSuspended: (on) => void (suspended.value = on),
    loadUiPreferencesFromDb,
    saveFallbackWatchlistOrder: (order) => set('fallbackWatchlistOrder', [...order]),
    startupLayout: () => startupLayout((key) => store.read(key), values.value),
    recordLayout,
    flush,
  }
}

export function injectPreferences(): PreferenceStore {
  const prefs = inject(PreferencesKey)
  if (!prefs) throw new Error('preferences not provided')
  return prefs
}
