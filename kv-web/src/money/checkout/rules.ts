// The crypto checkout's rules without state: derived values of the checkout
// and the record rebuilt from a pending intent after a restart.
import type { PendingIntent } from '../ledger/rules'

export type CheckoutStatus = 'new' | 'pending' | 'success' | 'expired' | 'canceled'

export interface CryptoNetwork {
  readonly blockchainCode: string
  readonly name: string
  readonly decimals?: number
}

export interface CryptoAsset {
  readonly assetCode: string
  readonly name: string
  readonly isStable?: boolean
  readonly displayDecimals?: number
  readonly networks?: readonly CryptoNetwork[]
}

export interface CheckoutRecord {
  readonly ok: boolean
  readonly intentId: string
  readonly invoiceId: string
  readonly paymentId: string
  readonly assetCode: string
  readonly assetName: string
  readonly blockchainCode: string
  readonly blockchainName: string
  readonly recipientAddress: string
  readonly cryptoAmountRaw: string
  readonly blockchainDecimals: number
  readonly displayDecimals: number
  readonly cryptoAmountFormatted: string
  readonly feeRaw: string | null
  readonly feeFormatted: string | null
  readonly orderAmount: number
  readonly orderCurrency: string
  readonly targetSubAccountId: string | null
  readonly status: string
  readonly expiresAt: string
}

export function stepOf(checkout: CheckoutRecord | null, status: CheckoutStatus): 1 | 2 | 3 {
  if (!checkout) return 1
  return status === 'success' ? 3 : 2
}

export const isActive = (checkout: CheckoutRecord | null, status: CheckoutStatus): boolean =>
  !!checkout && (status === 'new' || status === 'pending')

/** 545 → "9:05". */
export function countdownLabel(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds))
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`
}

/** Whole seconds to `expiresAt`, never below 0. */
export function secondsLeft(expiresAt: string | null | undefined, now: number): number {
  const end = expiresAt ? Date.parse(expiresAt) : NaN
  if (!Number.isFinite(end)) return 0
  return Math.max(0, Math.round((end - now) / 1000))
}

/** Catalogue key of the status chip's label. */
export function statusLabelKey(status: CheckoutStatus): string {
  switch (status) {
    case 'success':
      return 'money.checkoutStatus.success'
    case 'pending':
      return 'money.checkoutStatus.pending'
    case 'expired':
      return 'money.checkoutStatus.expired'
    case 'canceled':
      return 'money.checkoutStatus.canceled'
    default:
      return 'tr.toast.waitingPayment'
  }
}

/** The first stable asset (else the first) and its first network. */
export function preselect(assets: readonly CryptoAsset[]): { asset: string | null; network: string | null } {
  const asset = assets.find((a) => a.isStable === true) ?? assets[0]
  return { asset: asset?.assetCode ?? null, network: asset?.networks?.[0]?.blockchainCode ?? null }
}

/** The checkout record of an intent found at start; the address is fetched when the modal reopens. */
export function recordFromIntent(intent: PendingIntent): CheckoutRecord {
  const amount = typeof intent.amountUsd === 'number' && Number.isFinite(intent.amountUsd) ? intent.amountUsd : 0
  return {
    ok: true,
    intentId: intent.intentId,
    invoiceId: intent.invoiceId ?? '',
    paymentId: intent.paymentId ?? '',
    assetCode: intent.assetCode ?? '',
    assetName: (intent.assetCode ?? '').toUpperCase(),
    blockchainCode: intent.blockchainCode ?? '',
    blockchainName: intent.blockchainCode ?? '',
    recipientAddress: '',
    cryptoAmountRaw: '',
    blockchainDecimals: 0,
    displayDecimals: 0,
    cryptoAmountFormatted: intent.cryptoAmountFormatted ?? '',
    feeRaw: null,
    feeFormatted: null,
    orderAmount: amount,
    orderCurrency: 'USD',
    targetSubAccountId: intent.targetSubAccountId ?? null,
    status: 'new',
    expiresAt: intent.expiresAt ?? '',
  }
}
