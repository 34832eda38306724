import type { SlotContribution } from '../../session/frame/slots'
import { ProfileKey } from '../profile/key'

export default [
  { slot: 'header:balance', load: () => import('./HeaderBalance.vue') },
  { slot: 'left:accounts', load: () => import('./AccountsPanel.vue') },
  { slot: 'dialog:account', load: () => import('./AccountTab.vue'), needs: [ProfileKey] },
  { slot: 'overlay', load: () => import('./AccountOverlays.vue') },
  { slot: 'overlay', load: () => import('./ProfileOverlay.vue'), order: 30 },
] satisfies SlotContribution[]
