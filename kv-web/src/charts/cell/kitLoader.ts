// The charting kit is loaded on first use, once per page.
import type * as Kit from 'charting_library'

let loading: Promise<typeof Kit> | null = null

export function loadKit(): Promise<typeof Kit> {
  loading ??= import('charting_library')
  return loading
}
