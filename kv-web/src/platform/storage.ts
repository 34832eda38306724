// Every key the trading room keeps in the browser's storage, in one place, and
// the only code that touches localStorage and sessionStorage. Storage that
// cannot be read counts as absent; storage that cannot be written is ignored
// (a full or disabled store must never break the terminal).

/** Local storage: per browser profile, survives restarts of the window. */
export const LOCAL_KEYS = {
  lang: 'kv_lang',
  darkMode: 'kv_dark_mode',
  orderConfirmation: 'kv_settings_order_confirm',
  oneClickTrading: 'kv_settings_one_click',
  defaultVolumePreset: 'kv_default_volume_preset',
  defaultVolumeCustom: 'kv_default_volume_lots',
  showTradingForm: 'kv_settings_show_tf',
  showMarketForm: 'kv_settings_show_mf',
  showWatchlist: 'kv_settings_show_wl',
  showOrders: 'kv_settings_show_ord',
  showBalance: 'kv_settings_show_bal',
  layoutLeft: 'kv_layout_left',
  layoutRight: 'kv_layout_right',
  layoutOrders: 'kv_layout_orders',
  notifOrder: 'kv_notif_order',
  notifPrice: 'kv_notif_price',
  notifMargin: 'kv_notif_margin',
  notifCopy: 'kv_notif_copy',
  notifFunds: 'kv_notif_funds',
  notifSound: 'kv_notif_sound',
  notifEmail: 'kv_notif_email',
  notifPush: 'kv_notif_push',
  desktopAlert: 'kv_desktop_alert',
  desktopStopOut: 'kv_desktop_stop_out',
  desktopFill: 'kv_desktop_fill',
  desktopMarginCall: 'kv_desktop_margin_call',
  desktopCopyDecision: 'kv_desktop_copy_decision',
  desktopSupportReply: 'kv_desktop_support_reply',
} as const

/** Session storage: per window (tab), gone when it closes. */
export const SESSION_KEYS = {
  activeSubAccountId: 'activeSubAccountId',
  firstSession: 'kv:just-verified',
  ordersHeight: 'kv_orders_h',
  leftWidth: 'kv_sl2_w',
  rightWidth: 'kv_mw_w',
} as const

export type LocalKey = (typeof LOCAL_KEYS)[keyof typeof LOCAL_KEYS]
export type SessionKey = (typeof SESSION_KEYS)[keyof typeof SESSION_KEYS]

/** The part of the Web Storage interface the terminal uses (tests pass a Map-backed one). */
export type StorageLike = Pick<Storage, 'getItem' | 'setItem' | 'removeItem'>

export interface KeyStore<K extends string> {
  read(key: K): string | null
  write(key: K, value: string): void
  remove(key: K): void
}

function keyStore<K extends string>(storage: () => Partial<StorageLike> | undefined): KeyStore<K> {
  return {
    read(key) {
      try {
        return storage()?.getItem?.(key) ?? null
      } catch {
        return null
      }
    },
    write(key, value) {
      try {
        storage()?.setItem?.(key, value)
      } catch {
        // Full or disabled storage: the value lasts for this page only.
      }
    },
    remove(key) {
      try {
        storage()?.removeItem?.(key)
      } catch {
        // Nothing to remove from storage that cannot be reached.
      }
    },
  }
}

/** The browser's local storage, or undefined where it is disabled. */
export function browserLocalStorage(): Storage | undefined {
  return safeGlobal('localStorage')
}

/** The browser's session storage, or undefined where it is disabled. */
export function browserSessionStorage(): Storage | undefined {
  return safeGlobal('sessionStorage')
}

function safeGlobal(name: 'localStorage' | 'sessionStorage'): Storage | undefined {
  try {
    return globalThis[name]
  } catch {
    // Reading the property itself throws when storage is disabled.
    return undefined
  }
}

export type LocalStore = KeyStore<LocalKey>
export type SessionStore = KeyStore<SessionKey>

export function localStore(storage?: Partial<StorageLike>): LocalStore {
  return keyStore<LocalKey>(() => storage ?? safeGlobal('localStorage'))
}

export function sessionStore(storage?: Partial<StorageLike>): SessionStore {
  return keyStore<SessionKey>(() => storage ?? safeGlobal('sessionStorage'))
}

/** A switch that is on unless stored as exactly "false". */
export function readDefaultOn(store: LocalStore, key: LocalKey): boolean {
  return store.read(key) !== 'false'
}

/** A switch that is off unless stored as exactly "true". */
export function readDefaultOff(store: LocalStore, key: LocalKey): boolean {
  return store.read(key) === 'true'
}

export function writeSwitch(store: LocalStore, key: LocalKey, on: boolean): void {
  store.write(key, on ? 'true' : 'false')
}
