// The help area's places in the frame.
import type { SlotContribution } from '../../session/frame/slots'

export default [
  { slot: 'right:agent-ia', load: () => import('./AssistantPanel.vue') },
] satisfies SlotContribution[]
