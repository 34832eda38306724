// The performance area's place in the frame: its left panel.
import type { SlotContribution } from '../../session/frame/slots'

export default [{ slot: 'left:performance', load: () => import('./PerformancePanel.vue') }] satisfies SlotContribution[]
