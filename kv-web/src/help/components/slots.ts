// The help area's places in the frame.
import type { SlotContribution } from '../../session/frame/slots'
import { AssistantKey } from '../assistant/key'

export default [
  { slot: 'right:agent-ia', load: () => import('./AssistantPanel.vue'), needs: [AssistantKey] },
] satisfies SlotContribution[]
