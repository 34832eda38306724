// The help area's places in the frame.
import type { SlotContribution } from '../../session/frame/slots'
import { AssistantKey } from '../assistant/key'
import { SupportKey } from '../support/key'
import { TutorialsKey } from '../tutorials/key'

export default [
  { slot: 'right:agent-ia', load: () => import('./AssistantPanel.vue'), needs: [AssistantKey] },
  { slot: 'left:support', load: () => import('./SupportPanel.vue'), needs: [SupportKey] },
  { slot: 'left:tutorials', load: () => import('./TutorialsPanel.vue'), needs: [TutorialsKey] },
] satisfies SlotContribution[]
