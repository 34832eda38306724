// Conventions of backend calls: (data, error) results, their error text, and
// the date bounds of range filters.

export interface BackendError {
  readonly message?: string | null
}

/** The backend's own message, unchanged; `fallback` when it has none. */
export function backendErrorText(error: BackendError | null | undefined, fallback: string): string {
  const message = error?.message
  return typeof message === 'string' && message.trim() !== '' ? message : fallback
}

/** Background reads only log: the value they refresh is cleared by the caller. */
export function logBackendFailure(label: string, error: BackendError | null | undefined): void {
  console.error(label, error?.message ?? error)
}

const DAY = /^\d{4}-\d{2}-\d{2}$/

/** "2026-03-07" → "2026-03-07T00:00:00"; null for anything that is not a YYYY-MM-DD day. */
export function dayStart(day: string): string | null {
  return DAY.test(day) ? `${day}T00:00:00` : null
}

/** "2026-03-07" → "2026-03-07T23:59:59"; null for anything that is not a YYYY-MM-DD day. */
export function dayEnd(day: string): string | null {
  return DAY.test(day) ? `${day}T23:59:59` : null
}
