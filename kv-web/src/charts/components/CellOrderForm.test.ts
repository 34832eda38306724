// A cell's order form acts for its own instrument: closed-market state, lot
// steps and the order pressed are the cell's, whatever the ticket shows.
import { describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { computed, shallowRef } from 'vue'
import { createI18n } from 'vue-i18n'
import { TicketKey } from '../../trading/ticket/key'
import { ChartsAreaKey } from '../area'
import CellOrderForm from './CellOrderForm.vue'

async function mountForm(symbol: string, closed: readonly string[]) {
  const ticket = {
    symbol: computed(() => 'EURUSD'),
    submitting: computed(() => false),
    pendingOrder: shallowRef(null),
    volume: computed(() => 0.5),
    marketClosedFor: (s: string) => closed.includes(s),
    pressMarket: vi.fn(),
    stepVolume: vi.fn(),
    setVolume: vi.fn(),
  }
  const charts = {
    cells: { instrumentIdForSymbol: (s: string) => `${s}-id`, instrumentInfo: () => ({ digits: 2 }), quote: () => ({ bid: 2400.1, ask: 2400.4 }) },
    grid: computed(() => ({ formPos: [] })),
    focus: vi.fn(),
    moveForm: vi.fn(),
  }
  const holder = { current: ticket, get: () => ticket, load: async () => ticket }
  const i18n = createI18n({ legacy: false, locale: 'en', missingWarn: false, fallbackWarn: false })
  const wrapper = mount(CellOrderForm, {
    props: { index: 1, symbol },
    global: { plugins: [i18n], provide: { [ChartsAreaKey as symbol]: charts, [TicketKey as symbol]: holder } },
  })
  await flushPromises()
  return { wrapper, ticket, charts }
}

describe('a chart cell order form', () => {
  it.each([
    { name: "the cell's market closed, the ticket's open", symbol: 'XAUUSD', closed: ['XAUUSD'], disabled: true },
    { name: "the ticket's market closed, the cell's open", symbol: 'XAUUSD', closed: ['EURUSD'], disabled: false },
  ])('$name: buttons disabled $disabled', async ({ symbol, closed, disabled }) => {
    const { wrapper } = await mountForm(symbol, closed)
    for (const id of ['cell-sell', 'cell-buy']) {
      const button = wrapper.get(`[data-testid="${id}"]`)
      expect(button.attributes('disabled')).toBe(disabled ? '' : undefined)
      expect(button.classes('px-cerrado')).toBe(disabled)
      expect(button.attributes('title')).toBe(disabled ? 'tr.err.marketClosed' : id === 'cell-buy' ? 'tr.ticket.buy' : 'tr.ticket.sell')
    }
  })

  it("presses a market order for the cell's symbol and steps by its lot step", async () => {
    const { wrapper, ticket, charts } = await mountForm('XAUUSD', [])
    await wrapper.get('[data-testid="cell-buy"]').trigger('click')
    expect(charts.focus).toHaveBeenCalledWith(1)
    expect(ticket.pressMarket).toHaveBeenCalledWith('buy', 'XAUUSD', 'cell:1')
    await wrapper.get('button[aria-label="+"]').trigger('click')
    expect(ticket.stepVolume).toHaveBeenCalledWith(1, 'XAUUSD')
  })
})
