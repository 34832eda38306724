// The trading assistant, created once per terminal over the agent API, the
// backend's ai_recommendations rows and the active sub-account; an accepted
// recommendation is handed to the order ticket. Its code arrives when its
// panel first opens.
import { watch } from 'vue'
import type { BackendClient } from '../platform/backend'
import { agentRequest } from '../platform/engine'
import type { Translate } from '../lib/engineErrors'
import type { Accounts } from '../accounts/accounts'
import type { MarketArea } from '../market/area'
import type { Navigation } from '../session/navigation'
import type { PreferenceStore } from '../settings/preferences'
import type { LazyService } from '../lib/lazy'
import type { Ticket } from '../trading/ticket'
import type { Side } from '../trading/ticket/numbers'
import type { Recommendation } from '../help/assistant'
import { AssistantKey } from '../help/assistant/key'
import { lazyService, type LazyServices } from './lazyService'

/** How long an accepted recommendation waits for its symbol's first quote before giving up on the confirmation. */
const CONFIRMATION_WAIT_MS = 10_000

export interface AssistantAreaInputs {
  backend: BackendClient
  accounts: Accounts
  market: MarketArea
  ticket: LazyService<Ticket>
  preferences: PreferenceStore
  navigation: Navigation
  t: Translate
  lazy: LazyServices
}

/**
 * The ticket takes the recommendation: its symbol becomes the current one, the
 * price fields are cleared, a market order on its side with its volume, stop
 * loss and take profit; then the order confirmation opens. The order is sent
 * only when the user confirms it there.
 */
async function fillTicket(inputs: AssistantAreaInputs, rec: Recommendation): Promise<void> {
  const ticket = await inputs.ticket.load()
  ticket.setSymbol(rec.symbol)
  inputs.market.focus.openInstrument(rec.symbol)
  ticket.clearPrices()
  ticket.setType('market')
  ticket.setSide(rec.direction)
  ticket.setRiskOn(false)
  if (rec.suggestedLots !== null) ticket.setVolume(rec.suggestedLots)
  if (rec.suggestedSl !== null) ticket.setPrice('stopLoss', rec.suggestedSl)
  if (rec.suggestedTp !== null) ticket.setPrice('takeProfit', rec.suggestedTp)
  if (inputs.navigation.left.value !== 'tradingForm') inputs.navigation.toggleLeft('tradingForm')
  openConfirmation(ticket, rec.direction)
}

function openConfirmation(ticket: Ticket, side: Side): void {
  // The confirmation opens whatever the user's confirmation setting says, once
  // the side can be pressed: a symbol just switched to has no quote for a moment.
  if (ticket.openConfirmation(side)) return
  const enabled = side === 'buy' ? ticket.buyEnabled : ticket.sellEnabled
  const stop = watch(enabled, (on) => {
    if (!on) return
    stop()
    clearTimeout(timer)
    if (ticket.side.value === side && ticket.symbol.value) ticket.openConfirmation(side)
  })
  const timer = setTimeout(stop, CONFIRMATION_WAIT_MS)
}

export function provideAssistant(inputs: AssistantAreaInputs) {
  return inputs.lazy.provide(AssistantKey, lazyService(async () => {
    const [{ useAssistant }, { createAssistantClient, RECOMMENDATION_COLUMNS }] = await Promise.all([
      import('../help/assistant'),
      import('../help/assistant/client'),
    ])
    const client = createAssistantClient(agentRequest, {
      readByIds: (ids) => inputs.backend.from('ai_recommendations').select(RECOMMENDATION_COLUMNS).in('id', [...ids]),
    })
    return () => useAssistant({
      client,
      activeSubAccountId: inputs.accounts.activeSubAccountId,
      fillTicket: (rec) => void fillTicket(inputs, rec).catch((e: unknown) => console.error('[assistant] the order ticket failed to load', e)),
      t: inputs.t,
    })
  }))
}
