import type { SlotContribution } from '../../session/frame/slots'

// The trading area fills the trading panel, the bottom panel's Positions and
// History tabs and the account dialog's Trading history.
export default [
  { slot: 'left:tradingForm', load: () => import('./TicketPanel.vue') },
  { slot: 'bottom:positions', load: () => import('./PositionsTab.vue') },
  { slot: 'bottom:history', load: () => import('./HistoryTab.vue') },
  { slot: 'dialog:tx-history', load: () => import('./TradingHistoryDialogTab.vue') },
] satisfies SlotContribution[]
