// Instrument tabs: the row, the timeframes a tab may hold, and what a tab shows.

export const MAX_TABS = 10
export const TIMEFRAMES = ['1m', '2m', '3m', '5m', '10m', '15m', '30m', '45m', '1h', '2h', '3h', '4h', '1d', '1w', '1mo'] as const
export type Timeframe = (typeof TIMEFRAMES)[number]
export const DEFAULT_TAB_TF: Timeframe = '4h'

export interface TabRow {
  readonly id: string
  readonly symbol: string
  readonly tf: string
  readonly sort_order: number
  readonly workspace_state: unknown
  readonly created_at?: string
  readonly updated_at?: string
}

export function validTimeframe(tf: unknown): Timeframe {
  return (TIMEFRAMES as readonly string[]).includes(String(tf)) ? (tf as Timeframe) : DEFAULT_TAB_TF
}

/** The symbol a tab shows: its workspace's focused cell, else its own symbol. */
export function tabSymbol(tab: TabRow): string {
  const ws = tab.workspace_state as { slots?: unknown; focusedChartIndex?: unknown } | null
  if (ws && Array.isArray(ws.slots)) {
    const i = typeof ws.focusedChartIndex === 'number' ? ws.focusedChartIndex : 0
    const s = ws.slots[Math.max(0, Math.min(ws.slots.length - 1, i))]
    if (typeof s === 'string' && s.trim()) return s
  }
  return tab.symbol
}

/** The tab to activate after closing `closingId`: its left neighbour, else its right one. */
export function neighbourAfterClose(tabs: readonly TabRow[], closingId: string): string | null {
  const i = tabs.findIndex((t) => t.id === closingId)
  if (i < 0) return null
  return tabs[i - 1]?.id ?? tabs[i + 1]?.id ?? null
}
