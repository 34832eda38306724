// The trading assistant, created once per terminal over the agent API, the
// backend's ai_recommendations rows and the active sub-account; an accepted
// recommendation is handed to the order ticket.
import { provide } from 'vue'
import type { BackendClient } from '../platform/backend'
import { agentRequest } from '../platform/engine'
import type { Translate } from '../lib/engineErrors'
import type { Accounts } from '../accounts/accounts'
import type { MarketArea } from '../market/area'
import type { Navigation } from '../session/navigation'
import type { PreferenceStore } from '../settings/preferences'
import type { Ticket } from '../trading/ticket'
import type { Side } from '../trading/ticket/numbers'
import { AssistantKey, useAssistant, type Recommendation } from '../help/assistant'
import { createAssistantClient, RECOMMENDATION_COLUMNS } from '../help/assistant/client'

export interface AssistantAreaInputs {
  backend: BackendClient
  accounts: Accounts
  market: MarketArea
  ticket: Ticket
  preferences: PreferenceStore
  navigation: Navigation
  t: Translate
}

/**
 * The ticket takes the recommendation: its symbol becomes the current one, the
 * price fields are cleared, a market order on its side with its volume, stop
 * loss and take profit; then the order confirmation opens. The order is sent
 * only when the user confirms it there.
 */
function fillTicket(inputs: AssistantAreaInputs, rec: Recommendation): void {
  const { ticket } = inputs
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
  openConfirmation(inputs, rec.direction)
}

function openConfirmation(inputs: AssistantAreaInputs, side: Side): void {
  // The confirmation opens whatever the user's confirmation setting says. Until
  // the ticket offers that directly, Buy/Sell is pressed only when the settings
  // make it ask first (it would send the order otherwise).
  const direct = (inputs.ticket as { openConfirmation?: (s: Side) => void }).openConfirmation
  if (direct) return direct(side)
  const prefs = inputs.preferences.values.value
  if (prefs.orderConfirmation && !prefs.oneClickTrading) inputs.ticket.press(side)
}

export function provideAssistant(inputs: AssistantAreaInputs) {
  const client = createAssistantClient(agentRequest, {
    readByIds: (ids) => inputs.backend.from('ai_recommendations').select(RECOMMENDATION_COLUMNS).in('id', [...ids]),
  })
  const assistant = useAssistant({
    client,
    activeSubAccountId: inputs.accounts.activeSubAccountId,
    fillTicket: (rec) => fillTicket(inputs, rec),
    t: inputs.t,
  })
  provide(AssistantKey, assistant)
  return assistant
}
