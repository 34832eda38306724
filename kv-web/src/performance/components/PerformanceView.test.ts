import { mount } from '@vue/test-utils'
import { describe, expect, it, vi } from 'vitest'
import { computed, shallowRef } from 'vue'
import { createKvI18n, type MessageTree } from '../../i18n'
import fragments from '../stats/messages.json'
import { parseReport, type Performance, type PerformanceError, type PerformanceReport } from '../stats'
import { rawReport } from '../stats/fixture'
import PerformanceView from './PerformanceView.vue'

const en = { ...(fragments.en as MessageTree), tr: { common: { real: 'Real', demo: 'Demo' } } }
const catalogues = { en } as unknown as Record<'en' | 'es' | 'fr' | 'pt' | 'ru' | 'zh' | 'ar', MessageTree>

interface State {
  report?: PerformanceReport | null
  loading?: boolean
  error?: PerformanceError | null
  sub?: string | null
}

function view(state: State) {
  const load = vi.fn(async () => {})
  const perf = {
    subAccountId: computed(() => (state.sub === undefined ? 'S1' : state.sub)),
    period: computed(() => '30d'),
    custom: computed(() => ({ from: '', to: '' })),
    timeZone: computed(() => 'Asia/Tokyo'),
    report: shallowRef(state.report ?? null),
    loading: shallowRef(state.loading ?? false),
    error: shallowRef(state.error ?? null),
    load,
    chooseSubAccount: vi.fn(),
    choosePeriod: vi.fn(),
    setCustom: vi.fn(),
    applyCustom: vi.fn(),
  } as unknown as Performance
  const w = mount(PerformanceView, {
    props: { perf, accounts: [{ id: 'S1', label: '#1001 · Real' }] },
    global: { plugins: [createKvI18n('en', catalogues)] },
  })
  return { w, load }
}

const report = parseReport(rawReport())!
const noTrades = parseReport(rawReport({
  summary: { ...rawReport().summary, trades: 0, wins: 0, losses: 0, win_rate_pct: null, profit_factor: null, expectancy: null, avg_holding_seconds: null, best_trade: null, worst_trade: null, net_result: 0 },
  instruments: [], weekdays: [], hours: [],
}))!

describe('the performance page', () => {
  it('shows the figures, the curve with money moved marked, the breakdown with its time zone, and the calendar', () => {
    const { w } = view({ report })
    const fig = (id: string) => w.get(`[data-fig=${id}] dd > span`).text()
    expect(fig('return')).toBe('+2.84%')
    expect(fig('drawdown')).toBe('-4.59%')
    expect(fig('profitFactor')).toBe('1.47')
    expect(fig('holding')).toBe('1h 53m')
    expect(w.get('[data-trade=best]').text()).toContain('USDJPY BUY')
    expect(w.findAll('[data-flow]').map((m) => m.attributes('data-flow'))).toEqual(['in', 'out'])
    expect(w.get('[data-flow=in]').attributes('title')).toBe('Money in 5,000.00 on Feb 28, 2026')
    expect(w.get('[data-testid=performance-zone]').text()).toBe('Weekday and hour of close in Asia/Tokyo')
    expect(w.findAll('[data-testid=performance-instruments] tbody tr')).toHaveLength(2)
    expect(w.get('[data-day="2026-02-28"]').classes()).toEqual(expect.arrayContaining(['is-down', 'has-flow']))
    expect(w.find('[data-testid=performance-loading]').exists()).toBe(false)
  })

  it('says there were no trades and offers the ticket, without empty breakdowns', async () => {
    const { w } = view({ report: noTrades })
    expect(w.get('[data-testid=performance-no-trades]').text()).toContain('No closed trades in this period')
    expect(w.find('[data-testid=performance-instruments]').exists()).toBe(false)
    expect(w.get('[data-fig=profitFactor] dd > span').text()).toBe('—')
    await w.get('[data-testid=performance-no-trades] button').trigger('click')
    expect(w.emitted('trade')).toHaveLength(1)
  })

  it('marks a profit factor without losing trades as such, not as a number', () => {
    const onlyWins = parseReport(rawReport({ summary: { ...rawReport().summary, losses: 0, profit_factor: null } }))!
    expect(view({ report: onlyWins }).w.get('[data-fig=profitFactor] dd > span').text()).toBe('No losing trade')
  })

  it('shows loading while nothing is on screen yet', () => {
    const { w } = view({ loading: true })
    expect(w.get('[data-testid=performance-loading]').text()).toBe('Loading statistics…')
  })

  it.each([
    [{ type: 'failed', message: 'Failed to fetch' }, 'Statistics could not be loaded: Failed to fetch', true],
    [{ type: 'notFound' }, 'The statistics of this sub-account are not available.', true],
    [{ type: 'range', problem: 'startsAfterEnd' }, 'The range starts after it ends.', false],
  ] as const)('shows %o next to the controls, with a retry where one can help', async (error, text, retry) => {
    const { w, load } = view({ error, report })
    const box = w.get('[data-testid=performance-error]')
    expect(box.text()).toContain(text)
    expect(box.find('button').exists()).toBe(retry)
    // Figures of an earlier answer never stand beside a failure, only beside a refused range.
    expect(w.find('[data-fig=return]').exists()).toBe(!retry)
    if (retry) {
      await box.get('button').trigger('click')
      expect(load).toHaveBeenCalled()
    }
  })

  it('asks for a sub-account when there is none', () => {
    const { w } = view({ sub: null })
    expect(w.text()).toContain('Open a sub-account to see its statistics.')
  })
})
