// The current symbol (the focused chart cell's instrument) and the request to
// open an instrument there. The chart grid follows `onOpenInstrument` and
// reports its focused cell back through `setCurrentSymbol`; the watchlist,
// the picker and the quick search only ask.
import { inject, readonly, shallowRef, type InjectionKey } from 'vue'
import { symbolKey } from '../catalogue/rules'

export const DEFAULT_SYMBOL = 'EURUSD'

export type OpenInstrumentListener = (symbol: string) => void

export function useInstrumentFocus() {
  const currentSymbol = shallowRef(DEFAULT_SYMBOL)
  const listeners = new Set<OpenInstrumentListener>()

  function setCurrentSymbol(symbol: string | null | undefined): void {
    const key = symbolKey(symbol)
    currentSymbol.value = key || DEFAULT_SYMBOL
  }

  /** Makes the symbol current and asks the chart grid to show it in the focused cell. */
  function openInstrument(symbol: string): void {
    const key = symbolKey(symbol)
    if (!key) return
    currentSymbol.value = key
    for (const l of [...listeners]) {
      try {
        l(key)
      } catch (e) {
        console.error('openInstrument listener failed', e)
      }
    }
  }

  function onOpenInstrument(listener: OpenInstrumentListener): () => void {
    listeners.add(listener)
    return () => void listeners.delete(listener)
  }

  return { currentSymbol: readonly(currentSymbol), setCurrentSymbol, openInstrument, onOpenInstrument }
}

export type InstrumentFocus = ReturnType<typeof useInstrumentFocus>
export const InstrumentFocusKey: InjectionKey<InstrumentFocus> = Symbol('instrumentFocus')

export function injectInstrumentFocus(): InstrumentFocus {
  const f = inject(InstrumentFocusKey, null)
  if (!f) throw new Error('the instrument focus is not provided')
  return f
}
