// The frame's navigation: which panel, tab, dialog and menu is open. One per
// terminal, provided by the root component; the rail buttons, the header and
// the page-wide Escape handler call its operations. Areas that load data when
// their panel opens subscribe to its effects instead of being called by it.
import { computed, inject, onScopeDispose, shallowRef, type ComputedRef, type InjectionKey } from 'vue'
import {
  INITIAL_NAVIGATION,
  navigate,
  type AccountTab,
  type BottomTab,
  type LeftPanel,
  type NavigationAction,
  type NavigationEffect,
  type NavigationState,
  type PanelVisibility,
  type FundsRequest,
  type PendingKind,
  type RightPanel,
  type SidePanelsFit,
  withoutHidden,
  withSidePanelsThatFit,
} from './rules'

export * from './rules'

export interface UseNavigationOptions {
  /** Whether the panel behind an id may open (module keys follow the user's modules). */
  isPanelVisible?: PanelVisibility
  /** Whether both side panels fit beside the chart now (the window's width decides). */
  sidePanelsFit?: SidePanelsFit
  initial?: NavigationState
}

export type EffectListener = (effect: NavigationEffect) => void

export interface Navigation {
  readonly state: ComputedRef<NavigationState>
  readonly left: ComputedRef<LeftPanel | null>
  readonly right: ComputedRef<RightPanel | null>
  readonly bottomShown: ComputedRef<boolean>
  readonly bottomTab: ComputedRef<BottomTab>
  readonly bottomExpanded: ComputedRef<boolean>
  readonly accountDialogOpen: ComputedRef<boolean>
  readonly accountTab: ComputedRef<AccountTab>
  readonly pendingKind: ComputedRef<PendingKind>
  readonly profileMenuOpen: ComputedRef<boolean>
  readonly balanceMenuOpen: ComputedRef<boolean>
  readonly funds: ComputedRef<FundsRequest | null>
  toggleLeft(id: LeftPanel): void
  toggleRight(id: RightPanel): void
  toggleBottomTab(tab: BottomTab): void
  selectBottomTab(tab: BottomTab): void
  toggleBottomExpanded(): void
  openAccountDialog(tab: AccountTab): void
  openPendingTransactions(kind: PendingKind): void
  closeAccountDialog(): void
  setProfileMenu(open: boolean): void
  setBalanceMenu(open: boolean): void
  openFunds(request: FundsRequest): void
  closeFunds(): void
  /** Escape precedence; true when it closed something. */
  escape(): boolean
  /** Replaces the whole state (the stored layout at start). */
  restore(state: NavigationState): void
  /** Closes side panels whose module is hidden (once the modules are known). */
  closeHidden(): void
  /** Closes the right panel when the window became too narrow for both. */
  fitSidePanels(): void
  /** Listens to the loads that panel changes ask for; returns the unsubscribe. */
  onEffect(listener: EffectListener): () => void
}

export const NavigationKey: InjectionKey<Navigation> = Symbol('navigation')

export function useNavigation(options: UseNavigationOptions = {}): Navigation {
  const visible = options.isPanelVisible ?? (() => true)
  const fit = options.sidePanelsFit ?? (() => true)
  const state = shallowRef<NavigationState>(options.initial ?? INITIAL_NAVIGATION)
  const listeners = new Set<EffectListener>()
  onScopeDispose(() => listeners.clear())

  function dispatch(action: NavigationAction): boolean {
    const { state: next, effects } = navigate(state.value, action, visible, fit)
    const changed = next !== state.value
    state.value = next
    for (const effect of effects) {
      for (const listener of [...listeners]) {
        try {
          listener(effect)
        } catch (e) {
          console.error('[nav] effect listener failed', e)
        }
      }
    }
    return changed
  }

  const field = <K extends keyof NavigationState>(key: K) => computed(() => state.value[key])

  return {
    state: computed(() => state.value),
    left: field('left'),
    right: field('right'),
    bottomShown: field('bottomShown'),
    bottomTab: field('bottomTab'),
    bottomExpanded: field('bottomExpanded'),
    accountDialogOpen: field('accountDialogOpen'),
    accountTab: field('accountTab'),
    pendingKind: field('pendingKind'),
    profileMenuOpen: field('profileMenuOpen'),
    balanceMenuOpen: field('balanceMenuOpen'),
    funds: field('funds'),
    toggleLeft: (id) => void dispatch({ type: 'toggleLeft', id }),
    toggleRight: (id) => void dispatch({ type: 'toggleRight', id }),
    toggleBottomTab: (tab) => void dispatch({ type: 'toggleBottomTab', tab }),
    selectBottomTab: (tab) => void dispatch({ type: 'selectBottomTab', tab }),
    toggleBottomExpanded: () => void dispatch({ type: 'toggleBottomExpanded' }),
    openAccountDialog: (tab) => void dispatch({ type: 'openAccountDialog', tab }),
    openPendingTransactions: (kind) => void dispatch({ type: 'openPendingTransactions', kind }),
    closeAccountDialog: () => void dispatch({ type: 'closeAccountDialog' }),
    setProfileMenu: (open) => void dispatch({ type: 'setProfileMenu', open }),
    setBalanceMenu: (open) => void dispatch({ type: 'setBalanceMenu', open }),
    openFunds: (request) => void dispatch({ type: 'openFunds', request }),
    closeFunds: () => void dispatch({ type: 'closeFunds' }),
    escape: () => dispatch({ type: 'escape' }),
    restore: (next) => void (state.value = next),
    closeHidden: () => void (state.value = withoutHidden(state.value, visible)),
    fitSidePanels: () => void (state.value = withSidePanelsThatFit(state.value, fit())),
    onEffect(listener) {
      listeners.add(listener)
      return () => listeners.delete(listener)
    },
  }
}

/** The terminal's navigation, for components inside the frame. */
export function injectNavigation(): Navigation {
  const navigation = inject(NavigationKey)
  if (!navigation) throw new Error('navigation not provided')
  return navigation
}
