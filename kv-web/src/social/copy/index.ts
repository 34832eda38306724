// Copy trading operations: the start-copy dialog (new copy, edit, pause,
// resume, stop), the copy settings dialog that publishes a sub-account as a
// strategy (and disconnects its copiers), the follower's decisions after a
// provider disconnected, and the copy events of the engine stream.
import { computed, onScopeDispose, shallowRef, watch } from 'vue'
import type { Translate } from '../../lib/engineErrors'
import { createRequestSequence } from '../../lib/sequence'
import { toFinite } from '../../lib/format'
import type { ToastInput } from '../../session/toasts'
import type { CopyClient } from './client'
import { rejectionText } from './rejection'
import {
  allocationValid, blockingMessage, checkCopyForm, checkCopySettings, defaultCopyForm, followerLabel, formOfRelationship,
  maxDrawdownValid, riskMultiplierValid, settingsFormOf, statusOf,
  type CopyForm, type CopyRelationship, type CopySettingsForm, type CopyStrategy,
} from './rules'
import type { CopyCard, PendingDisconnect, SocialOverview } from '../overview'
import type { Leaders } from '../leaders'
import type { ProviderStats } from '../provider'

type Sub = Readonly<Record<string, unknown>> & { readonly id: string }

export interface UseCopyInputs {
  client: CopyClient
  activeSub: () => Sub | null
  /** The follower's balance: the summary's for the active sub-account, else the sub-balances entry. */
  balanceOf: (subId: string) => number | null
  /** The follower's own drawdown limit from the account summary. */
  followerMaxDrawdown: () => unknown
  masterKycStatus: () => string | null
  reloadSubAccounts: () => Promise<unknown>
  overview: SocialOverview
  leaders: Leaders
  provider: ProviderStats
  /** Which panels show the social overview are open, for the stream's refreshes. */
  panelOpen: () => { leaders: boolean; social: boolean; accounts: boolean; copiersTab: boolean }
  symbolOf: (instrumentId: string) => string
  toast: (input: ToastInput) => string | null
  dismissToast: (id: string) => void
  t: Translate
}

type Action = 'pause' | 'resume' | 'stop'

export function useCopy(inputs: UseCopyInputs, options: { now?: () => number; random?: () => number } = {}) {
  const { client, t } = inputs
  const now = options.now ?? Date.now
  const random = options.random ?? Math.random

  // --- start-copy dialog -------------------------------------------------------
  const open = shallowRef(false)
  const provider = shallowRef<CopyStrategy | null>(null)
  const form = shallowRef<CopyForm>(defaultCopyForm(null))
  const existing = shallowRef<CopyRelationship | null>(null)
  const lookingUp = shallowRef(false)
  const submitting = shallowRef(false)
  const action = shallowRef<Action | null>(null)
  const riskAck = shallowRef(false)
  const closeOnStop = shallowRef(true)
  const error = shallowRef('')
  const lookupSeq = createRequestSequence()

  const follower = computed(() => inputs.activeSub())
  const followerId = computed(() => follower.value?.id ?? null)
  const followerBalance = computed(() => (followerId.value ? inputs.balanceOf(followerId.value) : null))
  const followerCurrency = computed(() => String(follower.value?.display_currency || follower.value?.currency || 'USD'))
  const followerIsProvider = computed(() => follower.value?.is_copy_provider === true)
  const accountError = computed(() => {
    if (!followerId.value) return t('tr.err.noActiveSubAvail')
    if (provider.value && String(provider.value.sub_account_id) === followerId.value) return t('tr.err.activeIsProvider')
    return ''
  })
  const isNew = computed(() => {
    const s = statusOf(existing.value?.status)
    return s === null || s === 'stopped'
  })
  const blocking = computed(() =>
    provider.value && isNew.value ? blockingMessage(provider.value, followerBalance.value, followerCurrency.value, t) : null,
  )
  const canSubmit = computed(() => {
    const f = form.value
    return !!provider.value && !!followerId.value && String(provider.value.sub_account_id) !== followerId.value &&
      !lookingUp.value && !action.value && !submitting.value && !followerIsProvider.value &&
      allocationValid(f.allocation) && riskMultiplierValid(f.riskMultiplier) && maxDrawdownValid(f.maxDrawdown) &&
      (!isNew.value || (riskAck.value && !blocking.value))
  })
  const label = () => followerLabel(follower.value as Parameters<typeof followerLabel>[0], followerBalance.value, t)
  const providerSymbol = () => (provider.value?.login_number != null && provider.value.login_number !== '' ? `#${provider.value.login_number}` : t('social.copy.copyTrading'))

  function resetForm(): void {
    form.value = defaultCopyForm(inputs.followerMaxDrawdown())
    closeOnStop.value = true
  }

  async function lookup(): Promise<void> {
    const ticket = lookupSeq.next()
    const p = provider.value
    const f = followerId.value
    if (!open.value || !p || !f || String(p.sub_account_id) === f) {
      existing.value = null
      lookingUp.value = false
      return
    }
    lookingUp.value = true
    const rel = await client.lookupRelationship(String(p.sub_account_id), f).catch(() => null)
    if (!lookupSeq.isCurrent(ticket) || !open.value) return
    lookingUp.value = false
    existing.value = rel
    if (rel) {
      form.value = formOfRelationship(rel)
      closeOnStop.value = true
    } else resetForm()
  }

  function openDialog(strategy: CopyStrategy): void {
    provider.value = strategy
    submitting.value = false
    error.value = ''
    existing.value = null
    lookingUp.value = false
    action.value = null
    riskAck.value = false
    resetForm()
    open.value = true
    void lookup()
  }

  function closeDialog(): void {
    lookupSeq.invalidate()
    open.value = false
    provider.value = null
    existing.value = null
    error.value = ''
    lookingUp.value = false
  }

  // A change of the active sub-account while the dialog is open changes the follower.
  watch(followerId, () => {
    if (open.value) void lookup()
  })

  function afterCopyChange(): void {
    inputs.overview.markStale()
    void inputs.overview.reload()
    void inputs.leaders.loadStates()
    if (inputs.leaders.shown.value) void inputs.leaders.loadProfile(true)
  }

  async function submit(): Promise<void> {
    if (submitting.value || action.value) return
    const p = provider.value
    const fid = followerId.value
    const checked = checkCopyForm(form.value, p ? String(p.sub_account_id) : null, fid)
    if (!checked.ok) {
      error.value = t(checked.errorKey)
      return
    }
    if (!p || !fid) return
    const providerId = String(p.sub_account_id)
    const rel = existing.value
    const updating = !!rel && statusOf(rel.status) === 'active'
    submitting.value = true
    error.value = ''
    try {
      const outcome = updating ? await client.updateCopy(rel.id, checked.value) : await client.startCopy(providerId, fid, checked.value)
      if (!outcome.ok) {
        const text = outcome.error || t(updating ? 'tr.err.failedUpdateCopy' : 'tr.toast.failedStartCopy')
        error.value = text
        inputs.toast({
          key: `copy:start-error:${providerId}:${fid}:${text}`, kind: 'error', category: 'copy',
          title: t(updating ? 'tr.copy.updateFailed' : 'tr.copy.startFailed'), symbol: providerSymbol(), message: text,
        })
        return
      }
      if (updating) {
        inputs.toast({
          key: `copy:update:${rel.id}:${providerId}:${fid}`, kind: 'success', category: 'copy', title: t('tr.toast.copyUpdated'),
          symbol: providerSymbol(), action: t('tr.toast.relationshipUpdated'), message: t('social.copy.followerMessage', { label: label() }),
        })
      } else {
        const data = (outcome.data ?? {}) as { mode?: string; relationship?: CopyRelationship }
        const reused = data.mode === 'reused'
        inputs.toast({
          key: `copy:start:${reused ? 'reused' : 'created'}:${providerId}:${fid}`, kind: 'success', category: 'copy',
          title: t(reused ? 'tr.toast.copyReactivated' : 'tr.toast.copyStarted'), symbol: providerSymbol(),
          action: t(reused ? 'tr.toast.existingReused' : 'tr.toast.relationshipCreated'), message: t('social.copy.followerMessage', { label: label() }),
        })
        if (data.relationship) inputs.overview.noteRelationship(cardOf(p, data.relationship, fid, follower.value))
      }
      afterCopyChange()
      closeDialog()
    } catch (e) {
      error.value = e instanceof Error && e.message ? e.message : t('tr.err.requestFailedDot')
    } finally {
      submitting.value = false
    }
  }

  async function runAction(kind: Action): Promise<void> {
    const rel = existing.value
    if (action.value || !rel) return
    action.value = kind
    error.value = ''
    const fid = followerId.value ?? ''
    try {
      const outcome = kind === 'pause' ? await client.pauseCopy(rel.id) : kind === 'resume' ? await client.resumeCopy(rel.id) : await client.stopCopy(rel.id, closeOnStop.value)
      if (!outcome.ok) {
        error.value = outcome.error || t('social.copy.actionFailed', { action: kind })
        return
      }
      const key = `copy:${kind}:${rel.id}:${fid}`
      const failed = kind === 'stop' ? toFinite((outcome.data as { failed_positions?: unknown } | null)?.failed_positions) ?? 0 : 0
      if (failed > 0) {
        inputs.toast({
          key, kind: 'warning', category: 'copy', title: t('tr.toast.copyStoppedWarnings'), symbol: providerSymbol(),
          action: t('social.copy.failedPositions', { n: failed }), message: t('social.copy.closeManually', { label: label() }),
        })
      } else {
        const titles = { pause: 'tr.x.copyPaused', resume: 'tr.toast.copyResumed', stop: 'tr.toast.copyStopped' }
        const actions = { pause: 'tr.toast.relationshipPaused', resume: 'tr.toast.relationshipResumed', stop: 'tr.toast.relationshipStopped' }
        inputs.toast({ key, kind: 'success', category: 'copy', title: t(titles[kind]), symbol: providerSymbol(), action: t(actions[kind]), message: t('social.copy.followerMessage', { label: label() }) })
      }
      if (kind === 'stop') {
        afterCopyChange()
        closeDialog()
        return
      }
      existing.value = kind === 'pause'
        ? { ...rel, status: 'paused', is_enabled: false }
        : { ...rel, status: 'active', is_enabled: true, paused_at: null }
      afterCopyChange()
      void lookup()
    } catch (e) {
      error.value = e instanceof Error && e.message ? e.message : t('tr.err.requestFailedDot')
    } finally {
      action.value = null
    }
  }

  // --- copy settings dialog ----------------------------------------------------
  const settingsOpen = shallowRef(false)
  const settings = shallowRef<CopySettingsForm>(settingsFormOf(null))
  const settingsSaving = shallowRef(false)
  const settingsError = shallowRef('')
  const disconnecting = shallowRef(false)

  const providerSwitch = computed<{ key: string; disabled: boolean } | null>(() => {
    const sub = inputs.activeSub()
    if (!sub) return null
    const isProvider = sub.is_copy_provider === true
    const f = inputs.provider.figures.value
    if (isProvider && f.followersActive + f.followersPaused > 0) return { key: 'tr.copy.blockHasCopiers', disabled: true }
    if (!isProvider && (inputs.masterKycStatus() ?? 'pending') !== 'approved') return { key: 'tr.copy.blockKycProvider', disabled: true }
    const following = inputs.overview.lists.value.copying_cards.some(
      (c) => c.follower_sub_account_id === sub.id && ['active', 'paused', 'provider_disconnected', 'close_only'].includes(statusOf(c.relationship_status) ?? ''),
    )
    if (!isProvider && following) return { key: 'tr.copy.blockIsFollower', disabled: false }
    return null
  })

  function openSettings(): void {
    settings.value = settingsFormOf(inputs.activeSub())
    settingsError.value = ''
    settingsOpen.value = true
  }

  async function saveSettings(): Promise<void> {
    if (settingsSaving.value) return
    const sub = inputs.activeSub()
    if (!sub) {
      settingsError.value = t('tr.err.noActiveSubSel')
      return
    }
    const checked = checkCopySettings(settings.value, sub.is_copy_provider === true)
    if (!checked.ok) {
      settingsError.value = t(checked.errorKey)
      return
    }
    settingsSaving.value = true
    settingsError.value = ''
    try {
      const outcome = await client.saveCopySettings(sub.id, checked.value)
      if (!outcome.ok) {
        settingsError.value = outcome.error || t('tr.err.failedSaveCopySettings')
        return
      }
      await inputs.reloadSubAccounts()
      void inputs.provider.loadFigures()
      const fee = checked.value.copy_default_fee_rate
      inputs.toast({
        key: `copy-settings:${sub.id}:${now()}`, kind: 'success', category: 'copy', title: t('tr.toast.copySettingsUpdated'),
        symbol: sub.login_number != null ? `#${String(sub.login_number)}` : t('social.copy.copyProvider'),
        action: t('social.copy.feeAction', { fee: `${(fee ?? 0).toFixed(2)}%` }),
      })
      settingsOpen.value = false
      inputs.overview.markStale()
    } catch (e) {
      settingsError.value = e instanceof Error && e.message ? e.message : t('tr.err.requestFailedDot')
    } finally {
      settingsSaving.value = false
    }
  }

  async function disconnectCopiers(): Promise<void> {
    const sub = inputs.activeSub()
    if (disconnecting.value || !sub || sub.is_copy_provider !== true) return
    disconnecting.value = true
    settingsError.value = ''
    try {
      const outcome = await client.disconnectProvider(sub.id)
      if (!outcome.ok) {
        settingsError.value = outcome.error
        return
      }
      inputs.toast({
        key: `copy-disconnect:${sub.id}:${now()}`, kind: 'success', category: 'copy', title: t('tr.copy.copyDisconnected'),
        symbol: sub.login_number != null ? `#${String(sub.login_number)}` : t('social.copy.provider'),
        action: t('tr.copy.copiersNotified', { n: toFinite(outcome.data.affected) ?? 0 }),
      })
      await inputs.reloadSubAccounts()
      void inputs.provider.loadFigures()
      settingsOpen.value = false
    } finally {
      disconnecting.value = false
    }
  }

  // --- disconnect decisions ----------------------------------------------------
  const deciding = shallowRef<readonly string[]>([])
  const announced = new Set<string>()

  function notePending(pending: readonly PendingDisconnect[]): void {
    const ids = new Set(pending.map((p) => p.relationship_id))
    for (const p of pending) {
      if (announced.has(p.relationship_id)) continue
      announced.add(p.relationship_id)
      const name = p.provider_name || p.provider_sub_account_id || t('tr.copy.providerFallback')
      inputs.toast({
        id: `disc:${p.relationship_id}`, kind: 'warning', persistent: true, category: null,
        title: t('tr.copy.actionRequiredInCopyNamed', { name }), message: t('tr.copy.disconnectedIntro'),
        disconnect: { relationshipId: p.relationship_id, deadline: p.disconnect_grace_until },
      })
    }
    for (const id of [...announced]) {
      if (!ids.has(id)) {
        announced.delete(id)
        inputs.dismissToast(`disc:${id}`)
      }
    }
  }

  async function decide(relationshipId: string, decision: 'keep' | 'close'): Promise<void> {
    if (deciding.value.includes(relationshipId)) return
    deciding.value = [...deciding.value, relationshipId]
    try {
      const outcome = await client.decideDisconnect(relationshipId, decision)
      const choice = t(decision === 'keep' ? 'tr.common.keep' : 'tr.common.close')
      if (!outcome.ok) {
        console.error('disconnect decision failed', outcome.error)
        inputs.toast({ kind: 'error', persistent: true, category: 'copy', title: t('tr.copy.resolveFailed'), action: choice, message: outcome.error })
        return
      }
      inputs.dismissToast(`disc:${relationshipId}`)
      inputs.toast({
        kind: 'success', persistent: true, category: 'copy', title: t(decision === 'keep' ? 'tr.copy.positionsKept' : 'tr.copy.positionsClosed'),
        action: t('tr.copy.disconnectResolved'),
      })
      inputs.overview.markStale()
      void inputs.overview.reload()
      if (inputs.leaders.shown.value) {
        void inputs.leaders.loadProfile(true)
        void inputs.leaders.loadStates()
      }
    } finally {
      deciding.value = deciding.value.filter((id) => id !== relationshipId)
    }
  }

  // --- stream events -----------------------------------------------------------
  let providersTimer: ReturnType<typeof setTimeout> | null = null
  let followersTimer: ReturnType<typeof setTimeout> | null = null
  onScopeDispose(() => {
    if (providersTimer) clearTimeout(providersTimer)
    if (followersTimer) clearTimeout(followersTimer)
  })

  function onProvidersChanged(): void {
    const panels = inputs.panelOpen()
    const overviewShown = panels.leaders || panels.social || panels.accounts
    if (!overviewShown && !inputs.leaders.shown.value) {
      inputs.overview.markStale()
      return
    }
    if (providersTimer) clearTimeout(providersTimer)
    providersTimer = setTimeout(() => {
      providersTimer = null
      if (inputs.leaders.shown.value) void inputs.leaders.loadProfile(true)
      const p = inputs.panelOpen()
      if (p.leaders || p.social || p.accounts) void inputs.overview.reload()
    }, 1000 + Math.floor(random() * 3000))
  }

  function onRelationshipChanged(): void {
    inputs.overview.markStale()
    void inputs.overview.reload()
    if (inputs.leaders.shown.value) {
      void inputs.leaders.loadProfile(true)
      void inputs.leaders.loadStates()
    }
    if (open.value) void lookup()
  }

  function onFollowersChanged(): void {
    if (followersTimer) clearTimeout(followersTimer)
    followersTimer = setTimeout(() => {
      followersTimer = null
      void inputs.provider.loadFigures()
      const p = inputs.panelOpen()
      if (p.leaders || p.social) {
        inputs.overview.markStale()
        void inputs.overview.reload()
      }
      if (p.leaders && p.copiersTab) {
        void inputs.provider.loadEarnings()
        void inputs.provider.loadOwnStatistics()
      }
    }, 250)
  }

  return {
    // start-copy dialog
    open: computed(() => open.value),
    provider: computed(() => provider.value),
    form: computed(() => form.value),
    existing: computed(() => existing.value),
    isNew,
    lookingUp: computed(() => lookingUp.value),
    submitting: computed(() => submitting.value),
    action: computed(() => action.value),
    riskAck: computed(() => riskAck.value),
    closeOnStop: computed(() => closeOnStop.value),
    error: computed(() => error.value),
    accountError,
    blocking,
    canSubmit,
    follower,
    followerBalance,
    followerCurrency,
    followerIsProvider,
    followerLabel: computed(() => label()),
    openDialog,
    closeDialog,
    setForm: (patch: Partial<CopyForm>) => void (form.value = { ...form.value, ...patch }),
    setRiskAck: (on: boolean) => void (riskAck.value = on),
    setCloseOnStop: (on: boolean) => void (closeOnStop.value = on),
    submit,
    pause: () => runAction('pause'),
    resume: () => runAction('resume'),
    stop: () => runAction('stop'),
    // copy settings
    settingsOpen: computed(() => settingsOpen.value),
    settings: computed(() => settings.value),
    settingsSaving: computed(() => settingsSaving.value),
    settingsError: computed(() => settingsError.value),
    providerSwitch,
    disconnecting: computed(() => disconnecting.value),
    openSettings,
    closeSettings: () => void (settingsOpen.value = false),
    setSettings: (patch: Partial<CopySettingsForm>) => void (settings.value = { ...settings.value, ...patch }),
    saveSettings,
    disconnectCopiers,
    // decisions
    deciding: computed(() => deciding.value),
    notePending,
    decide,
    // stream
    onProvidersChanged,
    onRelationshipChanged,
    onFollowersChanged,
    rejectionToast(r: { instrument_id: string; reason: string }, increase: boolean): void {
      rejectToast(inputs, r, increase)
    },
  }
}

/** The persistent toast of a mirrored open or increase the engine refused. */
export function rejectToast(inputs: Pick<UseCopyInputs, 'toast' | 'symbolOf' | 't'>, r: { instrument_id: string; reason: string }, increase: boolean): void {
  inputs.toast({
    kind: 'error', persistent: true, category: 'copy', symbol: inputs.symbolOf(r.instrument_id),
    title: inputs.t(increase ? 'tr.copy.increaseRejected' : 'tr.copy.openRejected'), action: rejectionText(r.reason, inputs.t),
  })
}

/** A Copying card for a relationship just started, before the overview reload brings the real one. */
function cardOf(p: CopyStrategy, rel: CopyRelationship, followerId: string, follower: Sub | null): CopyCard {
  return {
    user_id: p.leader_user_id ?? '', display_name: p.leader_name ?? '', country_code: null, avatar_url: null, rank_position: null, is_following: false,
    sub_account_id: String(p.sub_account_id), login_number: p.login_number, account_type: 'real', copy_title: p.description, copy_description: null,
    balance: p.balance, win_rate_pct: p.win_rate_pct, total_trades: p.total_trades, return_percentage: p.return_percentage,
    max_drawdown: p.max_drawdown, profit: p.profit, performance_fee: p.performance_fee, max_followers: p.max_followers,
    min_equity: p.min_equity, currency: p.currency, copiers_count: p.copiers_count, copying_count: null,
    relationship_status: rel.status, relationship_id: rel.id, disconnect_grace_until: null, affected_positions_count: null,
    provider_sub_account_id: String(p.sub_account_id), follower_sub_account_id: followerId,
    follower_login_number: (follower?.login_number as string | number | null) ?? null, provider_login_number: p.login_number,
  }
}

export type Copy = ReturnType<typeof useCopy>
