import type { SlotContribution } from '../../session/frame/slots'

export default [
  { slot: 'centre', load: () => import('./ChartGrid.vue') },
  { slot: 'header:layouts', load: () => import('./LayoutMenu.vue') },
  { slot: 'right:alerts', load: () => import('./AlertsPanel.vue') },
  { slot: 'overlay', load: () => import('./AlertOverlay.vue'), order: 30 },
] satisfies SlotContribution[]
