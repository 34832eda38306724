// Indicators as pure steppers: step(state, bar) → [next state, output]. The
// state after the last closed bar is kept; the forming bar is stepped from it
// on every tick without committing, so a live update costs one step, not a
// recomputation of the history.
import type { KitBar } from './units'

export type IndicatorKind = 'sma' | 'ema' | 'bb' | 'rsi' | 'macd' | 'volume'

/** One output value per line of the indicator; null while it has too few bars. */
export type IndicatorValues = Readonly<Record<string, number | null>>

export interface Stepper<S> {
  readonly lines: readonly string[]
  init(): S
  step(state: S, bar: KitBar): readonly [S, IndicatorValues]
}

interface WindowState {
  readonly window: readonly number[]
}

function pushWindow(window: readonly number[], value: number, length: number): number[] {
  const next = window.length >= length ? window.slice(window.length - length + 1) : window.slice()
  next.push(value)
  return next
}

const mean = (xs: readonly number[]) => xs.reduce((a, b) => a + b, 0) / xs.length

export function sma(length: number): Stepper<WindowState> {
  return {
    lines: ['value'],
    init: () => ({ window: [] }),
    step(state, bar) {
      const window = pushWindow(state.window, bar.close, length)
      return [{ window }, { value: window.length === length ? mean(window) : null }]
    },
  }
}

interface EmaState {
  readonly seed: readonly number[]
  readonly value: number | null
}

/** Exponential average seeded with the simple average of the first `length` values. */
function emaStep(state: EmaState, x: number, length: number): EmaState {
  if (state.value !== null) return { seed: state.seed, value: state.value + (2 / (length + 1)) * (x - state.value) }
  const seed = [...state.seed, x]
  return seed.length === length ? { seed: [], value: mean(seed) } : { seed, value: null }
}

const EMA_START: EmaState = { seed: [], value: null }

export function ema(length: number): Stepper<EmaState> {
  return {
    lines: ['value'],
    init: () => EMA_START,
    step(state, bar) {
      const next = emaStep(state, bar.close, length)
      return [next, { value: next.value }]
    },
  }
}

export function bollinger(length: number, multiplier: number): Stepper<WindowState> {
  return {
    lines: ['upper', 'middle', 'lower'],
    init: () => ({ window: [] }),
    step(state, bar) {
      const window = pushWindow(state.window, bar.close, length)
      if (window.length < length) return [{ window }, { upper: null, middle: null, lower: null }]
      const m = mean(window)
      const sd = Math.sqrt(window.reduce((a, x) => a + (x - m) ** 2, 0) / length)
      return [{ window }, { upper: m + multiplier * sd, middle: m, lower: m - multiplier * sd }]
    },
  }
}

interface RsiState {
  readonly prev: number | null
  readonly seen: number
  readonly gain: number
  readonly loss: number
}

/** Wilder's RSI: the first `length` changes are averaged plainly, later ones smoothed. */
export function rsi(length: number): Stepper<RsiState> {
  return {
    lines: ['value'],
    init: () => ({ prev: null, seen: 0, gain: 0, loss: 0 }),
    step(state, bar) {
      if (state.prev === null) return [{ ...state, prev: bar.close }, { value: null }]
      const change = bar.close - state.prev
      const up = Math.max(change, 0)
      const down = Math.max(-change, 0)
      const seen = state.seen + 1
      let gain: number
      let loss: number
      if (seen <= length) {
        gain = state.gain + up / length
        loss = state.loss + down / length
      } else {
        gain = (state.gain * (length - 1) + up) / length
        loss = (state.loss * (length - 1) + down) / length
      }
      const next = { prev: bar.close, seen, gain, loss }
      if (seen < length) return [next, { value: null }]
      const value = loss === 0 ? (gain === 0 ? 50 : 100) : 100 - 100 / (1 + gain / loss)
      return [next, { value }]
    },
  }
}

interface MacdState {
  readonly fast: EmaState
  readonly slow: EmaState
  readonly signal: EmaState
}

export function macd(fastLength: number, slowLength: number, signalLength: number): Stepper<MacdState> {
  return {
    lines: ['macd', 'signal', 'histogram'],
    init: () => ({ fast: EMA_START, slow: EMA_START, signal: EMA_START }),
    step(state, bar) {
      const fast = emaStep(state.fast, bar.close, fastLength)
      const slow = emaStep(state.slow, bar.close, slowLength)
      if (fast.value === null || slow.value === null) {
        return [{ fast, slow, signal: state.signal }, { macd: null, signal: null, histogram: null }]
      }
      const line = fast.value - slow.value
      const signal = emaStep(state.signal, line, signalLength)
      return [
        { fast, slow, signal },
        { macd: line, signal: signal.value, histogram: signal.value === null ? null : line - signal.value },
      ]
    },
  }
}

export function volume(): Stepper<null> {
  return { lines: ['value'], init: () => null, step: (s, bar) => [s, { value: bar.volume }] }
}

/** Inputs of each indicator kind with their defaults. */
export const INDICATOR_DEFAULTS: Record<IndicatorKind, readonly number[]> = {
  sma: [20],
  ema: [50],
  bb: [20, 2],
  rsi: [14],
  macd: [12, 26, 9],
  volume: [],
}

export function stepperFor(kind: IndicatorKind, inputs: readonly number[]): Stepper<unknown> {
  const [a, b, c] = inputs.length ? inputs : INDICATOR_DEFAULTS[kind]
  const whole = (n: number | undefined, d: number) => (n !== undefined && Number.isFinite(n) && n >= 1 ? Math.floor(n) : d)
  switch (kind) {
    case 'sma':
      return sma(whole(a, 20)) as Stepper<unknown>
    case 'ema':
      return ema(whole(a, 50)) as Stepper<unknown>
    case 'bb':
      return bollinger(whole(a, 20), b !== undefined && b > 0 ? b : 2) as Stepper<unknown>
    case 'rsi':
      return rsi(whole(a, 14)) as Stepper<unknown>
    case 'macd':
      return macd(whole(a, 12), whole(b, 26), whole(c, 9)) as Stepper<unknown>
    case 'volume':
      return volume() as Stepper<unknown>
  }
}

/**
 * An indicator over a bar series: the committed state after the last closed
 * bar, and the values per bar. `update` handles the live bar: a new time
 * commits the previous bar first.
 */
export class IncrementalIndicator {
  private committed: unknown
  private lastBar: KitBar | null = null
  private lastState: unknown

  constructor(private readonly stepper: Stepper<unknown>) {
    this.committed = stepper.init()
    this.lastState = this.committed
  }

  get lines(): readonly string[] {
    return this.stepper.lines
  }

  /** Recomputes over the whole history; returns one output per bar. */
  reset(bars: readonly KitBar[]): IndicatorValues[] {
    let state = this.stepper.init()
    const out: IndicatorValues[] = []
    let before = state
    for (const bar of bars) {
      before = state
      const [next, values] = this.stepper.step(state, bar)
      state = next
      out.push(values)
    }
    // The last bar may still be forming: keep the state before it as committed.
    this.committed = bars.length ? before : state
    this.lastState = state
    this.lastBar = bars[bars.length - 1] ?? null
    return out
  }

  /** The values for a live bar: the same time updates the forming bar, a later time starts a new one. */
  update(bar: KitBar): IndicatorValues | null {
    if (this.lastBar && bar.time < this.lastBar.time) return null
    if (this.lastBar && bar.time > this.lastBar.time) this.committed = this.lastState
    const [next, values] = this.stepper.step(this.committed, bar)
    this.lastState = next
    this.lastBar = bar
    return values
  }
}
