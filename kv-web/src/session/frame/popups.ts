// Pop-up menus of the frame (avatar menu, balance menu, drop-downs) register
// here; the page-wide click handler that the start sequence installs closes
// every open one whose anchor does not contain the click.
import { inject, onScopeDispose, type InjectionKey } from 'vue'

export interface PopupEntry {
  /** The element holding the menu and the button that opened it. */
  anchor(): Element | null | undefined
  isOpen(): boolean
  close(): void
}

export interface Popups {
  register(entry: PopupEntry): () => void
  /** A click on `target`: closes the open pop-ups it is outside of. */
  handleClick(target: EventTarget | null): void
}

export function usePopups(): Popups {
  const entries = new Set<PopupEntry>()
  onScopeDispose(() => entries.clear())
  return {
    register(entry) {
      entries.add(entry)
      return () => entries.delete(entry)
    },
    handleClick(target) {
      for (const entry of [...entries]) {
        if (!entry.isOpen()) continue
        const anchor = entry.anchor()
        if (anchor && target instanceof Node && anchor.contains(target)) continue
        entry.close()
      }
    },
  }
}

export const PopupsKey: InjectionKey<Popups> = Symbol('popups')

/** Registers a pop-up for the lifetime of the calling component. */
export function registerPopup(entry: PopupEntry): void {
  const popups = inject(PopupsKey, null)
  if (!popups) return
  const unregister = popups.register(entry)
  onScopeDispose(unregister)
}
