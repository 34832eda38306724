// The money area's services: the funds dialog, the ledger views and the crypto
// checkout, each created on first need. The frame's funds request opens the
// dialog; after start, a pending crypto deposit is taken up again from a
// lazily loaded module, so none of this code is part of the entry page.
import { watch } from 'vue'
import type { BackendClient } from '../platform/backend'
import { engineRequest } from '../platform/engine'
import { copyToClipboard } from '../platform/window'
import type { Translate } from '../lib/engineErrors'
import { useToasts } from '../session/toasts'
import type { Navigation } from '../session/navigation'
import type { RailBadges } from '../session/frame/badges'
import type { Accounts } from '../accounts/accounts'
import { CheckoutKey, FundsKey, LedgerKey } from '../money/keys'
import type { LedgerEntry, PendingTx, ProviderRow } from '../money/ledger/rules'
import { lazyService, type LazyServices } from './lazyService'

export interface MoneyAreaInputs {
  backend: BackendClient
  accounts: Accounts
  navigation: Navigation
  badges: RailBadges
  lazy: LazyServices
  t: Translate
}

export function provideMoney(inputs: MoneyAreaInputs) {
  const { backend, accounts, navigation, lazy, t } = inputs
  const toast = (input: Parameters<ReturnType<typeof useToasts>['push']>[0]) => useToasts().push(input)
  const dash = (v: unknown) => (v == null || String(v).trim() === '' ? '—' : String(v).trim())

  const ledger = lazy.provide(LedgerKey, lazyService(async () => {
    const { useLedger, LEDGER_COLUMNS, LEDGER_TYPES, PENDING_TX_COLUMNS, PROVIDER_COLUMNS } = await import('../money/ledger')
    return () => useLedger({
      master: () => accounts.master.value,
      subAccounts: () => accounts.subAccounts.value,
      activeSubAccountId: () => accounts.activeSubAccountId.value,
      pendingIntents: async () => (await checkout.load()).fetchIntents(),
      source: {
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
      },
    })
  }))

  const reloadBalances = () =>
    Promise.allSettled([accounts.refreshBalances(), accounts.loadSummary(), ledger.current?.loadTransactionsRows()])

  const checkout = lazy.provide(CheckoutKey, lazyService(async () => {
    const { useCheckout } = await import('../money/checkout')
    return () => {
      const created = useCheckout({
        engine: engineRequest,
        toast,
        t,
        reloadBalances,
        reloadLedger: async () => ledger.current?.reloadAll(),
        labelOf: (target) => {
          if (!target) return `master_account ${dash(accounts.master.value?.account_number)}`.trim()
          const sub = accounts.subAccounts.value.find((s) => s.id === target)
          return sub ? `sub_account ${dash(sub.login_number)}` : ''
        },
        renderQr: async (text) => (await import('../money/checkout/qr')).qrSvg(text),
        copyText: copyToClipboard,
      })
      // The Accounts rail button counts the open deposit.
      watch(created.pendingCount, (n) => inputs.badges.set('accounts', n), { immediate: true })
      return created
    }
  }))

  const funds = lazy.provide(FundsKey, lazyService(async () => {
    const { useFunds } = await import('../money/funds')
    return () => useFunds({
      engine: engineRequest,
      accounts: () => ({
        master: accounts.master.value,
        subAccounts: accounts.subAccounts.value,
        activeSubAccountId: accounts.activeSubAccountId.value,
      }),
      balances: () => ({ master: accounts.masterBalance.value, subs: accounts.subBalances.value }),
      summary: () => accounts.summary.value,
      reloadAfterMove: () => reloadBalances().then(() => ledger.current?.reloadAll()),
      openCheckout: (amount, target, label) => void checkout.load().then((c) => c.open(amount, target, label)),
      hide: () => navigation.closeFunds(),
      toast,
      t,
    })
  }))

  // The ledger views follow the active sub-account once they exist, and load when their tab opens.
  accounts.onActiveChange(() => ledger.current?.loadTransactionsRows())
  navigation.onEffect((effect) => {
    if (effect.type === 'bottomTabShown' && effect.tab === 'transactions') void ledger.load().then((l) => l.loadTransactionsRows())
    else if (effect.type === 'accountTabSelected' && effect.tab === 'transfer') void ledger.load().then((l) => l.openHistory())
    else if (effect.type === 'accountTabSelected' && effect.tab === 'pending-tx') {
      void Promise.all([ledger.load(), checkout.load()]).then(async ([l, c]) => {
        l.resetPendingFilters('all')
        await c.reconcileAndRefresh()
        await l.loadPendingTxRows()
      })
    } else if (effect.type === 'pendingSelected') {
      void ledger.load().then((l) => {
        l.resetPendingFilters(effect.kind)
        return l.loadPendingTxRows()
      })
    }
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
