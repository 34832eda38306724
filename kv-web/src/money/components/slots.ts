import type { SlotContribution } from '../../session/frame/slots'
import { CheckoutKey, FundsKey, LedgerKey } from '../keys'

export default [
  { slot: 'funds', load: () => import('./FundsDialog.vue'), needs: [FundsKey] },
  { slot: 'bottom:transactions', load: () => import('./TransactionsTab.vue'), needs: [LedgerKey] },
  { slot: 'dialog:transfer', load: () => import('./TxHistoryTab.vue'), needs: [LedgerKey] },
  { slot: 'dialog:pending-tx', load: () => import('./PendingTxTab.vue'), needs: [LedgerKey, CheckoutKey] },
  { slot: 'overlay', load: () => import('./MoneyOverlays.vue'), order: 20 },
] satisfies SlotContribution[]
