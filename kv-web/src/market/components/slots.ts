// The market area's places in the frame.
import type { SlotContribution } from '../../session/frame/slots'

export default [
  { slot: 'right:watchlist', load: () => import('./WatchlistPanel.vue') },
  { slot: 'rail:status', load: () => import('./FeedIndicator.vue') },
  { slot: 'header:tabs', load: () => import('./InstrumentTabs.vue') },
  { slot: 'overlay', load: () => import('./MarketOverlays.vue'), order: 10 },
] satisfies SlotContribution[]
