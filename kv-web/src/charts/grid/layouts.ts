// The sixteen chart layouts, the capacity tiers of the viewport, and the
// timeframes a cell may show with their kit resolutions and served bases.

export const LAYOUTS = [
  { code: '1x1', cells: 1, label: 'tr.layout.one' },
  { code: '1x2', cells: 2, label: 'tr.layout.cols2' },
  { code: '2x1', cells: 2, label: 'tr.layout.rows2' },
  { code: '3a', cells: 3, label: 'tr.layout.big1Left2Right' },
  { code: '3b', cells: 3, label: 'tr.layout.left2Big1Right' },
  { code: '3c', cells: 3, label: 'tr.layout.top1Bottom2' },
  { code: '2x2', cells: 4, label: 'tr.layout.grid2x2' },
  { code: '4a', cells: 4, label: 'tr.layout.big1Left3Right' },
  { code: '5a', cells: 5, label: 'tr.layout.top2Bottom3' },
  { code: '5b', cells: 5, label: 'tr.layout.top3Bottom2' },
  { code: '6a', cells: 6, label: 'tr.layout.cols3Rows2' },
  { code: '6b', cells: 6, label: 'tr.layout.cols2Rows3' },
  { code: '7a', cells: 7, label: 'tr.layout.rows331' },
  { code: '8a', cells: 8, label: 'tr.layout.cols4Rows2' },
  { code: '8b', cells: 8, label: 'tr.layout.cols2Rows4' },
  { code: '9a', cells: 9, label: 'tr.layout.grid3x3' },
] as const

export type LayoutCode = (typeof LAYOUTS)[number]['code']

export function isLayoutCode(v: unknown): v is LayoutCode {
  return typeof v === 'string' && LAYOUTS.some((l) => l.code === v)
}

export function cellCount(layout: LayoutCode): number {
  return LAYOUTS.find((l) => l.code === layout)!.cells
}

/** The layout the grid takes after a close leaves `count` cells. */
export function layoutForCount(count: number): LayoutCode {
  const byCount: Record<number, LayoutCode> = { 1: '1x1', 2: '1x2', 3: '3a', 4: '2x2', 5: '5a', 6: '6a', 7: '7a', 8: '8a', 9: '9a' }
  return byCount[Math.max(1, Math.min(9, count))]!
}

export type CapTier = 'desktop' | 'tablet' | 'phone' | 'short'

export function capTier(width: number, height: number): CapTier {
  if (width >= 1024) return 'desktop'
  if (height < 500) return 'short'
  return width >= 768 ? 'tablet' : 'phone'
}

const TIER_LAYOUTS: Record<Exclude<CapTier, 'desktop'>, readonly LayoutCode[]> = {
  tablet: ['1x1', '2x1', '1x2', '3a', '3b', '3c', '2x2'],
  phone: ['1x1', '2x1'],
  short: ['1x1'],
}

/** The largest layout a tier allows (none on desktop). */
export function tierMaxLayout(tier: CapTier): LayoutCode | null {
  return tier === 'desktop' ? null : tier === 'tablet' ? '2x2' : tier === 'phone' ? '2x1' : '1x1'
}

export function isLayoutAllowed(layout: LayoutCode, tier: CapTier): boolean {
  return tier === 'desktop' || TIER_LAYOUTS[tier].includes(layout)
}

/** Layouts grouped by cell count for the layout menu, only those the tier allows. */
export function layoutMenuGroups(tier: CapTier): { cells: number; layouts: (typeof LAYOUTS)[number][] }[] {
  const groups = new Map<number, (typeof LAYOUTS)[number][]>()
  for (const l of LAYOUTS) {
    if (!isLayoutAllowed(l.code, tier)) continue
    groups.set(l.cells, [...(groups.get(l.cells) ?? []), l])
  }
  return [...groups.entries()].map(([cells, layouts]) => ({ cells, layouts }))
}

export const TIMEFRAMES = [
  { tf: '1m', resolution: '1', base: '1m' },
  { tf: '2m', resolution: '2', base: '1m' },
  { tf: '3m', resolution: '3', base: '1m' },
  { tf: '5m', resolution: '5', base: '5m' },
  { tf: '10m', resolution: '10', base: '5m' },
  { tf: '15m', resolution: '15', base: '15m' },
  { tf: '30m', resolution: '30', base: '15m' },
  { tf: '45m', resolution: '45', base: '15m' },
  { tf: '1h', resolution: '60', base: '1h' },
  { tf: '2h', resolution: '120', base: '1h' },
  { tf: '3h', resolution: '180', base: '1h' },
  { tf: '4h', resolution: '240', base: '4h' },
  { tf: '1d', resolution: '1D', base: '1d' },
  { tf: '1w', resolution: '1W', base: '1d' },
  { tf: '1mo', resolution: '1M', base: '1d' },
] as const

export type Timeframe = (typeof TIMEFRAMES)[number]['tf']
export type BaseTimeframe = '1m' | '5m' | '15m' | '1h' | '4h' | '1d'

export function isTimeframe(v: unknown): v is Timeframe {
  return typeof v === 'string' && TIMEFRAMES.some((t) => t.tf === v)
}

export function resolutionOf(tf: string): string {
  return TIMEFRAMES.find((t) => t.tf === tf)?.resolution ?? '1'
}

export function baseTimeframeOf(tf: string): BaseTimeframe {
  return (TIMEFRAMES.find((t) => t.tf === tf)?.base ?? '1m') as BaseTimeframe
}

export function timeframeOfResolution(resolution: string): Timeframe | null {
  const r = resolution === 'D' ? '1D' : resolution === 'W' ? '1W' : resolution === 'M' ? '1M' : resolution
  return TIMEFRAMES.find((t) => t.resolution === r)?.tf ?? null
}

/** The kit resolutions in ascending order of length. */
export const KIT_RESOLUTIONS: readonly string[] = TIMEFRAMES.map((t) => t.resolution)

/** The served base timeframes by their kit resolution. */
export const BASE_BY_RESOLUTION: Readonly<Record<string, BaseTimeframe>> = { '1': '1m', '5': '5m', '15': '15m', '60': '1h', '240': '4h', '1D': '1d' }

/** The kit resolution of each served base timeframe. */
export const RESOLUTION_BY_BASE: Readonly<Record<string, string>> = Object.fromEntries(
  Object.entries(BASE_BY_RESOLUTION).map(([resolution, base]) => [base, resolution]),
)
