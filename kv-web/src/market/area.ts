// The market area of one terminal: the catalogue, the quote store, previous
// closes, the engine stream, the current symbol, watchlists and instrument
// tabs, created together and provided to the frame. The root component calls
// useMarketArea once and runs its start steps in its start sequence.
import { computed, provide, watch } from 'vue'
import type { BackendClient } from '../platform/backend'
import type { ServiceRequest } from '../platform/engine'
import type { ToastInput } from '../session/toasts'
import { CatalogueKey, catalogueRows, useCatalogue } from './catalogue'
import { catalogueBackend } from './catalogue/backend'
import { InstrumentFocusKey, useInstrumentFocus } from './focus'
import { PreviousClosesKey, usePreviousCloses } from './previousCloses'
import { QuotesSnapshotKey, useQuotesSnapshot } from './quotesSnapshot'
import { QuoteStoreKey, useQuoteStore, type UseQuoteStoreOptions } from './quotes'
import { MarketStreamKey, useMarketStream, type StreamAuth } from './stream'
import { InstrumentTabsKey, useInstrumentTabs } from './tabs'
import { tabsBackend } from './tabs/backend'
import { useMarketDialogs, MarketDialogsKey } from './dialogs'
import { WatchlistsKey, useWatchlists } from './watchlists'
import { watchlistBackend } from './watchlists/backend'

export interface UseMarketAreaInputs {
  backend: BackendClient
  engine: ServiceRequest
  engineUrl: string
  auth: StreamAuth
  userId: () => string | null
  activeSubAccountId: () => string | null
  fallbackOrder: () => readonly string[] | null
  saveFallbackOrder: (order: readonly string[]) => void
  toast: (toast: ToastInput) => void
  t: (key: string) => string
  quoteOptions?: UseQuoteStoreOptions
}

export function useMarketArea(inputs: UseMarketAreaInputs) {
  const catalogue = useCatalogue({ source: catalogueBackend(inputs.backend) })
  const quotes = useQuoteStore(inputs.quoteOptions)
  const previousCloses = usePreviousCloses({ engine: inputs.engine })
  const focus = useInstrumentFocus()
  const stream = useMarketStream({
    engineUrl: inputs.engineUrl,
    auth: inputs.auth,
    activeSubAccountId: inputs.activeSubAccountId,
    quotes,
  })
  const watchlists = useWatchlists({
    backend: watchlistBackend(inputs.backend),
    userId: inputs.userId,
    activeSubAccountId: inputs.activeSubAccountId,
    fallbackOrder: inputs.fallbackOrder,
    saveFallbackOrder: inputs.saveFallbackOrder,
    notify: (n) =>
      inputs.toast({
        kind: n.kind,
        title: inputs.t(n.titleKey),
        symbol: n.symbol ?? '',
        message: n.message ?? (n.messageKey ? inputs.t(n.messageKey) : ''),
        key: n.key,
      }),
  })
  const tabs = useInstrumentTabs({ backend: tabsBackend(inputs.backend), userId: inputs.userId, focus })
  const dialogs = useMarketDialogs()
  const snapshot = useQuotesSnapshot({ engine: inputs.engine })

  // Once in idle time after the catalogue has loaded, the picker's prices are fetched ahead.
  watch(catalogue.loaded, (ready) => {
    if (!ready) return
    const run = () => void snapshot.refresh(catalogueRows().map((r) => String(r.symbol ?? '')))
    if (typeof requestIdleCallback === 'function') requestIdleCallback(run, { timeout: 4000 })
    else setTimeout(run, 1500)
  })

  // What the stream subscribes from this area: the active list, the tabs and the current symbol.
  stream.addSymbolSource(() => watchlists.watchlistDisplayList.value.map((i) => i.symbol))
  stream.addSymbolSource(() => tabs.tabs.value.map((t) => tabs.symbolOf(t)))
  stream.addSymbolSource(() => [focus.currentSymbol.value])

  // Previous closes of the active list and the tabs, whenever that set changes.
  const closeSymbols = computed(() =>
    [...new Set([...watchlists.watchlistDisplayList.value.map((i) => i.symbol), ...tabs.tabs.value.map((t) => tabs.symbolOf(t))])]
      .filter(Boolean)
      .sort()
      .join('|'),
  )
  watch(closeSymbols, (joined) => void previousCloses.warmPreviousCloses(joined ? joined.split('|') : []))

  // The stream benchmark reads how much frame time the quote store takes.
  ;(globalThis as { kvQuoteStats?: () => unknown }).kvQuoteStats = quotes.stats

  provide(CatalogueKey, catalogue)
  provide(QuoteStoreKey, quotes)
  provide(PreviousClosesKey, previousCloses)
  provide(InstrumentFocusKey, focus)
  provide(MarketStreamKey, stream)
  provide(WatchlistsKey, watchlists)
  provide(InstrumentTabsKey, tabs)
  provide(MarketDialogsKey, dialogs)
  provide(QuotesSnapshotKey, snapshot)

  return {
    catalogue,
    quotes,
    previousCloses,
    focus,
    stream,
    watchlists,
    tabs,
    dialogs,
    snapshot,
    /** Start step, in parallel with the account loads. */
    loadCatalogue: () => catalogue.loadCatalogue(),
    /** Start step after the accounts: watchlists (seeded for a new user), then tabs. */
    async loadWorkspace(): Promise<void> {
      await watchlists.loadWatchlist()
      await watchlists.seedDefault()
      await tabs.loadTabs()
      await tabs.ensureFirstTab()
    },
    /** Last start step. */
    connectStream: () => stream.connect(),
    /** The catalogue in the backend's order (for the areas' pickers). */
    rows: catalogueRows,
  }
}

export type MarketArea = ReturnType<typeof useMarketArea>
