// The backend reads and writes of the areas' services, over the page's one
// backend client. Each service declares the few operations it needs; these
// adapters are the only place that knows the table names and filters.
import type { BackendClient } from '../platform/backend'
import type { AccountsSource, MasterAccount, SubAccount } from '../accounts/accounts'
import type { ModulesSource } from '../settings/modules'
import type { PreferencesSource } from '../settings/preferences'
import type { MasterRequestsSource } from '../settings/masterRequests'

export function accountsSource(client: BackendClient): AccountsSource {
  return {
    // The service returns only the caller's row; exactly one is expected.
    readMaster: (columns) => client.from('master_accounts').select(columns).single<MasterAccount>(),
    readSubAccounts: (masterId, columns) =>
      client
        .from('sub_accounts')
        .select(columns)
        .eq('master_account_id', masterId)
        .neq('status', 'closed')
        .order('created_at', { ascending: true })
        .returns<SubAccount[]>(),
  }
}

export function modulesSource(client: BackendClient): ModulesSource {
  return { readModules: () => client.from('my_dozezevud_modules').select('module_key, is_visible') }
}

export function preferencesSource(client: BackendClient): PreferencesSource {
  return {
    readRow: (userId, columns) =>
      client.from('user_ui_preferences').select(columns.join(', ')).eq('user_id', userId).maybeSingle<Record<string, unknown>>(),
    upsertRow: (row) => client.from('user_ui_preferences').upsert(row, { onConflict: 'user_id' }),
  }
}

export function masterRequestsSource(client: BackendClient): MasterRequestsSource {
  return { insert: (row) => client.from('master_account_requests').insert(row) }
}
