// The backend operations of the ledger views and of the profile, loaded with
// them: the only place that knows their tables, buckets, columns and filters.
import type { BackendClient } from '../platform/backend'
import type { LedgerSource } from '../money/ledger'
import { KYC_COLUMNS, PROFILE_COLUMNS, type KycDocument, type ProfileRow, type ProfileSource } from '../accounts/profile'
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

/** The profile row, the username check, the two buckets and the identity documents. */
export function profileSource(backend: BackendClient): ProfileSource {
  return {
    readProfile: (userId) => backend.from('user_public_profiles').select(PROFILE_COLUMNS).eq('user_id', userId).single<ProfileRow>(),
    updateProfile: (userId, patch) => backend.from('user_public_profiles').update(patch).eq('user_id', userId),
    readOwnRanking: (userId, periodStart) =>
      backend.from('leaderboard_weekly').select('is_vip, country_code').eq('user_id', userId).eq('period_start', periodStart).maybeSingle(),
    usernameAvailable: (name) => backend.rpc('is_username_available', { p_username: name }) as unknown as PromiseLike<{ data: boolean | null; error: null }>,
    upload: (bucket, path, file) => backend.storage.from(bucket).upload(path, file, { upsert: true, contentType: file.type || undefined }),
    publicUrl: (bucket, path) => backend.storage.from(bucket).getPublicUrl(path).data.publicUrl,
    signedUrl: (bucket, path, seconds) => backend.storage.from(bucket).createSignedUrl(path, seconds),
    readDocuments: (masterId) =>
      backend.from('kyc_documents').select(KYC_COLUMNS).eq('master_account_id', masterId).order('created_at', { ascending: true }).returns<KycDocument[]>(),
    insertDocument: (row) => backend.from('kyc_documents').insert(row),
    updateDocument: (id, patch) => backend.from('kyc_documents').update(patch).eq('id', id),
  }
}
