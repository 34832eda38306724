import { describe, expect, it, vi } from 'vitest'
import { chartStateWrites, drawingsDelta, parseDrawings, serialiseDrawings, useChartPersistence } from './index'

const ok = <T>(data: T) => Promise.resolve({ data, error: null })
const fail = () => Promise.resolve({ data: null, error: new Error('down') })

function make(readDrawings: (s: readonly string[]) => Promise<{ data: unknown; error: unknown }>) {
  const engine = vi.fn(async () => ({ ok: true as const, status: 200, data: null }))
  const p = useChartPersistence({
    backend: { readChartStates: () => ok([{ cell_index: 0, content: '{"a":1}' }, { cell_index: 5, content: 'x' }]), readDrawings: readDrawings as never },
    engine: engine as never,
    canWrite: () => true,
  })
  return { p, engine }
}

describe('drawings document', () => {
  it.each([
    ['{"v":1,"sources":null,"groups":[]}', true],
    ['{"v":1,"sources":[["d1",{"symbol":"EURUSD"}]],"groups":[]}', true],
    ['{"v":2,"sources":[],"groups":[]}', false],
    ['{"v":1,"sources":{},"groups":[]}', false],
    ['{"v":1,"sources":[]}', false],
    ['not json', false],
  ])('%s readable: %s', (text, readable) => {
    expect(parseDrawings(text) !== null).toBe(readable)
  })

  it('reports drawings removed since the last save as null and drops other symbols', () => {
    const prev = { sources: new Map<string, unknown>([['d1', {}], ['d2', {}]]), groups: new Map<string, unknown>([['g1', {}]]) }
    const now = { sources: new Map<string, unknown>([['d2', { symbol: 'eurusd' }], ['d3', { state: { state: { symbol: 'GBPUSD' } } }]]), groups: new Map<string, unknown>() }
    const { kept, reported } = drawingsDelta(now, 'EURUSD', prev)
    expect([...kept.sources!.keys()]).toEqual(['d2'])
    expect(JSON.parse(serialiseDrawings(reported))).toEqual({ v: 1, sources: [['d2', { symbol: 'eurusd' }], ['d1', null]], groups: [['g1', null]], symbol: 'EURUSD' })
  })
})

describe('save rules', () => {
  it('a failed drawings read marks nothing and nothing is written after drawing', async () => {
    const { p, engine } = make(fail)
    expect(await p.readDrawings(['EURUSD'])).toEqual([])
    expect(await p.saveDrawings('EURUSD', { sources: new Map([['d1', {}]]), groups: new Map() })).toBe(false)
    expect(engine).not.toHaveBeenCalled()
  })

  it('an unreadable stored text leaves that symbol unsaved; a missing row is readable and empty', async () => {
    const { p, engine } = make(() => ok([{ symbol: 'EURUSD', content: '{"v":2}' }]))
    expect(await p.readDrawings(['eurusd', 'GBPUSD'])).toEqual(['EURUSD', 'GBPUSD'])
    expect(p.isDrawingsReadable('EURUSD')).toBe(false)
    expect(p.isDrawingsReadable('GBPUSD')).toBe(true)
    await p.saveDrawings('EURUSD', { sources: new Map(), groups: new Map() })
    await p.saveDrawings('GBPUSD', { sources: new Map([['d', null]]), groups: new Map() })
    expect(engine).toHaveBeenCalledTimes(1)
    expect(engine).toHaveBeenCalledWith('/symbol-drawings', { method: 'PUT', body: { symbol: 'GBPUSD', content: '{"v":1,"sources":[["d",null]],"groups":[]}' } })
  })

  it('chart states: cells outside the grid are ignored, a newer read wins, texts over the cap are not sent', async () => {
    const { p, engine } = make(() => ok([]))
    const first = p.readChartStates('tab1', 2)
    const second = p.readChartStates('tab2', 2)
    expect(await first).toBeNull()
    expect(await second).toEqual(['{"a":1}', null])
    expect(p.generation.value).toBeGreaterThan(0)
    expect(await p.writeChartState('tab2', 0, 'x'.repeat(262145))).toBe(false)
    expect(await p.writeChartState('tab2', 0, '{}')).toBe(true)
    expect(engine).toHaveBeenCalledWith('/chart-state', { method: 'PUT', body: { tab_id: 'tab2', cell_index: 0, kind: 'layout', content: '{}' } })
  })
})

describe('stored chart states follow their cells', () => {
  it.each([
    ['closing the middle of three shifts the last down and empties its old row', ['A', 'B', 'C'], ['A', 'C'], [{ index: 1, content: 'C' }, { index: 2, content: '{}' }]],
    ['closing a cell without a state empties nothing more', ['A', null], ['A'], []],
    ['a row already emptied is not written again', ['A', '{}'], ['A'], []],
    ['a reorder writes both moved cells', ['A', 'B', null], [null, 'B', 'A'], [{ index: 0, content: '{}' }, { index: 2, content: 'A' }]],
    ['a larger layout writes nothing', ['A'], ['A', null, null, null], []],
  ])('%s', (_name, before, after, writes) => {
    expect(chartStateWrites(before, after)).toEqual(writes)
  })
})
