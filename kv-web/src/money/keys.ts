// The money area's services are created on first need; these keys (and only
// types) are what the frame and the start code import, so the services' code
// stays out of the entry page.
import { inject, type InjectionKey } from 'vue'
import type { LazyService } from '../lib/lazy'
import type { Funds } from './funds'
import type { Ledger } from './ledger'
import type { Checkout } from './checkout'

export const FundsKey: InjectionKey<LazyService<Funds>> = Symbol('funds')
export const LedgerKey: InjectionKey<LazyService<Ledger>> = Symbol('ledger')
export const CheckoutKey: InjectionKey<LazyService<Checkout>> = Symbol('checkout')

function take<T>(key: InjectionKey<LazyService<T>>, name: string): T {
  const holder = inject(key, null)
  if (!holder) throw new Error(`${name} not provided`)
  return holder.get()
}

export const injectFunds = (): Funds => take(FundsKey, 'funds')
export const injectLedger = (): Ledger => take(LedgerKey, 'ledger')
export const injectCheckout = (): Checkout => take(CheckoutKey, 'checkout')

/** The checkout holder itself, for pieces drawn before it is created (pending dot and card). */
export function injectCheckoutHolder(): LazyService<Checkout> | null {
  return inject(CheckoutKey, null)
}
