// The tournaments service: the list with the user's entries, join and rebuy
// (one operation at a time, with toasts), the shown tournament with its
// leaderboard polled while it is open, and a one-second clock for countdowns.
import { computed, onScopeDispose, shallowRef } from 'vue'
import { tournamentErrorText, type Translate } from '../../lib/engineErrors'
import type { ServiceRequest } from '../../platform/engine'
import type { ToastInput } from '../../session/toasts'
import { normaliseTournament, pollDelay, type LeaderboardRow, type Tournament } from './rules'

export interface TournamentsOptions {
  engine: ServiceRequest
  t: Translate
  toast: (input: ToastInput) => void
  /** The tournament sub-accounts the balance menu groups apart. */
  setTournamentSubAccounts: (ids: Iterable<string>) => void
  reloadSubAccounts: () => Promise<unknown>
  reloadBalances: () => Promise<unknown>
  isHidden?: () => boolean
}

const path = (id: string) => encodeURIComponent(id)

/** An engine error code the catalogue knows, in the user's language; else the text as sent. */
function readable(text: string, t: Translate): string {
  const key = `tournaments.err.${text}`
  const said = t(key)
  return said && said !== key ? said : text
}

export function useTournaments(options: TournamentsOptions) {
  const { engine, t } = options
  const tournaments = shallowRef<readonly Tournament[]>([])
  const loading = shallowRef(false)
  const error = shallowRef<string | null>(null)
  const busy = shallowRef<'join' | 'rebuy' | null>(null)
  const shownId = shallowRef<string | null>(null)
  const leaderboard = shallowRef<readonly LeaderboardRow[]>([])
  const boardLoading = shallowRef(false)
  // The shown tournament's entry account as the engine values it (open positions included).
  const entryEquity = shallowRef<number | null>(null)
  const now = shallowRef(Date.now())
  // The tournament whose rebuy waits for the user's confirmation (from its view or the balance menu).
  const rebuyAsked = shallowRef<string | null>(null)

  async function load(): Promise<void> {
    loading.value = true
    error.value = null
    const r = await engine<{ tournaments?: unknown[] }>('/tournaments')
    if (r.ok) {
      const list = (Array.isArray(r.data?.tournaments) ? r.data.tournaments : [])
        .map((x) => (x && typeof x === 'object' ? normaliseTournament(x as Record<string, unknown>) : null))
        .filter((x): x is Tournament => x !== null)
      tournaments.value = list
      options.setTournamentSubAccounts(list.flatMap((x) => (x.my_entry ? [x.my_entry.sub_account_id] : [])))
    } else {
      error.value = tournamentErrorText(r.failure, t('tournaments.failedLoad'))
    }
    loading.value = false
  }

  // --- the shown tournament's leaderboard ------------------------------------
  let seq = 0
  let timer: ReturnType<typeof setTimeout> | null = null
  let polling = false
  const stopPolling = () => {
    if (timer) clearTimeout(timer)
    timer = null
  }

  async function loadBoard(id: string): Promise<void> {
    const mine = ++seq
    const entrySub = tournaments.value.find((x) => x.id === id)?.my_entry?.sub_account_id
    const [r, summary] = await Promise.all([
      engine<{ leaderboard?: unknown[] }>(`/tournaments/${path(id)}/leaderboard`, { query: { limit: 100 } }),
      entrySub ? engine<{ equity?: unknown }>(`/sub-accounts/${path(entrySub)}/summary`) : null,
    ])
    if (mine !== seq || shownId.value !== id) return
    const rows = r.ok && Array.isArray(r.data?.leaderboard) ? (r.data.leaderboard as LeaderboardRow[]) : []
    leaderboard.value = rows.map((x) => ({ ...x, realized_pnl: Number(x.realized_pnl) || 0, rebuys_count: Number(x.rebuys_count) || 0 }))
    const equity = summary?.ok ? Number(summary.data?.equity) : NaN
    entryEquity.value = Number.isFinite(equity) ? equity : null
    boardLoading.value = false
  }

  function schedulePoll(id: string): void {
    stopPolling()
    const t = tournaments.value.find((x) => x.id === id)
    const delay = pollDelay(t?.status ?? 'running')
    if (delay === null) return
    timer = setTimeout(async () => {
      if (shownId.value !== id) return
      if (!polling && !options.isHidden?.()) {
        polling = true
        await loadBoard(id)
        polling = false
      }
      if (shownId.value === id) schedulePoll(id)
    }, delay)
  }

  function open(id: string): void {
    shownId.value = id
    leaderboard.value = []
    entryEquity.value = null
    boardLoading.value = true
    void loadBoard(id).then(() => schedulePoll(id))
  }

  function close(): void {
    shownId.value = null
    seq++
    stopPolling()
  }

  const shown = computed(() => tournaments.value.find((x) => x.id === shownId.value) ?? null)

  function failed(fallbackKey: string, text: string): void {
    options.toast({ kind: 'error', tone: 'neutral', category: 'order', title: t('tr.toast.tournamentError'), message: readable(text, t) || t(fallbackKey) })
  }

  async function afterChange(): Promise<void> {
    await load()
    await Promise.all([options.reloadSubAccounts().catch(() => undefined), options.reloadBalances().catch(() => undefined)])
  }

  async function join(t0: Tournament): Promise<boolean> {
    if (busy.value) return false
    busy.value = 'join'
    const r = await engine(`/tournaments/${path(t0.id)}/join`, { method: 'POST', body: {} })
    let ok = false
    if (!r.ok) {
      failed('tr.err.joinFailed', tournamentErrorText(r.failure, t('tr.err.joinFailed')))
    } else {
      ok = true
      options.toast({ kind: 'success', category: 'order', title: t('tr.toast.tournament'), message: t('tournaments.joinedName', { name: t0.name }) })
      await afterChange()
      if (shownId.value === t0.id) open(t0.id)
    }
    busy.value = null
    return ok
  }

  async function rebuy(entryId: string): Promise<boolean> {
    if (busy.value) return false
    busy.value = 'rebuy'
    const r = await engine(`/tournaments/entries/${path(entryId)}/rebuy`, { method: 'POST', body: {} })
    let ok = false
    if (!r.ok) {
      failed('tr.err.rebuyFailed', tournamentErrorText(r.failure, t('tr.err.rebuyFailed')))
    } else {
      ok = true
      options.toast({ kind: 'success', category: 'order', title: t('tr.toast.tournament'), message: t('tournaments.rebuyDone') })
      await afterChange()
      // The refilled equity and the rebuy count show at once, not at the next poll.
      if (shownId.value) await loadBoard(shownId.value)
    }
    busy.value = null
    return ok
  }

  // The one-second clock runs while something shows a countdown.
  let clockUsers = 0
  let clock: ReturnType<typeof setInterval> | null = null
  function useClock(): () => void {
    clockUsers++
    if (!clock) clock = setInterval(() => void (now.value = Date.now()), 1000)
    return () => {
      clockUsers--
      if (clockUsers <= 0 && clock) {
        clearInterval(clock)
        clock = null
        clockUsers = 0
      }
    }
  }

  /** The tournament whose entry owns a sub-account, if any. */
  const bySubAccount = (subId: string) => tournaments.value.find((x) => x.my_entry?.sub_account_id === subId) ?? null

  onScopeDispose(() => {
    stopPolling()
    if (clock) clearInterval(clock)
  })

  return {
    tournaments: computed(() => tournaments.value),
    loading: computed(() => loading.value),
    error: computed(() => error.value),
    busy: computed(() => busy.value),
    shown,
    leaderboard: computed(() => leaderboard.value),
    boardLoading: computed(() => boardLoading.value),
    entryEquity: computed(() => entryEquity.value),
    now: computed(() => now.value),
    load,
    open,
    close,
    join,
    rebuy,
    useClock,
    bySubAccount,
    rebuyAsked: computed(() => rebuyAsked.value),
    askRebuy: (tournamentId: string) => void (rebuyAsked.value = tournamentId),
    cancelRebuy: () => void (rebuyAsked.value = null),
  }
}

export type Tournaments = ReturnType<typeof useTournaments>
