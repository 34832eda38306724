import { describe, expect, it } from 'vitest'
import { capTier, cellCount, isLayoutAllowed, layoutMenuGroups, LAYOUTS, baseTimeframeOf, resolutionOf, timeframeOfResolution } from './layouts'
import { DEFAULT_GRID, type GridState, applyTier, chooseLayout, closeCell, readWorkspace, reorderCells } from './workspace'

const grid = (slots: string[], focused = 0, layout = '1x1'): GridState => ({
  layout: layout as GridState['layout'],
  slots,
  tfs: slots.map((_, i) => (['1m', '5m', '15m', '1h'] as const)[i % 4]!),
  formVisible: slots.map(() => true),
  formPos: slots.map(() => null),
  focused,
  chartStates: slots.map((s) => (s ? `{"s":"${s}"}` : null)),
  watchlistListId: null,
})

describe('layout arithmetic', () => {
  it('has sixteen layouts with one to nine cells', () => {
    expect(LAYOUTS).toHaveLength(16)
    expect(new Set(LAYOUTS.map((l) => l.cells))).toEqual(new Set([1, 2, 3, 4, 5, 6, 7, 8, 9]))
  })

  it.each([
    [1440, 900, 'desktop'], [1023, 700, 'tablet'], [767, 700, 'phone'], [900, 499, 'short'], [400, 400, 'short'],
  ] as const)('%i×%i is %s', (w, h, tier) => expect(capTier(w, h)).toBe(tier))

  it('lists only allowed layouts, grouped by cell count', () => {
    expect(layoutMenuGroups('phone').map((g) => g.layouts.map((l) => l.code))).toEqual([['1x1'], ['2x1']])
    expect(isLayoutAllowed('9a', 'tablet')).toBe(false)
  })

  it.each([
    ['30m', '30', '15m'], ['45m', '45', '15m'], ['1w', '1W', '1d'], ['1mo', '1M', '1d'], ['2h', '120', '1h'],
  ])('timeframe %s is kit resolution %s built from %s', (tf, r, base) => {
    expect(resolutionOf(tf)).toBe(r)
    expect(baseTimeframeOf(tf)).toBe(base)
    expect(timeframeOfResolution(r)).toBe(tf)
  })

  it('choosing a layout keeps existing cells and fills new ones from the focused cell', () => {
    const g = chooseLayout(grid(['EURUSD', 'GBPUSD'], 1, '1x2'), '2x2', 'desktop', null)
    expect(g.slots).toEqual(['EURUSD', 'GBPUSD', 'GBPUSD', 'GBPUSD'])
    expect(g.tfs).toEqual(['1m', '5m', '5m', '5m'])
    expect(g.chartStates.slice(2)).toEqual([null, null])
    expect(chooseLayout(g, '9a', 'tablet', null).layout).toBe('2x2')
    const smaller = chooseLayout(g, '1x1', 'desktop', null)
    expect(smaller.focused).toBe(0)
  })

  it('closing cell 2 of a 3a grid leaves 1x2; the last cell cannot close', () => {
    const g = closeCell(grid(['A', 'B', 'C'], 2, '3a'), 1)
    expect(g).toMatchObject({ layout: '1x2', slots: ['A', 'C'], focused: 1, chartStates: ['{"s":"A"}', '{"s":"C"}'] })
    expect(closeCell(grid(['A'], 0), 0).slots).toEqual(['A'])
    expect(closeCell(grid(['A', 'B', 'C'], 1, '3a'), 1).focused).toBe(0)
  })

  it('reordering moves everything of a cell and focus follows it', () => {
    const g = reorderCells(grid(['A', 'B', 'C'], 0, '3a'), 0, 2)
    expect(g).toMatchObject({ slots: ['B', 'C', 'A'], tfs: ['5m', '15m', '1m'], focused: 2, chartStates: ['{"s":"B"}', '{"s":"C"}', '{"s":"A"}'] })
  })

  it('a phone turned to a 400 px landscape keeps the focused cell, and turning back restores both', () => {
    const start = grid(['A', 'B'], 1, '2x1')
    const shrunk = applyTier(start, null, capTier(800, 400))
    expect(shrunk.grid).toMatchObject({ layout: '1x1', slots: ['B'], focused: 0 })
    const back = applyTier(shrunk.grid, shrunk.saved, capTier(400, 800))
    expect(back.grid).toEqual(start)
    expect(back.saved).toBeNull()
  })
})

describe('workspace reading', () => {
  it('replaces an unknown layout and timeframe with the defaults', () => {
    const g = readWorkspace({ layout: '4x4', slots: [' gbpusd '], tfs: ['7m'] }, DEFAULT_GRID, true)
    expect(g).toMatchObject({ layout: '1x1', slots: ['gbpusd'], tfs: ['1m'], formVisible: [true], focused: 0 })
  })

  it('reads every field of a stored 2x2 state', () => {
    const g = readWorkspace({
      version: 1, layout: '2x2', slots: ['A', '', 'C'], tfs: ['5m', '4h', 'x', '1d'],
      formVisible: [true, false, 'no', null], formPos: [{ x: 1.5, y: 0.123456 }, null, { x: 'a' }],
      focusedChartIndex: 3, watchlistListId: ' w1 ',
    }, grid(['EURUSD', 'USDJPY'], 0, '1x2'), false)
    expect(g).toMatchObject({
      layout: '2x2', slots: ['A', 'USDJPY', 'C', ''], tfs: ['5m', '4h', '1m', '1d'],
      formVisible: [true, false, true, true], formPos: [{ x: 1, y: 0.1235 }, null, null, null], focused: 3, watchlistListId: 'w1',
    })
    expect(cellCount(g.layout)).toBe(4)
  })

  it('without stored form flags follows the quick-trade preference; a stored null watchlist stays null', () => {
    expect(readWorkspace({ layout: '1x2', watchlistListId: null }, { ...DEFAULT_GRID, watchlistListId: 'w' }, false)).toMatchObject({ formVisible: [false, false], watchlistListId: null, focused: 0 })
    expect(readWorkspace({ focusedChartIndex: 5 }, DEFAULT_GRID, true).focused).toBe(0)
  })
})
