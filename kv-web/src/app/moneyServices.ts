// The money area's service factories, loaded with the first money screen
// (moneyArea.ts keeps only the holders, so none of this is in the entry page).
import { watch, type ShallowRef } from 'vue'
import { engineRequest } from '../platform/engine'
import { copyToClipboard } from '../platform/window'
import { useToasts } from '../session/toasts'
import { useLedger } from '../money/ledger'
import { useCheckout, type Checkout } from '../money/checkout'
import { useFunds } from '../money/funds'
import type { LazyService } from '../lib/lazy'
import type { Ledger } from '../money/ledger'
import type { MoneyAreaInputs } from './moneyArea'
import type { NavigationEffect } from '../session/navigation'
import { useProfile } from '../accounts/profile'
import type { OwnNames, ProfileCountries } from '../accounts/profile/key'
import { PROFILE_COUNTRIES } from '../accounts/profile/countries'
import { countryCodeFor } from '../accounts/profile/rules'
import { ledgerSource, profileSource } from './moneySources'

export interface MoneyDeps extends MoneyAreaInputs {
  ledger: LazyService<Ledger>
  checkout: LazyService<Checkout>
  avatar: ShallowRef<string | null>
  vip: ShallowRef<boolean>
  countries: ShallowRef<ProfileCountries>
  names: ShallowRef<OwnNames | null>
}

const toast = (input: Parameters<ReturnType<typeof useToasts>['push']>[0]) => useToasts().push(input)
const dash = (v: unknown) => (v == null || String(v).trim() === '' ? '—' : String(v).trim())

/** Master balance, sub-account balances, account summary and the Transactions tab. */
function reloadBalances(d: MoneyDeps) {
  return Promise.allSettled([d.accounts.refreshBalances(), d.accounts.loadSummary(), d.ledger.current?.loadTransactionsRows()])
}

export function createLedger(d: MoneyDeps) {
  return useLedger({
    master: () => d.accounts.master.value,
    subAccounts: () => d.accounts.subAccounts.value,
    activeSubAccountId: () => d.accounts.activeSubAccountId.value,
    pendingIntents: async () => (await d.checkout.load()).fetchIntents(),
    source: ledgerSource(d.backend),
  })
}

export function createCheckout(d: MoneyDeps) {
  const { accounts } = d
  const created = useCheckout({
    engine: engineRequest,
    toast,
    t: d.t,
    reloadBalances: () => reloadBalances(d),
    reloadLedger: async () => d.ledger.current?.reloadAll(),
    labelOf: (target) => {
      if (!target) return `master_account ${dash(accounts.master.value?.account_number)}`
      const sub = accounts.subAccounts.value.find((s) => s.id === target)
      return sub ? `sub_account ${dash(sub.login_number)}` : ''
    },
    renderQr: async (text) => (await import('../money/checkout/qr')).qrSvg(text),
    copyText: copyToClipboard,
  })
  // The Accounts rail button counts the open deposit.
  watch(created.pendingCount, (n) => d.badges.set('accounts', n), { immediate: true })
  return created
}

export function createFunds(d: MoneyDeps) {
  const { accounts } = d
  return useFunds({
    engine: engineRequest,
    accounts: () => ({
      master: accounts.master.value,
      subAccounts: accounts.subAccounts.value,
      activeSubAccountId: accounts.activeSubAccountId.value,
    }),
    balances: () => ({ master: accounts.masterBalance.value, subs: accounts.subBalances.value }),
    summary: () => accounts.summary.value,
    reloadAfterMove: () => reloadBalances(d).then(() => d.ledger.current?.reloadAll()),
    openCheckout: (amount, target, label) => void d.checkout.load().then((c) => c.open(amount, target, label)),
    hide: () => d.navigation.closeFunds(),
    toast,
    t: d.t,
  })
}

/** A money tab opened: the Transactions tab, the Transaction history, the pending transactions. */
export async function onMoneyTab(effect: NavigationEffect, d: MoneyDeps): Promise<void> {
  if (effect.type === 'bottomTabShown') return (await d.ledger.load()).loadTransactionsRows()
  if (effect.type === 'accountTabSelected' && effect.tab === 'transfer') return (await d.ledger.load()).openHistory()
  if (effect.type === 'pendingSelected') {
    const l = await d.ledger.load()
    l.resetPendingFilters(effect.kind)
    return l.loadPendingTxRows()
  }
  // The tab button: filters reset, what the provider paid meanwhile credited, then the open payments listed.
  const [l, c] = await Promise.all([d.ledger.load(), d.checkout.load()])
  l.resetPendingFilters('all')
  await c.reconcileAndRefresh()
  await l.loadPendingTxRows()
}

export function createProfile(d: MoneyDeps) {
  return useProfile({
    source: profileSource(d.backend),
    userId: d.userId,
    masterId: () => d.accounts.master.value?.id ?? null,
    onAvatar: (url) => void (d.avatar.value = url),
    onVip: (vip) => void (d.vip.value = vip),
    onNames: (names) => void (d.names.value = names),
    onCountry: (from, code) => void (d.countries.value = { ...d.countries.value, [from]: code }),
    t: d.t,
  })
}

/** The stored country as a listed code (names compared without case and accents). */
export function listedCountry(stored: string): string {
  return countryCodeFor(stored, PROFILE_COUNTRIES)
}
