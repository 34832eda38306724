// The buttons of both rails and what their panels are called, in drawing
// order. Icons are icon-font classes; labels and notices are catalogue keys.
import type { BottomTab, LeftPanel, RightPanel } from '../navigation/rules'

export interface PanelInfo<Id extends string> {
  readonly id: Id
  readonly label: string
  readonly icon: string
  /** The notice shown while the feature is not in this build. */
  readonly notice: string
  /** True when the id is a module key: drawn only while the module is visible. */
  readonly module?: boolean
}

export const LEFT_RAIL: readonly PanelInfo<LeftPanel>[] = [
  { id: 'accounts', label: 'tr.nav.accounts', icon: 'fa-wallet', notice: 'frame.notice.accounts' },
  { id: 'tradingForm', label: 'tr.nav.trade', icon: 'fa-money-bill-trend-up', notice: 'frame.notice.tradingForm' },
  { id: 'performance', label: 'tr.nav.performance', icon: 'fa-chart-pie', notice: 'frame.notice.performance' },
  { id: 'leaders', label: 'tr.nav.copy', icon: 'fa-copy', notice: 'frame.notice.leaders', module: true },
  { id: 'social', label: 'tr.nav.network', icon: 'fa-users', notice: 'frame.notice.social', module: true },
  { id: 'tournaments', label: 'tr.nav.tournaments', icon: 'fa-trophy', notice: 'frame.notice.tournaments', module: true },
  { id: 'tutorials', label: 'tr.nav.tutorials', icon: 'fa-graduation-cap', notice: 'frame.notice.tutorials', module: true },
  { id: 'support', label: 'tr.nav.support', icon: 'fa-headset', notice: 'frame.notice.support', module: true },
]

export const BOTTOM_RAIL: readonly PanelInfo<BottomTab>[] = [
  { id: 'positions', label: 'tr.nav.positions', icon: 'fa-layer-group', notice: 'frame.notice.positions' },
  { id: 'history', label: 'tr.nav.history', icon: 'fa-clock-rotate-left', notice: 'frame.notice.history' },
  { id: 'transactions', label: 'tr.nav.transactions', icon: 'fa-receipt', notice: 'frame.notice.transactions' },
]

export const RIGHT_RAIL: readonly PanelInfo<RightPanel>[] = [
  { id: 'watchlist', label: 'tr.watchlist.title', icon: 'fa-star', notice: 'frame.notice.watchlist' },
  { id: 'agent-ia', label: 'frame.korvai', icon: 'fa-robot', notice: 'frame.notice.agent', module: true },
  { id: 'alerts', label: 'tr.watchlist.alerts', icon: 'fa-bell', notice: 'frame.notice.alerts' },
]
