// The social area (copy trading, leader profiles, the social lists), created
// once per terminal. Its code arrives when a social panel first opens or a
// copy event needs it; at start only the stream's copy toasts are wired.
import { onScopeDispose, provide, shallowRef } from 'vue'
import type { BackendClient } from '../platform/backend'
import type { Translate } from '../lib/engineErrors'
import type { Accounts } from '../accounts/accounts'
import type { MarketArea } from '../market/area'
import { displaySymbol, instrumentRowById } from '../market/catalogue'
import type { Navigation } from '../session/navigation'
import type { RailBadges } from '../session/frame/badges'
import { useToasts } from '../session/toasts'
import { rejectionText } from '../social/copy/rejection'
import { loadLateTexts } from '../i18n'
import { OpenLeaderProfileKey, SocialKey } from '../social/social/key'
import type { LeaderRef } from '../social/leaders'
import { lazyService, type LazyServices } from './lazyService'
import type { FirstBars } from './firstBars'

// After the first bars, late enough to leave the rest of the start to the panels and the quotes.
const PENDING_CHECK_DELAY_MS = 4000

export interface SocialAreaInputs {
  backend: BackendClient
  accounts: Accounts
  market: MarketArea
  navigation: Navigation
  badges: RailBadges
  userId: () => string | null
  t: Translate
  lazy: LazyServices
  firstBars?: Pick<FirstBars, 'after'>
}

export function provideSocial(inputs: SocialAreaInputs) {
  const { navigation, t } = inputs
  const symbolOf = (instrumentId: string) => {
    const row = instrumentRowById(instrumentId)
    return row ? displaySymbol(String(row.symbol ?? '')) : ''
  }
  const social = inputs.lazy.provide(SocialKey, lazyService(async () => {
    const { useTerminalSocial } = await import('../social/social/terminal')
    return () => useTerminalSocial({ ...inputs, symbolOf })
  }))

  const stream = inputs.market.stream
  stream.on('onCopyOpenRejected', (r, increase) => {
    // The copy texts arrive after start; the toast is written once they are in.
    void loadLateTexts().then(() =>
      useToasts().push({
        kind: 'error', persistent: true, category: 'copy', symbol: symbolOf(r.instrument_id),
        title: t(increase ? 'tr.copy.increaseRejected' : 'tr.copy.openRejected'), action: rejectionText(r.reason, t),
      }),
    )
  })
  // A relationship change may bring a pending disconnect: the area loads for it.
  stream.on('onCopyRelationshipChanged', () => void social.load().then((s) => s.copy.onRelationshipChanged()))
  stream.on('onCopyProvidersChanged', () => social.current?.copy.onProvidersChanged())
  stream.on('onCopyFollowersChanged', () => social.current?.copy.onFollowersChanged())

  // A disconnect decision left pending while the user was away reaches the rail
  // and its toast soon after start, without waiting for a social panel to open.
  let pendingCheck: ReturnType<typeof setTimeout> | undefined
  let disposed = false
  const schedule = () => {
    if (disposed) return
    pendingCheck = setTimeout(() => {
      if (inputs.userId()) void social.load().then((s) => s.copy.onRelationshipChanged())
    }, PENDING_CHECK_DELAY_MS)
  }
  if (inputs.firstBars) inputs.firstBars.after(schedule)
  else schedule()
  onScopeDispose(() => {
    disposed = true
    clearTimeout(pendingCheck)
  })

  provide(OpenLeaderProfileKey, (leader: LeaderRef) =>
    void social.load().then((s) => s.openProfile(leader, () => navigation.toggleLeft('leaders'))))

  const deciding = shallowRef<readonly string[]>([])
  return {
    social,
    /** Relationships whose disconnect decision is being sent (their toast buttons are disabled). */
    deciding,
    decide(relationshipId: string, decision: 'keep' | 'close'): void {
      deciding.value = [...deciding.value, relationshipId]
      void social.load()
        .then((s) => s.copy.decide(relationshipId, decision))
        .finally(() => (deciding.value = deciding.value.filter((id) => id !== relationshipId)))
    },
  }
}
