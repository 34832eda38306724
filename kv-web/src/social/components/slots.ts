// The social area's places in the frame: the copy panel (discover, copying,
// copiers, leader profiles), the network panel (followers, following), the
// tournaments panel and the copy rows of the Accounts panel.
import type { SlotContribution } from '../../session/frame/slots'
import { SocialKey } from '../social/key'
import { TournamentsKey } from '../tournaments/key'

export default [
  { slot: 'left:leaders', load: () => import('./LeadersPanel.vue'), needs: [SocialKey] },
  { slot: 'left:social', load: () => import('./SocialPanel.vue'), needs: [SocialKey] },
  { slot: 'left:tournaments', load: () => import('./tournaments/TournamentsPanel.vue'), needs: [TournamentsKey] },
  { slot: 'leaders:discover', load: () => import('./tournaments/TraderRanking.vue') },
  { slot: 'accounts:copy', load: () => import('./SubAccountCopy.vue'), needs: [SocialKey] },
] satisfies SlotContribution[]
