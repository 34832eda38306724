import type { SlotContribution } from '../../session/frame/slots'

// The trading area fills the trading panel and the bottom panel's Positions and History tabs.
export default [
  { slot: 'left:tradingForm', load: () => import('./TicketPanel.vue') },
  { slot: 'bottom:positions', load: () => import('./PositionsTab.vue') },
  { slot: 'bottom:history', load: () => import('./HistoryTab.vue') },
] satisfies SlotContribution[]
