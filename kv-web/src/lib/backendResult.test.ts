import { describe, expect, it } from 'vitest'
import { backendErrorText, dayEnd, dayStart } from './backendResult'

describe('backend conventions', () => {
  it.each([
    [{ message: 'duplicate key value violates unique constraint' }, 'duplicate key value violates unique constraint'],
    [{ message: '' }, 'Could not save.'],
    [{}, 'Could not save.'],
    [null, 'Could not save.'],
  ])('error %j reads %s', (error, expected) => {
    expect(backendErrorText(error, 'Could not save.')).toBe(expected)
  })

  it.each([
    ['2026-03-07', '2026-03-07T00:00:00', '2026-03-07T23:59:59'],
    ['2026-3-7', null, null],
    ["2026-03-07' or 1=1", null, null],
    ['', null, null],
  ])('day %j spans %s … %s', (day, start, end) => {
    expect(dayStart(day)).toBe(start)
    expect(dayEnd(day)).toBe(end)
  })
})
