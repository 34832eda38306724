// The symbol list the stream subscribes: symbol keys of every wanted symbol,
// without blanks and repeats, in character-code order, the first 200.
import { symbolKey } from '../catalogue/rules'

export const MAX_SUBSCRIBED_SYMBOLS = 200

export function buildSubscriptionList(groups: Iterable<Iterable<string | null | undefined>>): string[] {
  const keys = new Set<string>()
  for (const group of groups) {
    for (const symbol of group) {
      const key = symbolKey(symbol)
      if (key) keys.add(key)
    }
  }
  // Plain code-unit order (not locale order), as the engine compares lists.
  return [...keys].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0)).slice(0, MAX_SUBSCRIBED_SYMBOLS)
}
