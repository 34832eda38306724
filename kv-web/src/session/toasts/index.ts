import { readonly, shallowRef, type DeepReadonly, type ShallowRef } from 'vue'
import { playToastTone } from '../../platform/sound'
import { LOCAL_KEYS, localStore, readDefaultOn, type LocalKey } from '../../platform/storage'
import { randomUuid } from '../../lib/ids'

// The toast queue: every transient notification of the terminal goes through
// here. At most three are visible; the category switches of the user's
// notification preferences decide which are shown at all.

export type ToastKind = 'success' | 'warning' | 'error'
export type ToastTone = 'buy' | 'sell' | 'neutral'
export type ToastCategory = 'order' | 'copy' | 'funds' | 'margin' | 'system'

/** A copy relationship waiting for the follower's keep-or-close decision. */
export interface ToastDisconnect {
  readonly relationshipId: string
  /** When the grace period ends (ISO text or epoch milliseconds). */
  readonly deadline: string | number | null
}

export interface Toast {
  readonly id: string
  readonly createdAt: number
  readonly kind: ToastKind
  readonly tone: ToastTone
  readonly title: string
  readonly symbol: string
  readonly action: string
  readonly message: string
  readonly persistent: boolean
  readonly category: ToastCategory | null
  readonly disconnect: ToastDisconnect | null
}

export interface ToastInput {
  id?: string
  kind?: ToastKind
  tone?: ToastTone
  title?: string
  symbol?: string
  action?: string
  message?: string
  persistent?: boolean
  category?: ToastCategory | null
  disconnect?: ToastDisconnect | null
  /** De-duplication key: the same key pushed again within 700 ms is dropped. */
  key?: string
}

export const MAX_VISIBLE_TOASTS = 3
export const DEDUPE_WINDOW_MS = 700

export function toastLifetime(kind: ToastKind | string): number {
  return kind === 'error' || kind === 'warning' ? 14_000 : 9_000
}

/** The categories a user can switch off; the others are always shown. */
export type GatedCategory = Exclude<ToastCategory, 'system'>

export interface ToastQueueOptions {
  /** Whether the user wants toasts of this category (default: the kv_notif_* switches). */
  isCategoryEnabled?: (category: GatedCategory) => boolean
  /** Whether shown toasts beep (default: the kv_notif_sound switch). */
  isSoundEnabled?: () => boolean
  playTone?: (kind: ToastKind) => void
  now?: () => number
  newId?: () => string
}

export interface ToastQueue {
  readonly toasts: DeepReadonly<ShallowRef<readonly Toast[]>>
  /** Shows a toast; returns its id, or null when it was dropped. */
  push(input: ToastInput): string | null
  dismiss(id: string): void
  /** Removes every toast and cancels every timer (the terminal is going away). */
  clear(): void
}

const SWITCH_KEYS: Record<GatedCategory, LocalKey> = {
  order: LOCAL_KEYS.notifOrder,
  copy: LOCAL_KEYS.notifCopy,
  funds: LOCAL_KEYS.notifFunds,
  margin: LOCAL_KEYS.notifMargin,
}

/** Default-on switches in local storage: only the text "false" turns one off. */
export function notificationSwitchFromStorage(category: GatedCategory): boolean {
  return readDefaultOn(localStore(), SWITCH_KEYS[category])
}

export function soundSwitchFromStorage(): boolean {
  return readDefaultOn(localStore(), LOCAL_KEYS.notifSound)
}

function isGated(category: ToastCategory | null | undefined): category is GatedCategory {
  return category === 'order' || category === 'copy' || category === 'funds' || category === 'margin'
}

export function createToastQueue(options: ToastQueueOptions = {}): ToastQueue {
  const isCategoryEnabled = options.isCategoryEnabled ?? notificationSwitchFromStorage
  const isSoundEnabled = options.isSoundEnabled ?? soundSwitchFromStorage
  const playTone = options.playTone ?? playToastTone
  const now = options.now ?? Date.now
  const newId = options.newId ?? randomUuid

  const list = shallowRef<readonly Toast[]>([])
  const timers = new Map<string, ReturnType<typeof setTimeout>>()
  let lastKey: string | null = null
  let lastKeyAt = 0

  function cancelTimer(id: string): void {
    const timer = timers.get(id)
    if (timer !== undefined) clearTimeout(timer)
    timers.delete(id)
  }

  function dismiss(id: string): void {
    cancelTimer(id)
    if (list.value.some((t) => t.id === id)) list.value = list.value.filter((t) => t.id !== id)
  }

  function push(input: ToastInput): string | null {
    if (isGated(input.category) && !isCategoryEnabled(input.category)) return null

    const at = now()
    if (input.key !== undefined) {
      if (input.key === lastKey && at - lastKeyAt < DEDUPE_WINDOW_MS) return null
      lastKey = input.key
      lastKeyAt = at
    }

    const toast: Toast = {
      id: input.id ?? newId(),
      createdAt: at,
      kind: input.kind ?? 'success',
      tone: input.tone ?? 'neutral',
      title: input.title ?? '',
      symbol: input.symbol ?? '',
      action: input.action ?? '',
      message: input.message ?? '',
      persistent: input.persistent ?? false,
      category: input.category ?? null,
      disconnect: input.disconnect ?? null,
    }

    // A toast pushed again under the same id replaces the old one.
    let next = list.value.filter((t) => t.id !== toast.id)
    if (next.length !== list.value.length) cancelTimer(toast.id)
    while (next.length >= MAX_VISIBLE_TOASTS) {
      const [oldest, ...rest] = next
      cancelTimer(oldest!.id)
      next = rest
    }
    list.value = [...next, toast]

    if (!toast.persistent) {
      timers.set(toast.id, setTimeout(() => dismiss(toast.id), toastLifetime(toast.kind)))
    }
    if (isSoundEnabled()) {
      try {
        playTone(toast.kind)
      } catch {
        // sound is a nicety
      }
    }
    return toast.id
  }

  function clear(): void {
    for (const timer of timers.values()) clearTimeout(timer)
    timers.clear()
    list.value = []
    lastKey = null
  }

  return { toasts: readonly(list), push, dismiss, clear }
}

let pageQueue: ToastQueue | null = null

/** The terminal's toast queue, shared by every area and by ToastStack. */
export function useToasts(): ToastQueue {
  pageQueue ??= createToastQueue()
  return pageQueue
}
