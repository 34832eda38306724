// Ranking of the quick instrument search: exact matches first, then prefixes
// of the symbol, the display symbol and the description's words, then
// substrings, then loose subsequences ("xau" finds XAUUSD, "gold" finds it by
// its description). Ties keep the catalogue's order.
import { displayDescriptionFrom, displaySymbolFrom, symbolKey, type InstrumentRow } from '../catalogue/rules'

export interface SearchHit {
  readonly row: InstrumentRow
  readonly score: number
}

function normal(text: string): string {
  return text.toLowerCase().replace(/[/_#]/g, '').trim()
}

/** Gaps between the matched letters of a subsequence, or -1 when `q` is not one. */
function subsequenceGaps(q: string, text: string): number {
  let gaps = 0
  let at = -1
  for (const ch of q) {
    const next = text.indexOf(ch, at + 1)
    if (next < 0) return -1
    if (at >= 0) gaps += next - at - 1
    at = next
  }
  return gaps
}

/** Lower is better; null when the row does not match. */
export function matchScore(query: string, row: InstrumentRow): number | null {
  const q = normal(query).replace(/\s+/g, ' ')
  if (!q) return null
  const symbol = normal(String(row.symbol ?? ''))
  const shown = normal(displaySymbolFrom(row.symbol, row.description))
  const description = displayDescriptionFrom(row.symbol, row.description).toLowerCase()
  const compact = q.replace(/\s/g, '')
  if (symbol === compact || shown === compact) return 0
  if (symbol.startsWith(compact)) return 10 + symbol.length - compact.length
  if (shown.startsWith(compact)) return 20 + shown.length - compact.length
  if (description.split(/[^a-z0-9&]+/).some((w) => w.startsWith(q))) return 30
  if (description.startsWith(q)) return 30
  if (symbol.includes(compact) || shown.includes(compact)) return 40
  if (description.includes(q)) return 50
  const gaps = subsequenceGaps(compact, symbol)
  if (gaps >= 0) return 60 + gaps
  const loose = subsequenceGaps(compact, description.replace(/\s/g, ''))
  if (loose >= 0 && compact.length >= 3) return 80 + Math.min(loose, 19)
  return null
}

/** The best `limit` visible instruments for the query, best first. */
export function rankInstruments(query: string, rows: readonly InstrumentRow[], limit = 30): SearchHit[] {
  const hits: Array<SearchHit & { index: number }> = []
  rows.forEach((row, index) => {
    if (row.is_visible === false || !row.symbol || row.id === null || row.id === undefined) return
    const score = matchScore(query, row)
    if (score !== null) hits.push({ row, score, index })
  })
  hits.sort((a, b) => a.score - b.score || a.index - b.index)
  return hits.slice(0, limit).map(({ row, score }) => ({ row, score }))
}

export interface HitGroup {
  readonly assetClass: string
  readonly hits: readonly SearchHit[]
}

/** Hits grouped by asset class, groups in the order of their best hit. */
export function groupByClass(hits: readonly SearchHit[]): HitGroup[] {
  const groups = new Map<string, SearchHit[]>()
  for (const h of hits) {
    const c = String(h.row.asset_class ?? '').toLowerCase()
    const list = groups.get(c) ?? []
    list.push(h)
    groups.set(c, list)
  }
  return [...groups].map(([assetClass, list]) => ({ assetClass, hits: list }))
}

export { symbolKey }
