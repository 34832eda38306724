// What a chart saves about itself (without drawings unless asked): symbol,
// resolution, chart type, magnet and studies. Reading accepts only what it
// can use and drops the rest, so an old or damaged state never breaks a chart.
import { type IndicatorKind, INDICATOR_DEFAULTS } from './indicators'
import { type Resolution, isResolution } from './resolution'
import type { SavedSource } from './drawings'

export interface SavedChart {
  readonly version: 1
  readonly symbol: string
  readonly resolution: Resolution
  readonly chartType: 0 | 1 | 2 | 3
  readonly magnet: boolean
  readonly studies: readonly { readonly kind: IndicatorKind; readonly inputs: readonly number[] }[]
  readonly drawings?: readonly SavedSource[]
}

const KINDS = Object.keys(INDICATOR_DEFAULTS) as IndicatorKind[]
const MAX_STUDIES = 12

export function parseSavedChart(value: unknown): SavedChart | null {
  if (!value || typeof value !== 'object' || Array.isArray(value)) return null
  const v = value as Record<string, unknown>
  if (v.version !== 1) return null
  const chartType = v.chartType === 0 || v.chartType === 2 || v.chartType === 3 ? v.chartType : 1
  const studies: { kind: IndicatorKind; inputs: number[] }[] = []
  if (Array.isArray(v.studies)) {
    for (const s of v.studies.slice(0, MAX_STUDIES)) {
      const kind = (s as { kind?: unknown })?.kind
      if (typeof kind !== 'string' || !(KINDS as string[]).includes(kind)) continue
      const raw = (s as { inputs?: unknown }).inputs
      const inputs = Array.isArray(raw) ? raw.filter((n): n is number => typeof n === 'number' && Number.isFinite(n) && n > 0 && n <= 500) : []
      studies.push({ kind: kind as IndicatorKind, inputs })
    }
  }
  return {
    version: 1,
    symbol: typeof v.symbol === 'string' ? v.symbol : '',
    resolution: isResolution(v.resolution) ? v.resolution : '1',
    chartType,
    magnet: v.magnet === true,
    studies,
    ...(Array.isArray(v.drawings) ? { drawings: v.drawings as SavedSource[] } : {}),
  }
}
