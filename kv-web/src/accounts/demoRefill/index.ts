// The demo refill: restores a demo sub-account to its initial balance. One
// refill at a time; the outcome is announced as a toast and the balances are
// reloaded after a success.
import { computed, inject, shallowRef, type InjectionKey } from 'vue'
import { formatMoney } from '../../lib/format'
import type { ServiceRequest } from '../../platform/engine'
import type { ToastInput } from '../../session/toasts'

export type Translate = (key: string, values?: Record<string, unknown>) => string

export interface UseDemoRefillInputs {
  engine: ServiceRequest
  toast: (toast: ToastInput) => unknown
  /** Reloads the sub-account balances (not awaited). */
  reloadBalances: () => unknown
  t: Translate
}

function field(json: unknown, name: string): unknown {
  return typeof json === 'object' && json !== null ? (json as Record<string, unknown>)[name] : undefined
}

export function useDemoRefill(inputs: UseDemoRefillInputs) {
  const inFlight = shallowRef<string | null>(null)

  async function refill(subAccountId: string): Promise<void> {
    if (inFlight.value) return
    inFlight.value = subAccountId
    const { t } = inputs
    try {
      const r = await inputs.engine<{ new_balance?: unknown }>(`/sub-accounts/${encodeURIComponent(subAccountId)}/demo-refill`, {
        method: 'POST',
        body: {},
      })
      if (r.ok) {
        void inputs.reloadBalances()
        const balance = r.data?.new_balance
        inputs.toast({
          category: 'system',
          kind: 'success',
          title: t('tr.toast.demoReset'),
          action: typeof balance === 'number' ? t('accounts.balanceRestoredTo', { amount: formatMoney(balance) }) : t('tr.msg.balanceRestored'),
        })
        return
      }
      const failure = r.failure
      if (failure.type !== 'http') {
        console.error('Demo refill error', failure)
        inputs.toast({ category: 'system', kind: 'error', title: t('tr.toast.refillFailed'), message: t('tr.toast.connectionError') })
        return
      }
      const json = failure.json ?? {}
      const error = field(json, 'error')
      if (failure.status === 429 || error === 'too_many_requests') {
        const retryAfter = Number(field(json, 'retryAfter'))
        inputs.toast({
          key: 'demo:refill:rate-limit',
          category: 'system',
          kind: 'error',
          tone: 'neutral',
          title: t('tr.toast.refillLimitReached'),
          action: Number.isFinite(retryAfter) ? t('tr.x.tryAgainIn', { min: Math.ceil(retryAfter / 60) }) : t('tr.x.tryAgainLater'),
        })
        return
      }
      inputs.toast({
        category: 'system',
        kind: 'error',
        title: t('tr.toast.refillFailed'),
        message: typeof error === 'string' && error ? error : t('tr.err.requestFailed'),
      })
    } finally {
      inFlight.value = null
    }
  }

  return { inFlight: computed(() => inFlight.value), refill }
}

export type DemoRefill = ReturnType<typeof useDemoRefill>
export const DemoRefillKey: InjectionKey<DemoRefill> = Symbol('demoRefill')

export function injectDemoRefill(): DemoRefill {
  const refill = inject(DemoRefillKey)
  if (!refill) throw new Error('demo refill not provided')
  return refill
}
