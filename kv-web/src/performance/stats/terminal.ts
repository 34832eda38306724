// The performance service over the terminal's backend client and accounts:
// the broker's get_my_performance procedure, called under the user's session
// (it answers only for the caller's own sub-accounts).
import { getBackend } from '../../platform/backend'
import type { Accounts } from '../../accounts/accounts'
import { usePerformance, type PerformanceQuery, type PerformanceRead, type UsePerformanceOptions } from './index'

export async function readPerformance(query: PerformanceQuery): Promise<PerformanceRead> {
  try {
    const { data, error } = await getBackend().rpc('get_my_performance', {
      p_sub_account_id: query.subAccountId,
      p_from: query.from,
      p_to: query.to,
      p_time_zone: query.timeZone,
    })
    if (error) return { ok: false, code: error.code ?? null, message: error.message ?? '' }
    return { ok: true, data }
  } catch (e) {
    return { ok: false, code: null, message: e instanceof Error ? e.message : String(e) }
  }
}

export function useTerminalPerformance(accounts: Accounts, options: UsePerformanceOptions = {}) {
  return usePerformance({ read: readPerformance, activeSubAccountId: () => accounts.activeSubAccountId.value }, options)
}
