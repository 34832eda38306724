// Units as distinct types: a price, a time, a pixel coordinate and a bar index
// are all numbers, and mixing them up is the classic charting bug. Brands make
// the compiler refuse `price + coordinate`; the helpers below are the only
// places where a plain number becomes a unit.

declare const brand: unique symbol
type Brand<T, B extends string> = T & { readonly [brand]: B }

/** A price in the instrument's quote currency. */
export type Price = Brand<number, 'Price'>
/** Seconds since the epoch, UTC (the time of a bar's open). */
export type UnixTime = Brand<number, 'UnixTime'>
/** Milliseconds since the epoch, as the datafeed hands bars over. */
export type UnixMillis = Brand<number, 'UnixMillis'>
/** A CSS pixel inside the chart's pane. */
export type Coordinate = Brand<number, 'Coordinate'>
/** A bar's position on the time scale; fractional between bars and beyond the data. */
export type BarIndex = Brand<number, 'BarIndex'>

export const price = (n: number): Price => n as Price
export const unixTime = (n: number): UnixTime => n as UnixTime
export const coordinate = (n: number): Coordinate => n as Coordinate
export const barIndex = (n: number): BarIndex => n as BarIndex

export const millisToTime = (ms: UnixMillis | number): UnixTime => Math.floor(ms / 1000) as UnixTime
export const timeToMillis = (t: UnixTime): UnixMillis => (t * 1000) as UnixMillis

/** A bar of the chart's own series: open time in seconds, OHLC as prices. */
export interface KitBar {
  readonly time: UnixTime
  readonly open: Price
  readonly high: Price
  readonly low: Price
  readonly close: Price
  readonly volume: number
}

/** A point a drawing is anchored to: a time (may lie beyond the data) and a price. */
export interface AnchorPoint {
  readonly time: UnixTime
  readonly price: Price
}
