// The social overview of the active sub-account (counts, followers,
// following, copiers, copied strategies, pending disconnects) and following
// or unfollowing traders. Reloads never overlap: one asked for while another
// runs is done once when it ends.
import { computed, onScopeDispose, shallowRef, type ComputedRef } from 'vue'
import { toFinite } from '../../lib/format'
import type { CopyClient } from '../copy/client'

export interface UserRow {
  readonly user_id: string
  readonly display_name: string
  readonly avatar_url: string | null
  readonly country_code: string | null
  readonly rank_position: number | null
  readonly is_following: boolean
}

/** A copy relationship seen from the follower (or from the provider for copier cards). */
export interface CopyCard {
  readonly user_id: string
  readonly display_name: string
  readonly country_code: string | null
  readonly avatar_url: string | null
  readonly rank_position: number | null
  readonly is_following: boolean
  readonly sub_account_id: string
  readonly login_number: string | number | null
  readonly account_type: string | null
  readonly copy_title: string | null
  readonly copy_description: string | null
  readonly balance: number | null
  readonly win_rate_pct: number | null
  readonly total_trades: number | null
  readonly return_percentage: number | null
  readonly max_drawdown: number | null
  readonly profit: number | null
  readonly performance_fee: number | null
  readonly max_followers: number | null
  readonly min_equity: number | null
  readonly currency: string | null
  readonly copiers_count: number | null
  readonly copying_count: number | null
  readonly relationship_status: string | null
  readonly relationship_id: string | null
  readonly disconnect_grace_until: string | null
  readonly affected_positions_count: number | null
  readonly provider_sub_account_id: string | null
  readonly follower_sub_account_id: string | null
  readonly follower_login_number: string | number | null
  readonly provider_login_number: string | number | null
}

export interface PendingDisconnect {
  readonly relationship_id: string
  readonly provider_name: string | null
  readonly provider_sub_account_id: string | null
  readonly disconnect_grace_until: string | null
}

export interface SocialCounts {
  readonly copiers: number
  readonly copying: number
  readonly followers: number
  readonly following: number
}

export interface SocialLists {
  readonly copiers: readonly UserRow[]
  readonly copying: readonly UserRow[]
  readonly followers: readonly UserRow[]
  readonly following: readonly UserRow[]
  readonly copier_cards: readonly CopyCard[]
  readonly copying_cards: readonly CopyCard[]
}

const EMPTY_LISTS: SocialLists = { copiers: [], copying: [], followers: [], following: [], copier_cards: [], copying_cards: [] }
const ZERO: SocialCounts = { copiers: 0, copying: 0, followers: 0, following: 0 }
export const OVERVIEW_STALE_MS = 7 * 60_000

const count = (v: unknown) => Math.max(0, Math.trunc(toFinite(v) ?? 0))
const list = <T>(v: unknown): T[] => (Array.isArray(v) ? (v.filter((x) => x && typeof x === 'object') as T[]) : [])

export function parseOverview(answer: unknown): { counts: SocialCounts; lists: SocialLists; followerIds: string[]; pending: PendingDisconnect[] } {
  const o = (answer && typeof answer === 'object' ? answer : {}) as Record<string, unknown>
  const c = (o.counts ?? {}) as Record<string, unknown>
  const tabs = (o.tabs ?? {}) as Record<string, unknown>
  return {
    counts: { copiers: count(c.copiers), copying: count(c.copying), followers: count(c.followers), following: count(c.following) },
    lists: {
      copiers: list(tabs.copiers),
      copying: list(tabs.copying),
      followers: list(tabs.followers),
      following: list(tabs.following),
      copier_cards: list(tabs.copier_cards),
      copying_cards: list(tabs.copying_cards),
    },
    followerIds: Array.isArray(o.active_copy_follower_sub_ids) ? o.active_copy_follower_sub_ids.map(String) : [],
    pending: list<PendingDisconnect>(o.pending_disconnects).filter((p) => typeof p.relationship_id === 'string'),
  }
}

/** The rows after a follow (put first in `following`) or unfollow (removed), and `is_following` set everywhere. */
export function afterFollow(lists: SocialLists, userId: string, following: boolean): SocialLists {
  const mark = <T extends { user_id: string; is_following: boolean }>(rows: readonly T[]) =>
    rows.map((r) => (r.user_id === userId ? { ...r, is_following: following } : r))
  const next = { ...lists, copiers: mark(lists.copiers), copying: mark(lists.copying), followers: mark(lists.followers), following: mark(lists.following), copying_cards: mark(lists.copying_cards), copier_cards: mark(lists.copier_cards) }
  if (!following) return { ...next, following: next.following.filter((r) => r.user_id !== userId) }
  if (next.following.some((r) => r.user_id === userId)) return next
  const source = [...next.followers, ...next.copiers, ...next.copying].find((r) => r.user_id === userId)
  return source ? { ...next, following: [source, ...next.following] } : next
}

/**
 * The overview narrowed to one sub-account: the strategies it copies, the
 * copiers of its own strategy, and the counts of those. A service may answer
 * for all of the user's sub-accounts; followers and following belong to the
 * user and stay whole, as do the pending disconnects and the copying
 * sub-accounts (badges of every sub-account read them).
 */
export function forSubAccount(lists: SocialLists, counts: SocialCounts, sub: string | null): { lists: SocialLists; counts: SocialCounts } {
  if (!sub) return { lists, counts }
  const mine = (id: string | null | undefined) => id === null || id === undefined || String(id) === sub
  const copying_cards = lists.copying_cards.filter((c) => mine(c.follower_sub_account_id))
  const copier_cards = lists.copier_cards.filter((c) => mine(c.provider_sub_account_id))
  const users = (cards: readonly CopyCard[]) => new Set(cards.map((c) => c.user_id))
  const copyingUsers = users(copying_cards)
  const copierUsers = users(copier_cards)
  const copying = lists.copying.filter((r) => copyingUsers.has(r.user_id))
  const copiers = lists.copiers.filter((r) => copierUsers.has(r.user_id))
  return {
    lists: { ...lists, copying_cards, copier_cards, copying, copiers },
    counts: { ...counts, copying: copying.length, copiers: copiers.length },
  }
}

export interface UseSocialOverviewInputs {
  client: CopyClient
  activeSubAccountId: () => string | null
  /** The user's own id (never followed). */
  userId: () => string | null
  /** After a follow or unfollow went through (the shown profile reloads). */
  onFollowChanged?: (userId: string, following: boolean) => void
  /** Each delivered list of pending disconnects. */
  onPending?: (pending: readonly PendingDisconnect[]) => void
}

export function useSocialOverview(inputs: UseSocialOverviewInputs, options: { now?: () => number } = {}) {
  const now = options.now ?? Date.now
  const counts = shallowRef<SocialCounts>(ZERO)
  const lists = shallowRef<SocialLists>(EMPTY_LISTS)
  const followerIds = shallowRef<ReadonlySet<string>>(new Set())
  const pending = shallowRef<readonly PendingDisconnect[]>([])
  const loading = shallowRef(false)
  const loadedAt = shallowRef<number | null>(null)
  let stale = true
  const following = shallowRef<ReadonlySet<string>>(new Set())
  let running: Promise<void> | null = null
  let queued = false
  let disposed = false
  onScopeDispose(() => void (disposed = true))

  async function fetchOnce(): Promise<void> {
    const sub = inputs.activeSubAccountId()
    loading.value = true
    try {
      const data = await inputs.client.read<unknown>('loadSocialOverview failed', '/social/overview', sub ? { sub_account_id: sub } : undefined)
      if (disposed || data === null || inputs.activeSubAccountId() !== sub) return
      const parsed = parseOverview(data)
      const shown = forSubAccount(parsed.lists, parsed.counts, sub)
      counts.value = shown.counts
      lists.value = shown.lists
      followerIds.value = new Set(parsed.followerIds)
      pending.value = parsed.pending
      loadedAt.value = now()
      stale = false
      inputs.onPending?.(parsed.pending)
    } finally {
      loading.value = false
    }
  }

  function reload(): Promise<void> {
    if (running) {
      queued = true
      return running
    }
    running = (async () => {
      try {
        do {
          queued = false
          await fetchOnce()
        } while (queued && !disposed)
      } finally {
        running = null
      }
    })()
    return running
  }

  const isStale = () => stale || loadedAt.value === null || now() - loadedAt.value > OVERVIEW_STALE_MS
  const markStale = () => void (stale = true)

  async function setFollow(userId: string, follow: boolean): Promise<boolean> {
    if (!userId || userId === inputs.userId() || following.value.has(userId)) return false
    following.value = new Set([...following.value, userId])
    try {
      const r = follow ? await inputs.client.follow(userId) : await inputs.client.unfollow(userId)
      if (!r.ok) {
        console.error(follow ? 'follow failed' : 'unfollow failed', r.error)
        return false
      }
      lists.value = afterFollow(lists.value, userId, follow)
      counts.value = { ...counts.value, following: lists.value.following.length }
      inputs.onFollowChanged?.(userId, follow)
      void reload()
      return true
    } finally {
      const rest = new Set(following.value)
      rest.delete(userId)
      following.value = rest
    }
  }

  /** Puts a started or revived relationship into the Copying list at once (the reload that follows confirms it). */
  function noteRelationship(card: CopyCard): void {
    const list = lists.value.copying_cards
    const i = list.findIndex((c) => c.provider_sub_account_id === card.provider_sub_account_id && c.follower_sub_account_id === card.follower_sub_account_id)
    const next = i >= 0
      ? list.map((c, k) => (k === i ? { ...c, relationship_status: card.relationship_status, relationship_id: card.relationship_id } : c))
      : [card, ...list]
    lists.value = { ...lists.value, copying_cards: next }
    counts.value = { ...counts.value, copying: next.length }
  }

  return {
    counts: computed(() => counts.value),
    lists: computed(() => lists.value),
    activeFollowerSubIds: computed(() => followerIds.value) as ComputedRef<ReadonlySet<string>>,
    pending: computed(() => pending.value),
    loading: computed(() => loading.value),
    loaded: computed(() => loadedAt.value !== null),
    followBusy: computed(() => following.value),
    reload,
    isStale,
    markStale,
    reloadIfStale: () => (isStale() && !running ? reload() : Promise.resolve()),
    follow: (userId: string) => setFollow(userId, true),
    unfollow: (userId: string) => setFollow(userId, false),
    noteRelationship,
  }
}

export type SocialOverview = ReturnType<typeof useSocialOverview>
