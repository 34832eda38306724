// The account summary of the active sub-account as the trading area reads it
// (the accounts area loads it and merges the stream's account updates).
import { inject, type InjectionKey, type Ref } from 'vue'

export type AccountSummaryView = Readonly<Ref<Readonly<Record<string, unknown>> | null>>

export const AccountSummaryKey: InjectionKey<AccountSummaryView> = Symbol('tradingSummary')

export function injectAccountSummary(): AccountSummaryView {
  const s = inject(AccountSummaryKey)
  if (!s) throw new Error('account summary not provided')
  return s
}
