// The "My performance" page's service: which sub-account and period are
// shown, the broker's report for them, and whether it is loading or why it
// failed. Every figure is computed by the broker; this only asks and maps.
import { computed, onScopeDispose, shallowRef, watch } from 'vue'
import {
  customRange,
  parseReport,
  presetRange,
  type DayRange,
  type PerformanceReport,
  type PeriodKey,
  type RangeProblem,
} from './rules'

export * from './rules'

export interface PerformanceQuery {
  readonly subAccountId: string
  readonly from: string | null
  readonly to: string | null
  readonly timeZone: string
}

/** The read's outcome: the raw answer, or the backend's error code and text. */
export type PerformanceRead =
  | { readonly ok: true; readonly data: unknown }
  | { readonly ok: false; readonly code: string | null; readonly message: string }

export type PerformanceError =
  | { readonly type: 'range'; readonly problem: RangeProblem }
  | { readonly type: 'notFound' }
  | { readonly type: 'badAnswer' }
  | { readonly type: 'failed'; readonly message: string }

export interface UsePerformanceInputs {
  read(query: PerformanceQuery): Promise<PerformanceRead>
  /** The terminal's active sub-account: shown until the user picks another. */
  activeSubAccountId(): string | null
}

export interface UsePerformanceOptions {
  /** IANA name the weekday and hour breakdown is read in; the device's zone by default. */
  timeZone?: string
  today?: () => Date
}

/** The broker's answers for an unknown sub-account and for a refused argument. */
const NOT_FOUND = 'P0002'
const INVALID_ARGUMENT = '22023'

export function deviceTimeZone(): string {
  try {
    return Intl.DateTimeFormat().resolvedOptions().timeZone || 'UTC'
  } catch {
    return 'UTC'
  }
}

export function usePerformance(inputs: UsePerformanceInputs, options: UsePerformanceOptions = {}) {
  const today = options.today ?? (() => new Date())
  const zone = shallowRef(options.timeZone ?? deviceTimeZone())
  const picked = shallowRef<string | null>(null)
  const period = shallowRef<PeriodKey>('30d')
  const custom = shallowRef<{ from: string; to: string }>({ from: '', to: '' })
  const report = shallowRef<PerformanceReport | null>(null)
  const loading = shallowRef(false)
  const error = shallowRef<PerformanceError | null>(null)
  let seq = 0
  let asked: string | null = null
  let disposed = false
  onScopeDispose(() => {
    disposed = true
  })

  const subAccountId = computed(() => picked.value ?? inputs.activeSubAccountId())

  function rangeOf(): DayRange | { problem: RangeProblem } {
    return period.value === 'custom'
      ? customRange(custom.value.from, custom.value.to, today())
      : presetRange(period.value, today())
  }

  async function load(): Promise<void> {
    const sub = subAccountId.value
    const mine = ++seq
    asked = sub
    if (!sub) {
      report.value = null
      loading.value = false
      error.value = null
      return
    }
    const range = rangeOf()
    if ('problem' in range) {
      loading.value = false
      error.value = { type: 'range', problem: range.problem }
      return
    }
    // Another account's figures never stay on screen under this one's name.
    if (report.value && report.value.subAccountId !== sub) report.value = null
    loading.value = true
    error.value = null
    let answer = await inputs.read({ subAccountId: sub, ...range, timeZone: zone.value })
    // A zone the broker's database does not know: the breakdown is read in UTC
    // (the page names the zone it shows) rather than not at all.
    if (!answer.ok && answer.code === INVALID_ARGUMENT && /time zone/i.test(answer.message) && zone.value !== 'UTC') {
      zone.value = 'UTC'
      answer = await inputs.read({ subAccountId: sub, ...range, timeZone: 'UTC' })
    }
    if (disposed || mine !== seq) return
    loading.value = false
    if (!answer.ok) {
      error.value = answer.code === NOT_FOUND ? { type: 'notFound' } : { type: 'failed', message: answer.message }
      return
    }
    const parsed = parseReport(answer.data)
    if (!parsed) {
      error.value = { type: 'badAnswer' }
      return
    }
    report.value = parsed
  }

  // Following the terminal's active sub-account until one is picked here; a
  // pick asks at once, so the change it makes is already being read.
  watch(subAccountId, (id) => {
    if (id !== asked) void load()
  })

  return {
    subAccountId,
    period: computed(() => period.value),
    /** The custom range as typed (applied with applyCustom). */
    custom: computed(() => custom.value),
    timeZone: computed(() => zone.value),
    report: computed(() => report.value),
    loading: computed(() => loading.value),
    error: computed(() => error.value),
    load,
    chooseSubAccount(id: string): Promise<void> {
      picked.value = id
      return load()
    },
    choosePeriod(key: PeriodKey): Promise<void> {
      period.value = key
      if (key === 'custom' && !custom.value.from) {
        // Starts from what was shown, so the fields are never blank.
        const shown = report.value
        custom.value = { from: shown?.from ?? shown?.to ?? '', to: shown?.to ?? '' }
      }
      return load()
    },
    setCustom(from: string, to: string): void {
      custom.value = { from, to }
    },
    applyCustom(): Promise<void> {
      period.value = 'custom'
      return load()
    },
  }
}

export type Performance = ReturnType<typeof usePerformance>
