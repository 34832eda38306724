// The moment the terminal's first chart has drawn bars. Start work that is not
// part of the first view (the money area's start checks, the tournaments' first
// load, the rail badges' services) waits for it, so that the chart's own code and
// data are not queued behind downloads nobody looks at yet. The first click or
// key press ends the wait too: whatever it asks for is needed now.

export interface FirstBarsOptions {
  /** Runs a callback on the next painted frame (requestAnimationFrame in a page). */
  nextFrame?: (callback: () => void) => void
  /** Runs a callback once the page has nothing urgent to do (requestIdleCallback in a page). */
  whenIdle?: (callback: () => void) => void
  /**
   * Settles anyway this long after creation: a chart that never gets bars (the
   * engine down, an empty workspace) must not keep the rest of the terminal away.
   */
  fallbackMs?: number
  setTimer?: (callback: () => void, ms: number) => unknown
  clearTimer?: (handle: unknown) => void
}

export interface FirstBars {
  /** Settles once, when the first bars are on screen or waiting for them has stopped making sense. */
  readonly drawn: Promise<void>
  /** A chart was handed bars; they are on screen after the next two frames and the chart's work that follows. */
  noteBars(): void
  /** No chart will draw bars (the start stopped, nobody is signed in): stop waiting now. */
  settle(): void
  /** Runs `work` once the first bars are drawn (at once when they already are). */
  after(work: () => void): void
  /** The terminal closed: stop the fallback timer; whatever still waits never runs. */
  dispose(): void
  readonly settled: () => boolean
}

// Long enough for a slow start on a busy machine (the first bars have taken
// over ten seconds there), short enough that an engine that never answers
// does not keep the rest away for good.
export const FIRST_BARS_FALLBACK_MS = 15_000
const IDLE_WAIT_MS = 1000

function pageIdle(cb: () => void): void {
  if (typeof requestIdleCallback === 'function') requestIdleCallback(() => cb(), { timeout: IDLE_WAIT_MS })
  else setTimeout(cb, 0)
}

export function createFirstBars(options: FirstBarsOptions = {}): FirstBars {
  const nextFrame = options.nextFrame ?? ((cb: () => void) => (typeof requestAnimationFrame === 'function' ? requestAnimationFrame(() => cb()) : setTimeout(cb, 16)))
  const whenIdle = options.whenIdle ?? pageIdle
  const setTimer = options.setTimer ?? ((cb: () => void, ms: number) => setTimeout(cb, ms))
  const clearTimer = options.clearTimer ?? ((h: unknown) => clearTimeout(h as ReturnType<typeof setTimeout>))
  let resolve!: () => void
  const drawn = new Promise<void>((r) => (resolve = r))
  let done = false
  let noted = false
  let disposed = false

  function settle() {
    if (done || disposed) return
    done = true
    clearTimer(timer)
    resolve()
  }
  const timer = setTimer(settle, options.fallbackMs ?? FIRST_BARS_FALLBACK_MS)

  return {
    drawn,
    noteBars() {
      if (done || noted) return
      noted = true
      // The chart applies new bars in its next frame and shows them in the one
      // after; its legend and scales settle in the work that follows.
      nextFrame(() => nextFrame(() => whenIdle(settle)))
    },
    settle,
    after(work) {
      void drawn.then(() => {
        if (!disposed) work()
      })
    },
    dispose() {
      disposed = true
      clearTimer(timer)
    },
    settled: () => done,
  }
}
