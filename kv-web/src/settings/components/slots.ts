import type { SlotContribution } from '../../session/frame/slots'

export default [{ slot: 'dialog:settings', load: () => import('./SettingsPage.vue') }] satisfies SlotContribution[]
