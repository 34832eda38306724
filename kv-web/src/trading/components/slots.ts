import type { SlotContribution } from '../../session/frame/slots'
import { RowActionsKey } from '../actions/key'
import { EditFormsKey } from '../edit/key'
import { HistoryKey } from '../history/key'
import { TableColumnsKey } from '../columns/key'
import { TicketKey } from '../ticket/key'

// The trading area fills the trading panel, the bottom panel's Positions and
// History tabs and the account dialog's Trading history.
export default [
  { slot: 'left:tradingForm', load: () => import('./TicketPanel.vue'), needs: [TicketKey, EditFormsKey] },
  { slot: 'bottom:positions', load: () => import('./PositionsTab.vue'), needs: [RowActionsKey, EditFormsKey, TableColumnsKey] },
  { slot: 'bottom:history', load: () => import('./HistoryTab.vue'), needs: [HistoryKey, TableColumnsKey] },
  { slot: 'dialog:tx-history', load: () => import('./TradingHistoryDialogTab.vue'), needs: [HistoryKey] },
] satisfies SlotContribution[]
