// The money area's services: the funds dialog, the ledger views and the crypto
// checkout, each created on first need from moneyServices.ts. The ledger
// views load when their tab opens; after start, a pending crypto deposit is
// taken up again. Only these holders are part of the entry page.
import type { BackendClient } from '../platform/backend'
import type { Translate } from '../lib/engineErrors'
import type { Navigation } from '../session/navigation'
import type { RailBadges } from '../session/frame/badges'
import type { Accounts } from '../accounts/accounts'
import { CheckoutKey, FundsKey, LedgerKey } from '../money/keys'
import { lazyService, type LazyServices } from './lazyService'
import type { MoneyDeps } from './moneyServices'

export interface MoneyAreaInputs {
  backend: BackendClient
  accounts: Accounts
  navigation: Navigation
  badges: RailBadges
  lazy: LazyServices
  t: Translate
}

export function provideMoney(inputs: MoneyAreaInputs) {
  const { accounts, navigation, lazy } = inputs
  const factories = () => import('./moneyServices')
  const deps = (): MoneyDeps => ({ ...inputs, ledger, checkout })
  const ledger = lazy.provide(LedgerKey, lazyService(async () => {
    const { createLedger } = await factories()
    return () => createLedger(deps())
  }))
  const checkout = lazy.provide(CheckoutKey, lazyService(async () => {
    const { createCheckout } = await factories()
    return () => createCheckout(deps())
  }))
  const funds = lazy.provide(FundsKey, lazyService(async () => {
    const { createFunds } = await factories()
    return () => createFunds(deps())
  }))

  accounts.onActiveChange(() => ledger.current?.loadTransactionsRows())
  // The money tabs load when they open; the code that loads them arrives with the first one.
  navigation.onEffect((effect) => {
    const money = (effect.type === 'bottomTabShown' && effect.tab === 'transactions') || effect.type === 'pendingSelected' ||
      (effect.type === 'accountTabSelected' && (effect.tab === 'transfer' || effect.tab === 'pending-tx'))
    if (money) void factories().then((m) => m.onMoneyTab(effect, deps()))
  })

  return {
    funds,
    ledger,
    checkout,
    /** After the start: the first pending crypto deposit, when the user has a master account. */
    async resumePendingDeposit(): Promise<void> {
      if (!accounts.master.value) return
      await (await checkout.load()).restore()
    },
  }
}
