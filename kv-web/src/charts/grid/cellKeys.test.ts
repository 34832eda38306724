import { describe, expect, it } from 'vitest'
import { NO_CELL_KEYS, renewCellKeys } from './cellKeys'

describe('renewCellKeys', () => {
  const start = renewCellKeys(NO_CELL_KEYS, [], ['a', 'b', 'c', null])

  it.each([
    ['closing the first cell renews every index whose state moved', ['b', 'c', null, null], [4, 5, 6, 3]],
    ['an unchanged grid keeps every key', ['a', 'b', 'c', null], [0, 1, 2, 3]],
    ['swapping two cells renews only those two', ['b', 'a', 'c', null], [4, 5, 2, 3]],
    ['a larger grid keeps the old cells and adds new keys', ['a', 'b', 'c', null, null], [0, 1, 2, 3, 4]],
    ['a smaller grid keeps the cells that stay', ['a', 'b'], [0, 1]],
  ] as const)('%s', (_, after, keys) => {
    expect(renewCellKeys(start, ['a', 'b', 'c', null], after).keys).toEqual(keys)
  })

  it('a renewed key is one the grid never used', () => {
    const once = renewCellKeys(start, ['a', 'b', 'c', null], ['c', 'a', 'b', null])
    expect(once.keys.slice(0, 3).every((k) => k >= start.next)).toBe(true)
    expect(new Set(once.keys).size).toBe(once.keys.length)
  })
})
