// Kept apart from the ticket's rules so that the position rows need not load them.
/** Lots written en-US with 0 to 4 decimals. */
export function lotsText(v: number): string {
  return new Intl.NumberFormat('en-US', { maximumFractionDigits: 4 }).format(v)
}
