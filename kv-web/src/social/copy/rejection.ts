// Texts of the mirrored trades the engine refused for a follower (stream
// messages), kept apart so the stream's toast needs nothing else from copy
// trading at start.
import type { Translate } from '../../lib/engineErrors'

export const MIRROR_REJECTION_REASONS = [
  'NO_FRESH_QUOTE', 'UNKNOWN_INSTRUMENT', 'TRADING_DISABLED', 'INSTRUMENT_FROZEN', 'INSUFFICIENT_MARGIN',
  'LEVERAGE_LIMIT', 'STOP_OUT_LEVEL', 'NO_QUOTE', 'NO_ACCOUNT',
] as const

/** The catalogue text of a refusal's reason; a reason the catalogue does not know is shown as sent. */
export function rejectionText(reason: string, t: Translate): string {
  const code = String(reason ?? '').trim().toUpperCase()
  return (MIRROR_REJECTION_REASONS as readonly string[]).includes(code) ? t(`tr.copyErr.${code}`) : reason
}
