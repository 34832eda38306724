import { describe, expect, it } from 'vitest'
import { contractQuantityText, onTickGrid, sanitisePrice, stepPrice, stepText, stepVolume, type InstrumentParams } from './numbers'

const FX: InstrumentParams = { digits: 5, tickSize: 0.00001, minLot: 0.01, lotStep: 0.01, maxLot: 1, stopsLevel: 20, tradingEnabled: true }

describe('typed prices', () => {
  it.each<[string, number, boolean, string, number | null]>([
    ['1.234567', 5, false, '1.23456', 1.23456],
    ['0', 5, true, '0', null],
    ['0', 5, false, '0', 0],
    ['1,2a3.4', 2, false, '1.23', 1.23],
    ['1,2345', 5, false, '1.2345', 1.2345],
    ['-1.5', 2, false, '-1.5', -1.5],
    ['1.2.3', 3, false, '1.23', 1.23],
    ['12.9', 0, false, '12', 12],
    ['', 5, true, '', null],
    ['.', 5, false, '.', null],
  ])('%j with %i digits → %j', (raw, digits, zeroIsNull, text, value) => {
    expect(sanitisePrice(raw, digits, zeroIsNull)).toEqual({ text, value })
  })
})

describe('grids and steppers', () => {
  it.each<[number | null, number | null, boolean]>([
    [null, 0.00001, true],
    [1.23456, 0.00001, true],
    [1.234565, 0.00001, false],
    [1.234565, null, true],
    [Infinity, 0.1, false],
    [2450.25, 0.25, true],
  ])('%s on tick %s → %s', (value, tick, ok) => expect(onTickGrid(value, tick)).toBe(ok))

  it('steps the volume by the lot step, never past the limits', () => {
    expect(stepVolume(0.01, 1, FX)).toBe(0.02)
    expect(stepVolume(0.07, 1, FX)).toBe(0.08)
    expect(stepVolume(1, 1, FX)).toBe(1)
    expect(stepVolume(0.01, -1, FX)).toBe(0.01)
    expect(stepVolume(0.03, -1, FX)).toBe(0.02)
  })

  it('steps prices on the tick from the value or the mid', () => {
    expect(stepPrice(1.1, null, 1, FX, true)).toBe(1.10001)
    expect(stepPrice(null, 1.100057, -1, FX, true)).toBe(1.10005)
    expect(stepPrice(null, null, 1, FX, true)).toBeUndefined()
    expect(stepPrice(0.00001, null, -1, FX, true)).toBeNull()
    expect(stepPrice(0.00001, null, -1, FX, false)).toBe(0.00001)
    expect(stepPrice(100, null, 1, { tickSize: null, digits: 2 }, false)).toBe(100.01)
  })

  it('writes steps with their own decimals', () => {
    expect(stepText(0.01)).toBe('0.01')
    expect(stepText(0.1)).toBe('0.1')
    expect(stepText(1)).toBe('1')
    expect(stepText(null)).toBe('0.01')
  })

  it('shows the contract quantity in the base currency', () => {
    expect(contractQuantityText(0.1, 100000, 'EURUSD')).toBe('10,000 EUR')
    expect(contractQuantityText(0.015, 1, 'XAUUSD')).toBe('0.02 XAU')
    expect(contractQuantityText(0, 100000, 'EURUSD')).toBe('—')
  })
})
