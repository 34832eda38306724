import { mount } from '@vue/test-utils'
import { describe, expect, it } from 'vitest'
import { computed, effectScope } from 'vue'
import { createKvI18n, type MessageTree } from '../../../i18n'
import { AccountsKey } from '../../../accounts/accounts'
import { createSlotRegistry, SlotRegistryKey } from '../../frame/slots'
import { NavigationKey, useNavigation } from '../../navigation'
import AccountDialog from './AccountDialog.vue'

const en = { tr: { header: { available: 'Available', masterAccount: 'Master Account', section: 'Section' } } }
const catalogues = { en } as unknown as Record<'en' | 'es' | 'fr' | 'pt' | 'ru' | 'zh' | 'ar', MessageTree>

function dialog(state: { active: string | null; summary: Record<string, unknown> | null; master: number | null; currency?: string }) {
  const accounts = {
    activeSubAccountId: computed(() => state.active),
    summary: computed(() => state.summary),
    masterBalance: computed(() => state.master),
    master: computed(() => ({ id: 'M1', currency: state.currency ?? null })),
  }
  const nav = effectScope().run(() => useNavigation())!
  nav.openAccountDialog('settings')
  return mount(AccountDialog, {
    global: {
      plugins: [createKvI18n('en', catalogues)],
      provide: { [AccountsKey as symbol]: accounts, [NavigationKey as symbol]: nav, [SlotRegistryKey as symbol]: createSlotRegistry([]) },
    },
  })
}

describe('account dialog header', () => {
  it.each([
    ['free margin of the active sub-account', { active: 'S1', summary: { balance: 5000, free_margin: 1234567.5 }, master: 2500 }, '$1,234,567.50', '$2,500.00 USD'],
    ['its balance when the summary has no free margin', { active: 'S1', summary: { balance: 5000 }, master: 0, currency: 'EUR' }, '$5,000.00', '$0.00 EUR'],
    ['dashes without a summary or a master balance', { active: 'S1', summary: null, master: null }, '$ —', '$ —'],
    ['dashes without an active sub-account', { active: null, summary: { balance: 1 }, master: 10 }, '$ —', '$10.00 USD'],
  ])('shows %s', (_case, state, available, master) => {
    const w = dialog(state)
    expect(w.get('[data-dialog-balance=available]').text()).toBe(available)
    expect(w.get('[data-dialog-balance=master]').text()).toBe(master)
  })

  it('offers the Section drop-down beside the tabs, and choosing there switches the tab', async () => {
    const w = dialog({ active: null, summary: null, master: null })
    const select = w.get('select')
    expect(select.attributes('title')).toBe('Section')
    expect(select.findAll('option')).toHaveLength(5)
    await select.setValue('account')
    expect(w.get('[role=tabpanel]').attributes('data-tab')).toBe('account')
  })
})
