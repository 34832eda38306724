// Requests about the master account as a whole (deactivation, deletion). The
// terminal only records them for the broker's staff; asking again while one is
// open answers that it was already received.
import { computed, inject, shallowRef, type InjectionKey } from 'vue'

export const MASTER_REQUEST_KINDS = ['deactivate', 'delete'] as const
export type MasterRequestKind = (typeof MASTER_REQUEST_KINDS)[number]

export type MasterRequestOutcome =
  | { readonly kind: MasterRequestKind; readonly status: 'received' | 'alreadyOpen' }
  | { readonly kind: MasterRequestKind; readonly status: 'failed'; readonly message: string }

/** The backend write of the service (table master_account_requests). */
export interface MasterRequestsSource {
  insert(row: { master_account_id: string; kind: MasterRequestKind }): PromiseLike<{ error: { code?: string | null; message?: string | null } | null }>
}

export interface UseMasterRequestsInputs {
  source: MasterRequestsSource
  masterId: () => string | null
}

// The database's unique-violation code: an open request of that kind already exists.
const UNIQUE_VIOLATION = '23505'

export function useMasterRequests(inputs: UseMasterRequestsInputs) {
  const busy = shallowRef<MasterRequestKind | null>(null)
  const outcome = shallowRef<MasterRequestOutcome | null>(null)

  async function send(kind: MasterRequestKind): Promise<MasterRequestOutcome | null> {
    if (busy.value) return null
    const master = inputs.masterId()
    if (!master) return (outcome.value = { kind, status: 'failed', message: '' })
    busy.value = kind
    try {
      const { error } = await inputs.source.insert({ master_account_id: master, kind })
      if (!error) outcome.value = { kind, status: 'received' }
      else if (error.code === UNIQUE_VIOLATION) outcome.value = { kind, status: 'alreadyOpen' }
      else {
        console.error('[settings] master account request failed', error)
        outcome.value = { kind, status: 'failed', message: error.message ?? '' }
      }
    } catch (e) {
      console.error('[settings] master account request failed', e)
      outcome.value = { kind, status: 'failed', message: e instanceof Error ? e.message : '' }
    } finally {
      busy.value = null
    }
    return outcome.value
  }

  return {
    busy: computed(() => busy.value),
    outcome: computed(() => outcome.value),
    send,
    clear: () => void (outcome.value = null),
  }
}

export type MasterRequests = ReturnType<typeof useMasterRequests>
export const MasterRequestsKey: InjectionKey<MasterRequests> = Symbol('masterRequests')

export function injectMasterRequests(): MasterRequests | null {
  return inject(MasterRequestsKey, null)
}
