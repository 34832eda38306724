import { mount } from '@vue/test-utils'
import { describe, expect, it } from 'vitest'
import { computed } from 'vue'
import { createKvI18n, type MessageTree } from '../../i18n'
import { NavigationKey } from '../../session/navigation'
import { defaultFigures, type ProviderFigures } from '../provider'
import { SocialKey } from '../social/key'
import SubAccountCopy from './SubAccountCopy.vue'

const en = {
  tr: {
    copy: { copyProvider: 'Copy Provider', fee: 'Fee', copiers: 'Copiers' },
    x: { enabled: 'Enabled', disabled: 'Disabled', public: 'Public', private: 'Private' },
    tip: { demoCopiers: 'Demo accounts copying you: {n}.' },
    err: { providerMetrics: 'Unable to load provider metrics.' },
  },
}
const catalogues = { en } as unknown as Record<'en' | 'es' | 'fr' | 'pt' | 'ru' | 'zh' | 'ar', MessageTree>

function panel(sub: Record<string, unknown>, figures: Partial<ProviderFigures> = {}) {
  const social = {
    copy: { follower: computed(() => sub), openSettings: () => {}, settingsOpen: computed(() => false) },
    provider: { figures: computed(() => ({ ...defaultFigures(sub, 'USD'), ...figures })), figuresError: computed(() => false) },
    overview: { lists: computed(() => ({ copying_cards: [] })) },
    chooseTab: () => {},
  }
  return mount(SubAccountCopy, {
    global: {
      plugins: [createKvI18n('en', catalogues)],
      provide: { [SocialKey as symbol]: { get: () => social, current: social }, [NavigationKey as symbol]: { left: computed(() => null) } },
      stubs: { Teleport: true },
    },
  })
}

const real = { id: 'S1', account_type: 'real', status: 'active' }

describe("the active sub-account's copy block", () => {
  it('shows a real account that publishes nothing as a disabled provider, without figures', () => {
    const w = panel({ ...real, is_copy_provider: false })
    expect(w.get('[data-testid=sub-copy-state]').text()).toBe('Disabled')
    expect(w.find('[data-testid=sub-copy-fee]').exists()).toBe(false)
  })

  it('shows a provider with its title, description, fee, copiers, minimum equity and copied balance', () => {
    const w = panel(
      { ...real, is_copy_provider: true, copy_title: 'Swing FX', copy_description: null, copy_default_fee_rate: 12.5, copy_min_equity: 2500, copy_max_followers: 50 },
      { followersCurrent: 7, followersDemoActive: 2, copiedBalanceTotal: 1234567.891, currency: 'EUR' },
    )
    const text = (id: string) => w.get(`[data-testid=${id}]`).text()
    expect(text('sub-copy-state')).toBe('Enabled')
    expect(text('sub-copy-title')).toBe('Swing FX')
    expect(text('sub-copy-description')).toBe('—')
    expect(text('sub-copy-fee')).toBe('12.50%')
    expect(text('sub-copy-copiers')).toBe('7 / 50')
    expect(text('sub-copy-min-equity')).toBe('2,500.00 EUR')
    expect(text('sub-copy-aum')).toBe('1,234,567.89 EUR')
    expect(w.get('[title^="Demo accounts copying you: 2"]').exists()).toBe(true)
  })

  it('has no provider row for a demo account', () => {
    expect(panel({ id: 'D1', account_type: 'demo' }).find('[data-testid=sub-copy-provider]').exists()).toBe(false)
  })
})
