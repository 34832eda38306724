import type { SlotContribution } from '../../session/frame/slots'

export default [
  { slot: 'header:balance', load: () => import('./HeaderBalance.vue') },
  { slot: 'left:accounts', load: () => import('./AccountsPanel.vue') },
  { slot: 'dialog:account', load: () => import('./AccountTab.vue') },
  { slot: 'overlay', load: () => import('./AccountOverlays.vue') },
] satisfies SlotContribution[]
