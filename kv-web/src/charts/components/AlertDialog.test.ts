// The edit-alert dialog moves an alert only to the price typed, read as the
// new-alert dialog and the ticket read it; a text it cannot read is refused.
import { describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { createI18n } from 'vue-i18n'
import { ChartsAreaKey } from '../area'
import AlertDialog from './AlertDialog.vue'

function open(mode: 'edit' | 'new') {
  const alerts = {
    instrumentOf: () => ({ symbol: 'EURUSD', digits: 5, tickSize: 0.00001 }),
    bidOf: () => 1.1,
    editAlert: vi.fn(async () => {}),
    createAlert: vi.fn(async () => true),
    deleteAlert: vi.fn(async () => {}),
    closeDialog: vi.fn(),
  }
  const dialog = mode === 'edit'
    ? { mode, instrumentId: 'eur', price: 1.2, alertId: 'a1' }
    : { mode, instrumentId: 'eur', price: 1.2 }
  const i18n = createI18n({ legacy: false, locale: 'en', missingWarn: false, fallbackWarn: false })
  const wrapper = mount(AlertDialog, { props: { dialog: dialog as never }, global: { plugins: [i18n], provide: { [ChartsAreaKey as symbol]: { alerts } } } })
  return { wrapper, alerts }
}

describe('saving the alert dialog', () => {
  it.each([
    { typed: '1,2345', moved: 1.2345, error: null },
    { typed: ' 1.23456 ', moved: 1.23456, error: null },
    { typed: '1.2x', moved: null, error: 'tr.alert.priceInvalid' },
    { typed: '0', moved: null, error: 'tr.alert.pricePositive' },
    { typed: '', moved: null, error: 'tr.alert.priceRequired' },
  ])('edit: $typed moves the alert to $moved or is refused with $error', async ({ typed, moved, error }) => {
    const { wrapper, alerts } = open('edit')
    await wrapper.get('input').setValue(typed)
    await wrapper.get('form').trigger('submit')
    if (moved === null) {
      expect(alerts.editAlert).not.toHaveBeenCalled()
      expect(alerts.closeDialog).not.toHaveBeenCalled()
      expect(wrapper.get('#al-note').text()).toBe(error)
    } else {
      expect(alerts.editAlert).toHaveBeenCalledWith('a1', moved)
      expect(alerts.closeDialog).toHaveBeenCalled()
    }
  })

  it('new: "1,2345" creates the alert at 1.2345', async () => {
    const { wrapper, alerts } = open('new')
    await wrapper.get('input').setValue('1,2345')
    await wrapper.get('form').trigger('submit')
    expect(alerts.createAlert).toHaveBeenCalledWith(1.2345, 'eur')
  })
})
