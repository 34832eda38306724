import { describe, expect, it } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { defineComponent, h } from 'vue'
import { contributionsOf, createSlotRegistry, SlotRegistryKey, type SlotContribution } from '../../frame/slots'
import FrameSlot from './FrameSlot.vue'

const Panel = (label: string) => defineComponent({ render: () => h('p', { class: 'filled' }, label) })

function render(name: SlotContribution['slot'], contributions: SlotContribution[]) {
  return mount(FrameSlot, {
    props: { name },
    slots: { default: () => h('p', { class: 'notice' }, 'not in this build') },
    global: { provide: { [SlotRegistryKey as symbol]: createSlotRegistry(contributions) } },
  })
}

describe('frame slots', () => {
  it('draw what an area registered, loaded on first use', async () => {
    const wrapper = render('left:tradingForm', [{ slot: 'left:tradingForm', load: async () => ({ default: Panel('ticket') }) }])
    await flushPromises()
    expect(wrapper.find('.filled').text()).toBe('ticket')
    expect(wrapper.find('.notice').exists()).toBe(false)
  })

  it('draw the notice where nothing is registered, never a blank place', () => {
    const wrapper = render('right:alerts', [{ slot: 'left:tradingForm', load: async () => Panel('ticket') }])
    expect(wrapper.find('.notice').text()).toBe('not in this build')
  })

  it('draw several contributions to one place in their order, whichever file they came from', async () => {
    const modules = {
      './trading/components/slots.ts': { default: [{ slot: 'overlay' as const, load: async () => Panel('confirm'), order: 2 }] },
      './accounts/components/slots.ts': { default: [{ slot: 'overlay' as const, load: async () => Panel('create'), order: 1 }] },
      './empty/components/slots.ts': {},
    }
    const wrapper = render('overlay', contributionsOf(modules))
    await flushPromises()
    expect(wrapper.findAll('.filled').map((p) => p.text())).toEqual(['create', 'confirm'])
  })
})
