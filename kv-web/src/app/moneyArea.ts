// The money area's services: the funds dialog, the ledger views and the crypto
// checkout, each created on first need from moneyServices.ts. The ledger
// views load when their tab opens; after start, a pending crypto deposit is
// taken up again. Only these holders are part of the entry page.
import { provide, shallowRef } from 'vue'
import type { BackendClient } from '../platform/backend'
import type { Translate } from '../lib/engineErrors'
import type { Navigation } from '../session/navigation'
import type { RailBadges } from '../session/frame/badges'
import type { Accounts } from '../accounts/accounts'
import { CheckoutKey, FundsKey, LedgerKey } from '../money/keys'
import { ProfileAvatarKey, ProfileCountryKey, ProfileKey, ProfileNamesKey, ProfileVipKey, type OwnNames, type ProfileCountries } from '../accounts/profile/key'
import { lazyService, type LazyServices } from './lazyService'
import type { MoneyDeps } from './moneyServices'

export interface MoneyAreaInputs {
  backend: BackendClient
  accounts: Accounts
  navigation: Navigation
  badges: RailBadges
  lazy: LazyServices
  userId: () => string | null
  t: Translate
}

export function provideMoney(inputs: MoneyAreaInputs) {
  const { accounts, navigation, lazy } = inputs
  const factories = () => import('./moneyServices')
  const avatar = shallowRef<string | null>(null)
  provide(ProfileAvatarKey, avatar)
  const vip = shallowRef(false)
  provide(ProfileVipKey, vip)
  const countries = shallowRef<ProfileCountries>({ profile: null, ranking: null })
  provide(ProfileCountryKey, countries)
  const names = shallowRef<OwnNames | null>(null)
  provide(ProfileNamesKey, names)
  const deps = (): MoneyDeps => ({ ...inputs, ledger, checkout, avatar, vip, countries, names })
  const ledger = lazy.provide(LedgerKey, lazyService(async () => {
    const { createLedger } = await factories()
    return () => createLedger(deps())
  }))
  const checkout = lazy.provide(CheckoutKey, lazyService(async () => {
    const { createCheckout } = await factories()
    return () => createCheckout(deps())
  }))
  const profile = lazy.provide(ProfileKey, lazyService(async () => {
    const { createProfile } = await factories()
    return () => createProfile(deps())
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
    profile,
    /** After the start: the header's picture, and the completion dialog when a name or the username is missing. */
    async checkProfile(firstSession: boolean): Promise<void> {
      if (!inputs.userId()) return
      const [p, { listedCountry }] = await Promise.all([profile.load(), factories()])
      void p.loadVip()
      await p.checkCompletion(listedCountry, firstSession)
    },
    /** After the start: the first pending crypto deposit, when the user has a master account. */
    async resumePendingDeposit(): Promise<void> {
      if (!accounts.master.value) return
      await (await checkout.load()).restore()
    },
  }
}
