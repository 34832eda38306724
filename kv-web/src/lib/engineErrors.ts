import type { RequestFailure } from './serviceResult'

// One user text per failed engine or agent request. Each family of operations
// reads a refusal its own way; all of them start from the body text and its
// JSON form (kept on the failure by the request helper). The trading and copy
// families, with their long tables of texts, live in tradingErrors.ts and
// copyErrors.ts so that they load with the screens that use them.

export type Translate = (key: string, values?: Record<string, unknown>) => string

/** A translation, or `english` when the catalogue lacks the key (vue-i18n returns the key). */
export function tr(t: Translate | undefined, key: string, english: string, values?: Record<string, unknown>): string {
  if (!t) return english
  const text = t(key, values)
  return text && text !== key ? text : english
}

export const REQUEST_FAILED = 'Request failed'
export const REQUEST_FAILED_DOT = 'Request failed.'

export function jsonField(json: unknown, field: string): string | undefined {
  if (typeof json !== 'object' || json === null || Array.isArray(json)) return undefined
  const value = (json as Record<string, unknown>)[field]
  if (typeof value === 'string') return value
  if (typeof value === 'number' || typeof value === 'boolean') return String(value)
  return undefined
}

export function hasBody(failure: { text: string }): boolean {
  return failure.text.trim() !== ''
}

export function networkMessage(failure: RequestFailure): string {
  return failure.type === 'network' ? failure.message : ''
}

// --- payments ---------------------------------------------------------------

/** Payments: the answer's `detail` sentence, else its `error`, else the call's fallback sentence. */
export function paymentErrorText(failure: RequestFailure, fallback: string): string {
  if (failure.type !== 'http') return networkMessage(failure) || fallback
  return jsonField(failure.json, 'detail') || jsonField(failure.json, 'error') || fallback
}

// --- tournaments ------------------------------------------------------------

/** Tournaments: JSON `error` (fallback when absent), a non-JSON body as is, an empty one the fallback. */
export function tournamentErrorText(failure: RequestFailure, fallback: string): string {
  if (failure.type !== 'http') return networkMessage(failure) || 'Network error'
  if (!hasBody(failure)) return fallback
  if (failure.json !== undefined) return jsonField(failure.json, 'error') || fallback
  return failure.text
}

// --- account administration -------------------------------------------------

/** Sub-account creation and other account operations: `error`, else the raw text, else the fallback. */
export function accountErrorText(failure: RequestFailure, fallback: string, t?: Translate): string {
  if (failure.type !== 'http') return networkMessage(failure) || tr(t, 'tr.err.requestFailed', REQUEST_FAILED)
  return jsonField(failure.json, 'error') || failure.text.trim() || fallback
}

/** Withdrawals and transfers: JSON `error`; a body that is not JSON as is; else the fallback. */
export function fundsErrorText(failure: RequestFailure, fallback: string, t?: Translate): string {
  if (failure.type !== 'http') return networkMessage(failure) || tr(t, 'tr.err.requestFailedDot', REQUEST_FAILED_DOT)
  if (failure.json !== undefined) return jsonField(failure.json, 'error') || fallback
  return failure.text.trim() || fallback
}

// --- price alerts -----------------------------------------------------------

/** Alert creation: JSON `error` as is, else "HTTP " + status; no answer at all is "no connection". */
export function priceAlertErrorText(failure: RequestFailure, t: Translate): string {
  if (failure.type === 'network') return tr(t, 'tr.alert.noConnection', 'No connection to the server')
  if (failure.type !== 'http') return tr(t, 'tr.alert.unexpectedError', 'Unexpected error')
  return jsonField(failure.json, 'error') || `HTTP ${failure.status}`
}

// --- agent ------------------------------------------------------------------

/** Assistant: `error`, else `message`, else "Agent error (status)". */
export function agentErrorText(failure: RequestFailure, t?: Translate): string {
  if (failure.type !== 'http') return networkMessage(failure) || tr(t, 'tr.err.requestFailed', REQUEST_FAILED)
  return jsonField(failure.json, 'error') || jsonField(failure.json, 'message') || `Agent error (${failure.status})`
}

// --- background reads -------------------------------------------------------

/** Background reads show nothing; the caller clears its value and the failure goes to the console. */
export function describeFailure(failure: RequestFailure): string {
  switch (failure.type) {
    case 'http':
      return `HTTP ${failure.status}${hasBody(failure) ? ` ${failure.text.slice(0, 200)}` : ''}`
    case 'network':
      return `network: ${failure.message || 'no answer'}`
    case 'aborted':
      return 'aborted'
  }
}

export function logBackgroundFailure(label: string, failure: RequestFailure): void {
  if (failure.type === 'aborted') return
  console.error(label, describeFailure(failure))
}
