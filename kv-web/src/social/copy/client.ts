// The engine's copy-trading and social endpoints as one client: every
// operation answers a value, refusals with the text the user reads.
import { copyErrorText, type CopyOperation } from '../../lib/copyErrors'
import { logBackgroundFailure, type Translate } from '../../lib/engineErrors'
import type { ServiceRequest } from '../../platform/engine'
import type { CopyParams, CopyRelationship, CopySettingsBody } from './rules'

export type Outcome<T = null> = { readonly ok: true; readonly data: T } | { readonly ok: false; readonly error: string }

const path = (id: string) => encodeURIComponent(id)

export function createCopyClient(engine: ServiceRequest, t: Translate) {
  async function send<T>(operation: CopyOperation | null, url: string, body: unknown, fallbackKey: string): Promise<Outcome<T>> {
    const r = await engine<T>(url, { method: 'POST', body })
    if (r.ok) return { ok: true, data: r.data }
    const error = operation ? copyErrorText(r.failure, operation, t) : copyErrorText(r.failure, 'settings', t)
    return { ok: false, error: error || t(fallbackKey) }
  }

  async function read<T>(label: string, url: string, query?: Record<string, string | number>): Promise<T | null> {
    const r = await engine<T>(url, { query })
    if (r.ok) return r.data
    logBackgroundFailure(label, r.failure)
    return null
  }

  return {
    follow: (userId: string) => send('follow', `/leaders/${path(userId)}/follow`, {}, 'tr.copyErr.fallback.follow'),
    unfollow: (userId: string) => send('unfollow', `/leaders/${path(userId)}/unfollow`, {}, 'tr.copyErr.fallback.unfollow'),
    /** A failing lookup counts as no relationship. */
    async lookupRelationship(providerSubId: string, followerSubId: string): Promise<CopyRelationship | null> {
      const data = await read<{ relationship?: CopyRelationship | null }>('lookupRelationship', '/copy/relationships/lookup', {
        provider_sub_account_id: providerSubId,
        follower_sub_account_id: followerSubId,
      })
      const rel = data?.relationship
      return rel && typeof rel === 'object' && typeof rel.id === 'string' ? rel : null
    },
    startCopy: (providerSubId: string, followerSubId: string, params: CopyParams) =>
      send<{ mode?: string; relationship?: CopyRelationship }>(
        'start', '/copy/relationships',
        { provider_sub_account_id: providerSubId, follower_sub_account_id: followerSubId, ...params },
        'tr.toast.failedStartCopy',
      ),
    async updateCopy(id: string, params: CopyParams): Promise<Outcome<unknown>> {
      const r = await engine(`/copy/relationships/${path(id)}`, { method: 'PATCH', body: params })
      return r.ok ? { ok: true, data: r.data } : { ok: false, error: copyErrorText(r.failure, 'update', t) }
    },
    pauseCopy: (id: string) => send('pause', `/copy/relationships/${path(id)}/pause`, {}, 'tr.copyErr.fallback.pause'),
    resumeCopy: (id: string) => send('resume', `/copy/relationships/${path(id)}/resume`, {}, 'tr.copyErr.fallback.resume'),
    stopCopy: (id: string, closeOpenPositions: boolean) =>
      send<{ failed_positions?: number }>('stop', `/copy/relationships/${path(id)}/stop`, { close_open_positions: closeOpenPositions }, 'tr.copyErr.fallback.stop'),
    saveCopySettings: (subId: string, body: CopySettingsBody) =>
      send('settings', `/sub-accounts/${path(subId)}/copy-settings`, body, 'tr.err.failedSaveCopySettings'),
    decideDisconnect: (relationshipId: string, decision: 'keep' | 'close') =>
      send(null, `/copy/relationships/${path(relationshipId)}/disconnect-decision`, { decision }, 'tr.copy.resolveFailed'),
    async disconnectProvider(subId: string): Promise<Outcome<{ affected?: number }>> {
      const r = await engine<{ affected?: number }>(`/sub-accounts/${path(subId)}/copy-disconnect`, { method: 'POST', body: {} })
      if (r.ok) return { ok: true, data: r.data ?? {} }
      const text = r.failure.type === 'http' ? r.failure.text : r.failure.type === 'network' ? r.failure.message : ''
      return { ok: false, error: `${t('tr.copy.disconnectFailed')}${text}` }
    },
    read,
  }
}

export type CopyClient = ReturnType<typeof createCopyClient>
