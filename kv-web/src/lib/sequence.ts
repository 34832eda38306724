// Overlapping loads: each load takes a ticket, and an answer is applied only
// when no newer load started meanwhile (and the selection it was for is
// still the current one).

export interface RequestSequence {
  /** Starts a load; the ticket identifies it. */
  next(): number
  /** Whether the load of `ticket` is still the latest one. */
  isCurrent(ticket: number): boolean
  /** Makes every running load stale (selection changed, terminal unmounted). */
  invalidate(): void
}

export function createRequestSequence(): RequestSequence {
  let latest = 0
  return {
    next: () => ++latest,
    isCurrent: (ticket) => ticket === latest,
    invalidate: () => {
      latest++
    },
  }
}
