import type { SlotContribution } from '../../session/frame/slots'
import { ProfileKey } from '../../accounts/profile/key'

// The privacy switch reads and writes the profile, whose code comes with the page.
export default [{ slot: 'dialog:settings', load: () => import('./SettingsPage.vue'), needs: [ProfileKey] }] satisfies SlotContribution[]
