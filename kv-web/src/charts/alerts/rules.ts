// Price alerts: direction at creation, price reading of the dialogs, the
// grouping by day of the panel, and the lines each chart draws.

export interface AlertRow {
  readonly id: string
  readonly instrument_id: string | number | null
  readonly symbol: string | null
  readonly direction: string | null
  readonly price: number | string | null
  readonly created_at?: string | null
  readonly triggered_at?: string | null
}

export interface AlertItem {
  readonly id: string
  readonly symbol: string
  readonly type: 'Above' | 'Below'
  readonly price: string
  readonly time: string
}

export interface AlertGroup {
  readonly date: string
  readonly alerts: readonly AlertItem[]
}

const MONTHS = ['JANUARY', 'FEBRUARY', 'MARCH', 'APRIL', 'MAY', 'JUNE', 'JULY', 'AUGUST', 'SEPTEMBER', 'OCTOBER', 'NOVEMBER', 'DECEMBER']

export function directionFor(price: number, bid: number | null): 'above' | 'below' {
  return bid === null || !Number.isFinite(bid) || price >= bid ? 'above' : 'below'
}

export type PriceReading = { ok: true; price: number } | { ok: false; key: 'tr.alert.priceRequired' | 'tr.alert.pricePositive' | 'tr.alert.priceInvalid' }

/** A typed price: trimmed, a decimal comma read as a point, then checked. */
export function readPrice(text: string): PriceReading {
  const t = text.trim().replace(',', '.')
  if (t === '') return { ok: false, key: 'tr.alert.priceRequired' }
  const n = Number(t)
  if (!Number.isFinite(n)) return { ok: false, key: 'tr.alert.priceInvalid' }
  if (n <= 0) return { ok: false, key: 'tr.alert.pricePositive' }
  return { ok: true, price: n }
}

/** Groups rows by the local day of `field`, in the order of the rows. */
export function groupByDay(rows: readonly AlertRow[], field: 'created_at' | 'triggered_at', formatPrice: (instrumentId: string, price: number | string | null) => string): AlertGroup[] {
  const groups: { date: string; alerts: AlertItem[] }[] = []
  for (const r of rows) {
    const when = new Date(r[field] ?? '')
    const valid = !Number.isNaN(when.getTime())
    const date = valid ? `${when.getDate()} ${MONTHS[when.getMonth()]}` : '—'
    const pad = (n: number) => String(n).padStart(2, '0')
    const item: AlertItem = {
      id: r.id,
      symbol: r.symbol ?? '',
      type: r.direction === 'above' ? 'Above' : 'Below',
      price: formatPrice(String(r.instrument_id ?? ''), r.price),
      time: valid ? `${pad(when.getHours())}:${pad(when.getMinutes())}:${pad(when.getSeconds())}` : '',
    }
    const last = groups[groups.length - 1]
    if (last && last.date === date) last.alerts.push(item)
    else groups.push({ date, alerts: [item] })
  }
  return groups
}

export function withoutAlert(groups: readonly AlertGroup[], id: string): AlertGroup[] {
  return groups.map((g) => ({ ...g, alerts: g.alerts.filter((a) => a.id !== id) })).filter((g) => g.alerts.length > 0)
}

