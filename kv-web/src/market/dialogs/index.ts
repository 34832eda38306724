// Which market dialog is open: the instrument picker (in one of its modes) or
// the quick search. Any area may ask for the picker (the chart grid's empty
// cell asks in chart-slot mode with its own choice handler).
import { inject, readonly, shallowRef, type InjectionKey } from 'vue'

export type PickerMode = 'add' | 'select' | 'tab-add' | 'chart-slot'

export interface PickerRequest {
  readonly mode: PickerMode
  /** chart-slot mode: what to do with the chosen symbol. */
  readonly onChoose?: (symbol: string) => void
}

export function useMarketDialogs() {
  const picker = shallowRef<PickerRequest | null>(null)
  const quickSearch = shallowRef(false)

  return {
    picker: readonly(picker),
    quickSearchOpen: readonly(quickSearch),
    openPicker(request: PickerRequest): void {
      quickSearch.value = false
      picker.value = Object.freeze({ ...request })
    },
    closePicker(): void {
      picker.value = null
    },
    openQuickSearch(): void {
      picker.value = null
      quickSearch.value = true
    },
    closeQuickSearch(): void {
      quickSearch.value = false
    },
  }
}

export type MarketDialogs = ReturnType<typeof useMarketDialogs>
export const MarketDialogsKey: InjectionKey<MarketDialogs> = Symbol('marketDialogs')

export function injectMarketDialogs(): MarketDialogs {
  const d = inject(MarketDialogsKey, null)
  if (!d) throw new Error('the market dialogs are not provided')
  return d
}
