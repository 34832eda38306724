// Number rules shared by the order ticket, its edit forms and the chart's
// trade lines: the tick grid, the lot grid, what a typed price becomes, and
// how the "−"/"+" steppers move a value. Pure; the services call them on every
// change of an input.

const GRID_EPS = 1e-9

export type Side = 'buy' | 'sell'
export type OrderType = 'market' | 'limit' | 'stop' | 'stop_limit'

export { DEFAULT_PARAMS, type InstrumentParams } from './params'
import type { InstrumentParams } from './params'

function positive(v: number | null | undefined): v is number {
  return typeof v === 'number' && Number.isFinite(v) && v > 0
}

/** Digits when a number from 0 to 10, else 5. */
export function normaliseDigits(d: unknown): number {
  return typeof d === 'number' && Number.isInteger(d) && d >= 0 && d <= 10 ? d : 5
}

/** On the tick grid: null passes, no positive tick passes, a non-finite value fails. */
export function onTickGrid(value: number | null, tickSize: number | null): boolean {
  if (value === null) return true
  if (!Number.isFinite(value)) return false
  if (!positive(tickSize)) return true
  const q = value / tickSize
  return Math.abs(q - Math.round(q)) <= GRID_EPS
}

/** The new-order volume is a whole number of steps above the minimum lot (or above 0). */
export function onLotGrid(volume: number, lotStep: number | null, minLot: number | null): boolean {
  if (!positive(lotStep)) return true
  const base = positive(minLot) ? minLot : 0
  const q = (volume - base) / lotStep
  return Math.abs(q - Math.round(q)) <= GRID_EPS
}

/** Minimum lot 0.01 when absent; lot step the minimum lot when absent; maximum lot or none. */
export function lotLimits(p: InstrumentParams): { min: number; step: number; max: number | null } {
  const min = positive(p.minLot) ? p.minLot : 0.01
  const step = positive(p.lotStep) ? p.lotStep : min
  return { min, step, max: positive(p.maxLot) ? p.maxLot : null }
}

/** The minimum distance of a stop from its reference price: tick × stops level, else 0. */
export function minStopDistance(p: Pick<InstrumentParams, 'tickSize' | 'stopsLevel'>): number {
  return positive(p.tickSize) && positive(p.stopsLevel) ? p.tickSize * p.stopsLevel : 0
}

/** A step written with its own decimals, at most 8, trailing zeros dropped ("0.01"; invalid → "0.01"). */
export function stepText(step: number | null): string {
  if (!positive(step)) return '0.01'
  const text = step.toFixed(8).replace(/0+$/, '').replace(/\.$/, '')
  return text === '0' ? '0.01' : text
}

/** How many decimals a step is written with (at most 8). */
export function decimalsOf(step: number): number {
  const text = stepText(step)
  const dot = text.indexOf('.')
  return dot < 0 ? 0 : text.length - dot - 1
}

export interface SanitisedPrice {
  /** What the field shows while focused. */
  readonly text: string
  /** The stored number. */
  readonly value: number | null
}

/**
 * A typed price: only digits, "." and one leading "-", at most `digits`
 * decimals; a decimal comma is read as the point (keyboards of most of the
 * terminal's languages type one). Stop loss and take profit store a parsed 0
 * as null (no level).
 */
export function sanitisePrice(raw: string, digits: number, zeroIsNull: boolean): SanitisedPrice {
  const negative = raw.trimStart().startsWith('-')
  const kept = raw.replace(/,/g, '.').replace(/[^0-9.]/g, '')
  const dot = kept.indexOf('.')
  let text: string
  if (dot < 0) text = kept
  else {
    const whole = kept.slice(0, dot)
    const fraction = kept.slice(dot + 1).replace(/\./g, '')
    text = digits > 0 ? `${whole}.${fraction.slice(0, digits)}` : whole
  }
  if (negative) text = `-${text}`
  const n = text === '' || text === '-' || text === '.' || text === '-.' ? NaN : Number(text)
  let value: number | null = Number.isFinite(n) ? n : null
  if (zeroIsNull && value === 0) value = null
  return { text, value }
}

/** A price written with the instrument digits for a field; empty for null. */
export function priceFieldText(value: number | null, digits: number): string {
  return value === null || !Number.isFinite(value) ? '' : value.toFixed(digits)
}

const round8 = (v: number) => Math.round(v * 1e8) / 1e8

/** "+"/"−" on the new-order volume: one lot step, never past the maximum or below the minimum. */
export function stepVolume(volume: number, direction: 1 | -1, p: InstrumentParams): number {
  const { min, step, max } = lotLimits(p)
  const base = Number.isFinite(volume) ? volume : 0
  const next = round8(base + direction * step)
  if (direction > 0 && max !== null && next > max + 1e-12) return volume
  if (direction < 0 && next < min - 1e-12) return volume
  return next
}

/** The price step: the tick size when positive, else 10^−digits. */
export function priceStep(p: Pick<InstrumentParams, 'tickSize' | 'digits'>): number {
  return positive(p.tickSize) ? p.tickSize : Math.pow(10, -p.digits)
}

/**
 * "+"/"−" on a price field. Starts from the field's value when positive, else
 * the mid of the quote; without either nothing happens (undefined). A result
 * of 0 or less becomes one step for prices and null (no level) for SL/TP.
 */
export function stepPrice(
  value: number | null,
  mid: number | null,
  direction: 1 | -1,
  p: Pick<InstrumentParams, 'tickSize' | 'digits'>,
  zeroIsNull: boolean,
): number | null | undefined {
  const step = priceStep(p)
  const start = value !== null && value > 0 ? value : mid !== null && Number.isFinite(mid) && mid > 0 ? mid : null
  if (start === null) return undefined
  const moved = Math.round((start + direction * step) / step) * step
  const next = Number(moved.toFixed(p.digits))
  if (next <= 0) return zeroIsNull ? null : step
  return next
}

/** Volume × contract size with its base currency ("100,000 EUR"); "—" when either is not positive. */
export function contractQuantityText(volume: number, contractSize: number | null, symbol: string): string {
  if (!(volume > 0) || !positive(contractSize)) return '—'
  const units = volume * contractSize
  const whole = Math.abs(units - Math.round(units)) < 1e-9
  const text = new Intl.NumberFormat('en-US', { maximumFractionDigits: whole ? 0 : 2 }).format(units)
  return `${text} ${symbol.slice(0, 3)}`
}

/** Symbols are matched trimmed, upper-cased and without "/". */
export function symbolKey(symbol: string | null | undefined): string {
  return String(symbol ?? '').trim().toUpperCase().replace(/\//g, '')
}
