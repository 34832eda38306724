// The backend reads of the money area's ledger views, loaded with the views:
// the only place that knows their tables, columns and filters.
import type { BackendClient } from '../platform/backend'
import type { LedgerSource } from '../money/ledger'
import { LEDGER_COLUMNS, LEDGER_TYPES, PENDING_TX_COLUMNS, PROVIDER_COLUMNS, type LedgerEntry, type PendingTx, type ProviderRow } from '../money/ledger/rules'

export function ledgerSource(backend: BackendClient): LedgerSource {
  return {
    readRecent: (master) =>
      backend.from('account_ledger').select(LEDGER_COLUMNS).eq('master_account_id', master).in('type', [...LEDGER_TYPES])
        .order('created_at', { ascending: false }).limit(400).returns<LedgerEntry[]>(),
    readHistory: (master, q) => {
      let query = backend.from('account_ledger').select(LEDGER_COLUMNS).eq('master_account_id', master).in('type', [...LEDGER_TYPES])
      const ids = q.subIds.map((id) => `"${id.replace(/"/g, '')}"`).join(',')
      if (q.master && q.subIds.length) query = query.or(`sub_account_id.is.null,sub_account_id.in.(${ids})`)
      else if (q.master) query = query.is('sub_account_id', null)
      else query = query.in('sub_account_id', [...q.subIds])
      if (q.from) query = query.gte('created_at', q.from)
      if (q.to) query = query.lte('created_at', q.to)
      return query.order('created_at', { ascending: false }).limit(500).returns<LedgerEntry[]>()
    },
    readProviders: (ids) => backend.from('transactions').select(PROVIDER_COLUMNS).in('id', [...ids]).returns<ProviderRow[]>(),
    readPending: (master) =>
      backend.from('transactions').select(PENDING_TX_COLUMNS).eq('master_account_id', master).eq('status', 'pending')
        .order('created_at', { ascending: false }).limit(500).returns<PendingTx[]>(),
    readClosedPositions: (subs, from, to) => {
      let q = backend.from('positions').select('pnl_closed, commission_accrued, swap_accrued').eq('status', 'closed')
        .in('sub_account_id', [...subs]).not('closed_at', 'is', null)
      if (from) q = q.gte('closed_at', from)
      if (to) q = q.lte('closed_at', to)
      return q.limit(2000).returns<{ pnl_closed?: unknown; commission_accrued?: unknown; swap_accrued?: unknown }[]>()
    },
  }
}
