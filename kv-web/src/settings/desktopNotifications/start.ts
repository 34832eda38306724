// The notifier as the terminal runs it: its sources read from the backend,
// its switches from the preferences, its clicks opening panels through the
// navigation. Started once, beside the positions it watches.
import type { BackendClient } from '../../platform/backend'
import type { Translate } from '../../lib/engineErrors'
import type { PreferenceStore } from '../preferences'
import {
  SWITCH_OF, useDesktopNotifications,
  type ClosedRow, type NoticeEvents, type NoticeTarget, type OrderRow, type UseDesktopNotificationsInputs,
} from './index'

/** The part of the navigation a click needs. */
export interface NoticeNavigation {
  readonly left: { readonly value: string | null }
  readonly right: { readonly value: string | null }
  toggleLeft(id: 'leaders' | 'support'): void
  toggleRight(id: 'alerts'): void
  selectBottomTab(tab: 'positions' | 'history'): void
}

export interface StartDesktopNotificationsInputs {
  backend: BackendClient
  events: unknown
  accounts: { activeSubAccountId: { readonly value: string | null } }
  positions: Pick<UseDesktopNotificationsInputs, 'positions' | 'orders'>
  toasts: UseDesktopNotificationsInputs['toasts']
  preferences: PreferenceStore
  navigation: NoticeNavigation
  symbolOf(instrumentId: string): string
  t: Translate
}

export function openTarget(navigation: NoticeNavigation, target: NoticeTarget): void {
  if (target.side === 'bottom') navigation.selectBottomTab(target.tab)
  else if (target.side === 'right') {
    if (navigation.right.value !== target.panel) navigation.toggleRight(target.panel)
  } else if (navigation.left.value !== target.panel) navigation.toggleLeft(target.panel)
}

export function startDesktopNotifications(inputs: StartDesktopNotificationsInputs) {
  const { backend } = inputs
  return useDesktopNotifications({
    events: inputs.events as NoticeEvents,
    activeSubAccountId: () => inputs.accounts.activeSubAccountId.value,
    positions: inputs.positions.positions,
    orders: inputs.positions.orders,
    toasts: inputs.toasts,
    isEnabled: (kind) => inputs.preferences.values.value[SWITCH_OF[kind]],
    open: (target) => openTarget(inputs.navigation, target),
    symbolOf: inputs.symbolOf,
    t: inputs.t,
    sources: {
      readClosedPosition: async (id) => {
        const { data } = await backend.from('positions').select('symbol, side, status, close_price, stop_loss, take_profit')
          .eq('id', id).maybeSingle<ClosedRow>()
        return data ?? null
      },
      readOrder: async (id) => {
        const { data } = await backend.from('orders').select('symbol, side, status, quantity_lots').eq('id', id).maybeSingle<OrderRow>()
        return data ?? null
      },
      onSupportReply(handler) {
        // Row-level security hands the user only their own conversation's rows.
        const channel = backend
          .channel('desktop-notify:support')
          .on('postgres_changes', { event: 'INSERT', schema: 'public', table: 'support_messages' }, (p) => {
            const row = p.new as Record<string, unknown>
            if (row.sender_type === 'user' || row.is_internal === true) return
            handler({ sender_name: String(row.sender_name ?? ''), content: String(row.content ?? '') })
          })
          .subscribe()
        return () => void backend.removeChannel(channel)
      },
    },
  })
}
