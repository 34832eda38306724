// The crypto deposit checkout: one checkout per terminal, from the asset
// choice to the engine's address, the QR code, the countdown and the status
// polling that keeps running while the modal is minimised. After a restart the
// first pending intent is taken up again without opening the modal.
import { computed, onScopeDispose, shallowRef } from 'vue'
import { randomUuid } from '../../lib/ids'
import { paymentErrorText } from '../../lib/engineErrors'
import { formatMoney } from '../../lib/format'
import type { ServiceRequest } from '../../platform/engine'
import type { ToastInput } from '../../session/toasts'
import type { PendingIntent } from '../ledger/rules'
import {
  countdownLabel, isActive, preselect, recordFromIntent, secondsLeft, stepOf,
  type CheckoutRecord, type CheckoutStatus, type CryptoAsset,
} from './rules'

export * from './rules'

export type Translate = (key: string, values?: Record<string, unknown>) => string

export interface UseCheckoutInputs {
  engine: ServiceRequest
  toast: (toast: ToastInput) => unknown
  t: Translate
  /** Master balance, sub-account balances, account summary and transaction rows. */
  reloadBalances: () => Promise<unknown>
  /** The ledger views (transactions, pending, history) after a confirmed deposit. */
  reloadLedger: () => Promise<unknown>
  /** `sub_account {login}` or `master_account {number}` of a restored intent's target. */
  labelOf: (target: string | null) => string
  /** SVG markup of a QR code of the text (the encoder loads on first use). */
  renderQr: (text: string) => Promise<string>
  copyText: (text: string) => Promise<unknown>
}

export interface UseCheckoutOptions {
  now?: () => number
  newKey?: () => string
  pollMs?: number
}

function field<T>(json: unknown, name: string): T | undefined {
  return typeof json === 'object' && json !== null ? ((json as Record<string, unknown>)[name] as T) : undefined
}

export function useCheckout(inputs: UseCheckoutInputs, options: UseCheckoutOptions = {}) {
  const now = options.now ?? Date.now
  const newKey = options.newKey ?? randomUuid
  const pollMs = options.pollMs ?? 5000
  const { t } = inputs

  const modalOpen = shallowRef(false)
  const amount = shallowRef(0)
  const target = shallowRef<string | null>(null)
  const label = shallowRef('')
  const assets = shallowRef<readonly CryptoAsset[]>([])
  const assetsLoading = shallowRef(false)
  const creating = shallowRef(false)
  const asset = shallowRef<string | null>(null)
  const network = shallowRef<string | null>(null)
  const error = shallowRef('')
  const checkout = shallowRef<CheckoutRecord | null>(null)
  const status = shallowRef<CheckoutStatus>('new')
  const seconds = shallowRef(0)
  const qr = shallowRef('')
  const copied = shallowRef<'' | 'amount' | 'address'>('')
  let key = ''
  let pollTimer: ReturnType<typeof setInterval> | null = null
  let countdownTimer: ReturnType<typeof setInterval> | null = null
  let copiedTimer: ReturnType<typeof setTimeout> | null = null
  // Each checkout has its own generation, so answers of a dropped one are ignored.
  let generation = 0

  function stopTimers(): void {
    if (pollTimer) clearInterval(pollTimer)
    if (countdownTimer) clearInterval(countdownTimer)
    pollTimer = countdownTimer = null
  }
  onScopeDispose(() => {
    stopTimers()
    if (copiedTimer) clearTimeout(copiedTimer)
  })

  function drop(): void {
    generation++
    checkout.value = null
    qr.value = ''
    error.value = ''
    copied.value = ''
    status.value = 'new'
    key = ''
  }

  function reset(): void {
    stopTimers()
    if (copiedTimer) clearTimeout(copiedTimer)
    copiedTimer = null
    modalOpen.value = false
    drop()
  }

  function tick(): void {
    seconds.value = secondsLeft(checkout.value?.expiresAt, now())
    if (seconds.value > 0) return
    if (countdownTimer) clearInterval(countdownTimer)
    countdownTimer = null
    if (status.value === 'success') return
    status.value = 'expired'
    if (!modalOpen.value) reset()
  }

  function startTimers(paymentId: string): void {
    stopTimers()
    const gen = generation
    tick()
    if (checkout.value && status.value !== 'success' && seconds.value > 0) countdownTimer = setInterval(tick, 1000)
    if (gen !== generation || !checkout.value) return
    // Every 5 s without waiting for earlier answers; a late payment still credits, so it runs after expiry.
    pollTimer = setInterval(() => void poll(paymentId, gen), pollMs)
  }

  async function poll(paymentId: string, gen: number): Promise<void> {
    const r = await inputs.engine(`/payments/atlos/checkout/${encodeURIComponent(paymentId)}/status`)
    if (gen !== generation || !r.ok) return
    const s = field<string>(r.data, 'status')
    if (s === 'success') {
      if (status.value === 'success') return
      status.value = 'success'
      await confirm(paymentId)
    } else if (s === 'pending') {
      if (status.value !== 'success') status.value = 'pending'
    } else if (s === 'canceled') {
      status.value = 'canceled'
      stopTimers()
    }
  }

  async function reconcileNow(): Promise<number> {
    try {
      const r = await inputs.engine('/payments/atlos/reconcile-now', { method: 'POST' })
      const n = r.ok ? Number(field(r.data, 'reapplied') ?? 0) : 0
      return Number.isFinite(n) ? n : 0
    } catch {
      return 0
    }
  }

  async function confirm(paymentId: string): Promise<void> {
    stopTimers()
    const text = label.value
    const sum = amount.value
    await reconcileNow()
    await Promise.allSettled([inputs.reloadBalances(), inputs.reloadLedger()])
    inputs.toast({
      key: `funds:crypto:${paymentId}`,
      category: 'funds',
      kind: 'success',
      tone: 'neutral',
      title: t('tr.toast.cryptoDepositConfirmed'),
      symbol: text,
      action: t('money.amountAction', { amount: formatMoney(sum), currency: 'USD' }),
    })
    if (!modalOpen.value) reset()
  }

  async function fetchAssets(): Promise<readonly CryptoAsset[]> {
    const r = await inputs.engine<{ assets?: CryptoAsset[] }>('/payments/atlos/assets')
    if (!r.ok) throw new Error(paymentErrorText(r.failure, t('tr.toast.couldNotLoadCrypto')))
    const list = r.data?.assets
    return Object.freeze(Array.isArray(list) ? list : [])
  }

  async function loadAssets(): Promise<void> {
    assetsLoading.value = true
    error.value = ''
    try {
      assets.value = await fetchAssets()
      const pick = preselect(assets.value)
      asset.value = pick.asset
      network.value = pick.network
    } catch (e) {
      error.value = (e instanceof Error && e.message) || t('tr.toast.couldNotLoadCrypto')
    } finally {
      assetsLoading.value = false
    }
  }

  function open(sum: number, to: string | null, text: string): void {
    stopTimers()
    amount.value = sum
    target.value = to
    label.value = text
    drop()
    asset.value = network.value = null
    modalOpen.value = true
    void loadAssets()
  }

  function selectAsset(code: string): void {
    asset.value = code
    network.value = assets.value.find((a) => a.assetCode === code)?.networks?.[0]?.blockchainCode ?? null
  }

  const canGenerate = computed(() => !!asset.value && !!network.value && amount.value > 0 && !creating.value)

  async function generate(): Promise<void> {
    if (!canGenerate.value) return
    creating.value = true
    error.value = ''
    key ||= newKey()
    const gen = generation
    try {
      const r = await inputs.engine<CheckoutRecord>('/payments/atlos/checkout', {
        method: 'POST',
        idempotencyKey: key,
        body: { target_sub_account_id: target.value, amount: amount.value, currency: 'USD', asset_code: asset.value, blockchain_code: network.value },
      })
      if (gen !== generation) return
      if (!r.ok || !r.data) {
        error.value = r.ok ? t('tr.toast.couldNotCreateCrypto') : paymentErrorText(r.failure, t('tr.toast.couldNotCreateCrypto'))
        return
      }
      const record = Object.freeze({ ...r.data })
      checkout.value = record
      status.value = (record.status as CheckoutStatus) || 'new'
      startTimers(record.paymentId)
      void drawQr(record.recipientAddress, gen)
    } finally {
      creating.value = false
    }
  }

  async function drawQr(address: string, gen: number): Promise<void> {
    if (!address) return
    try {
      const markup = await inputs.renderQr(address)
      if (gen === generation) qr.value = markup
    } catch (e) {
      console.error('QR code failed', e)
    }
  }

  function changeAsset(): void {
    stopTimers()
    drop()
  }

  async function copy(what: 'amount' | 'address'): Promise<void> {
    const c = checkout.value
    if (!c) return
    try {
      await inputs.copyText(what === 'amount' ? c.cryptoAmountFormatted : c.recipientAddress)
    } catch {
      return
    }
    copied.value = what
    if (copiedTimer) clearTimeout(copiedTimer)
    copiedTimer = setTimeout(() => {
      copied.value = ''
      copiedTimer = null
    }, 1500)
  }

  const active = computed(() => isActive(checkout.value, status.value))

  /** Close button, backdrop and Minimize: an active checkout only hides. */
  function close(): void {
    if (active.value) modalOpen.value = false
    else reset()
  }

  async function cancel(): Promise<void> {
    const id = checkout.value?.intentId
    if (id) {
      try {
        await inputs.engine(`/payments/atlos/checkout/${encodeURIComponent(id)}/cancel`, { method: 'POST' })
      } catch {
        // The intent expires on its own; the user asked to stop, so the modal goes anyway.
      }
    }
    reset()
  }

  async function reopen(): Promise<void> {
    const c = checkout.value
    if (!c) return
    modalOpen.value = true
    if (c.recipientAddress) return
    const gen = generation
    try {
      const [st, list] = await Promise.all([
        inputs.engine(`/payments/atlos/checkout/${encodeURIComponent(c.paymentId)}/status`),
        assets.value.length ? Promise.resolve(assets.value) : fetchAssets(),
      ])
      if (gen !== generation) return
      assets.value = list
      if (!st.ok) throw new Error('status')
      const address = field<string>(st.data, 'recipientAddress')
      if (!address) throw new Error('no address')
      const a = list.find((x) => x.assetCode.toLowerCase() === c.assetCode.toLowerCase())
      const n = a?.networks?.find((x) => x.blockchainCode.toLowerCase() === c.blockchainCode.toLowerCase())
      checkout.value = Object.freeze({
        ...c,
        recipientAddress: address,
        blockchainName: n?.name || c.blockchainCode,
        blockchainDecimals: n?.decimals ?? c.blockchainDecimals,
        displayDecimals: a?.displayDecimals ?? c.displayDecimals,
        assetName: a?.name || c.assetCode.toUpperCase(),
      })
      await drawQr(address, gen)
    } catch {
      if (gen === generation) error.value = t('tr.err.depositAddress')
    }
  }

  async function fetchIntents(): Promise<PendingIntent[]> {
    const r = await inputs.engine<{ intents?: PendingIntent[] }>('/payments/atlos/pending-intents')
    if (!r.ok) throw new Error(paymentErrorText(r.failure, 'Could not load pending deposits.'))
    return Array.isArray(r.data?.intents) ? r.data.intents : []
  }

  /** At start: the first pending intent becomes the checkout, the modal left hidden. */
  async function restore(): Promise<void> {
    if (checkout.value) return
    try {
      let intents = await fetchIntents()
      if (!intents.length) return
      if ((await reconcileNow()) > 0) {
        await inputs.reloadBalances().catch(() => undefined)
        intents = await fetchIntents()
      }
      const first = intents[0]
      if (!first?.paymentId || checkout.value) return
      generation++
      amount.value = typeof first.amountUsd === 'number' ? first.amountUsd : 0
      target.value = first.targetSubAccountId ?? null
      label.value = inputs.labelOf(target.value)
      status.value = 'new'
      checkout.value = Object.freeze(recordFromIntent(first))
      startTimers(first.paymentId)
    } catch {
      // Nothing shown: the pending view still lists the intent.
    }
  }

  /** Before the pending view loads: credit what the provider paid meanwhile. */
  async function reconcileAndRefresh(): Promise<void> {
    if ((await reconcileNow()) > 0) await inputs.reloadBalances().catch(() => undefined)
  }

  return {
    modalOpen: computed(() => modalOpen.value),
    amount: computed(() => amount.value),
    target: computed(() => target.value),
    label: computed(() => label.value),
    assets: computed(() => assets.value),
    assetsLoading: computed(() => assetsLoading.value),
    creating: computed(() => creating.value),
    asset: computed(() => asset.value),
    network: computed(() => network.value),
    networks: computed(() => assets.value.find((a) => a.assetCode === asset.value)?.networks ?? []),
    error: computed(() => error.value),
    checkout: computed(() => checkout.value),
    status: computed(() => status.value),
    secondsLeft: computed(() => seconds.value),
    countdown: computed(() => countdownLabel(seconds.value)),
    qr: computed(() => qr.value),
    copied: computed(() => copied.value),
    step: computed(() => stepOf(checkout.value, status.value)),
    active,
    pendingCount: computed(() => (active.value ? 1 : 0)),
    canGenerate,
    open,
    loadAssets,
    selectAsset,
    selectNetwork: (code: string) => void (network.value = code),
    generate,
    changeAsset,
    copy,
    close,
    reset,
    cancel,
    reopen,
    restore,
    fetchIntents,
    reconcileAndRefresh,
  }
}

export type Checkout = ReturnType<typeof useCheckout>
