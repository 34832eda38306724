// The account summary of the active sub-account as the trading area reads it
// (the accounts area loads it and merges the stream's account updates).
import { computed, inject, type InjectionKey, type Ref } from 'vue'

export type AccountSummaryView = Readonly<Ref<Readonly<Record<string, unknown>> | null>>

export const AccountSummaryKey: InjectionKey<AccountSummaryView> = Symbol('tradingSummary')

export function injectAccountSummary(): AccountSummaryView {
  const s = inject(AccountSummaryKey)
  if (!s) throw new Error('account summary not provided')
  return s
}

/** Whether the summary shown was kept after a failed reload, and when it was last current. */
export type SummaryFreshness = Readonly<Ref<{ readonly stale: boolean; readonly at: number | null }>>

export const SummaryFreshnessKey: InjectionKey<SummaryFreshness> = Symbol('tradingSummaryFreshness')

const ALWAYS_FRESH: SummaryFreshness = computed(() => ({ stale: false, at: null }))

export function injectSummaryFreshness(): SummaryFreshness {
  return inject(SummaryFreshnessKey, ALWAYS_FRESH)
}
