// The frame's navigation state and the rules by which menu buttons open and
// close panels, as pure transitions: (state, action) → next state plus the
// loads the change asks for. The service in index.ts holds the state.

export const LEFT_PANELS = ['accounts', 'tradingForm', 'performance', 'leaders', 'social', 'tournaments', 'tutorials', 'support'] as const
export const RIGHT_PANELS = ['watchlist', 'agent-ia', 'alerts'] as const
export const BOTTOM_TABS = ['positions', 'history', 'transactions'] as const
export const ACCOUNT_TABS = ['account', 'pending-tx', 'tx-history', 'transfer', 'settings'] as const
export const PENDING_KINDS = ['deposit', 'withdrawal'] as const

export type LeftPanel = (typeof LEFT_PANELS)[number]
export type RightPanel = (typeof RIGHT_PANELS)[number]
export type BottomTab = (typeof BOTTOM_TABS)[number]
export type AccountTab = (typeof ACCOUNT_TABS)[number]
export type PendingKind = (typeof PENDING_KINDS)[number]

/** What the header's and the balance menu's money buttons ask the funds dialog for. */
export interface FundsRequest {
  readonly kind: 'deposit' | 'withdrawal' | 'transfer'
  /** An account key (`master_account:{id}` or `sub_account:{id}`); null for the master account. */
  readonly account: string | null
}

export interface NavigationState {
  readonly left: LeftPanel | null
  readonly right: RightPanel | null
  readonly bottomShown: boolean
  readonly bottomTab: BottomTab
  readonly bottomExpanded: boolean
  readonly accountDialogOpen: boolean
  readonly accountTab: AccountTab
  readonly pendingKind: PendingKind
  readonly profileMenuOpen: boolean
  readonly balanceMenuOpen: boolean
  readonly funds: FundsRequest | null
}

export type NavigationAction =
  | { readonly type: 'toggleLeft'; readonly id: LeftPanel }
  | { readonly type: 'toggleRight'; readonly id: RightPanel }
  | { readonly type: 'toggleBottomTab'; readonly tab: BottomTab }
  | { readonly type: 'selectBottomTab'; readonly tab: BottomTab }
  | { readonly type: 'toggleBottomExpanded' }
  | { readonly type: 'openAccountDialog'; readonly tab: AccountTab }
  | { readonly type: 'openPendingTransactions'; readonly kind: PendingKind }
  | { readonly type: 'closeAccountDialog' }
  | { readonly type: 'setProfileMenu'; readonly open: boolean }
  | { readonly type: 'setBalanceMenu'; readonly open: boolean }
  | { readonly type: 'openFunds'; readonly request: FundsRequest }
  | { readonly type: 'closeFunds' }
  | { readonly type: 'escape' }

/** What a transition asks the areas to load. */
export type NavigationEffect =
  | { readonly type: 'leftOpened'; readonly id: LeftPanel }
  | { readonly type: 'bottomTabShown'; readonly tab: BottomTab }
  | { readonly type: 'accountTabSelected'; readonly tab: AccountTab }
  | { readonly type: 'pendingSelected'; readonly kind: PendingKind }

export interface Transition {
  readonly state: NavigationState
  readonly effects: readonly NavigationEffect[]
}

/** Whether the panel behind an id may open: ids that are module keys follow their module. */
export type PanelVisibility = (id: string) => boolean

/** Whether both side panels fit beside the chart at the window's current width. */
export type SidePanelsFit = () => boolean

// The chart keeps at least half the window. Each side panel is at least 220 px
// wide and each rail 72 px, so both panels fit beside such a chart only from
// 2 × (2 × 220 + 2 × 72) px on; below that a second side panel takes the place
// of the first.
export const SIDE_PANEL_MIN_WIDTH = 220
export const RAIL_WIDTH = 72
export const TWO_SIDE_PANELS_MIN_WINDOW = 2 * (2 * SIDE_PANEL_MIN_WIDTH + 2 * RAIL_WIDTH)

export const fitsTwoSidePanels = (windowWidth: number): boolean => windowWidth >= TWO_SIDE_PANELS_MIN_WINDOW

/** One side panel only where two do not fit: the one just opened stays (`keep`). */
export function withSidePanelsThatFit(state: NavigationState, fit: boolean, keep: 'left' | 'right' = 'left'): NavigationState {
  if (fit || !state.left || !state.right) return state
  return keep === 'left' ? { ...state, right: null } : { ...state, left: null }
}

export const INITIAL_NAVIGATION: NavigationState = Object.freeze({
  left: null,
  right: null,
  bottomShown: false,
  bottomTab: 'positions',
  bottomExpanded: false,
  accountDialogOpen: false,
  accountTab: 'account',
  pendingKind: 'deposit',
  profileMenuOpen: false,
  balanceMenuOpen: false,
  funds: null,
})

function isOneOf<T extends string>(list: readonly T[], value: unknown): value is T {
  return typeof value === 'string' && (list as readonly string[]).includes(value)
}

export const isLeftPanel = (v: unknown): v is LeftPanel => isOneOf(LEFT_PANELS, v)
export const isRightPanel = (v: unknown): v is RightPanel => isOneOf(RIGHT_PANELS, v)
export const isBottomTab = (v: unknown): v is BottomTab => isOneOf(BOTTOM_TABS, v)
export const isAccountTab = (v: unknown): v is AccountTab => isOneOf(ACCOUNT_TABS, v)

function showBottomTab(state: NavigationState, tab: BottomTab): Transition {
  return { state: { ...state, bottomTab: tab, bottomShown: true }, effects: [{ type: 'bottomTabShown', tab }] }
}

export function navigate(state: NavigationState, action: NavigationAction, visible: PanelVisibility, fit: SidePanelsFit = () => true): Transition {
  const t = transition(state, action, visible)
  if (action.type !== 'toggleLeft' && action.type !== 'toggleRight') return t
  const next = withSidePanelsThatFit(t.state, fit(), action.type === 'toggleLeft' ? 'left' : 'right')
  return next === t.state ? t : { ...t, state: next }
}

function transition(state: NavigationState, action: NavigationAction, visible: PanelVisibility): Transition {
  const same = { state, effects: [] }
  switch (action.type) {
    case 'toggleLeft': {
      if (!visible(action.id)) return same
      if (state.accountDialogOpen) {
        const closed = { ...state, accountDialogOpen: false }
        if (state.left === action.id) return { state: closed, effects: [] }
        return { state: { ...closed, left: action.id }, effects: [{ type: 'leftOpened', id: action.id }] }
      }
      if (state.left === action.id) return { state: { ...state, left: null }, effects: [] }
      return { state: { ...state, left: action.id }, effects: [{ type: 'leftOpened', id: action.id }] }
    }
    case 'toggleRight': {
      if (!visible(action.id)) return same
      return { state: { ...state, right: state.right === action.id ? null : action.id }, effects: [] }
    }
    case 'toggleBottomTab': {
      let next = state
      if (state.accountDialogOpen) {
        next = { ...state, accountDialogOpen: false }
        if (state.bottomTab === action.tab) return { state: next, effects: [] }
      }
      if (next.bottomTab === action.tab && next.bottomShown) return { state: { ...next, bottomShown: false }, effects: [] }
      return showBottomTab(next, action.tab)
    }
    case 'selectBottomTab':
      return showBottomTab(state, action.tab)
    case 'toggleBottomExpanded':
      return { state: { ...state, bottomExpanded: !state.bottomExpanded }, effects: [] }
    case 'openAccountDialog':
      return {
        state: { ...state, profileMenuOpen: false, accountTab: action.tab, accountDialogOpen: true },
        effects: [{ type: 'accountTabSelected', tab: action.tab }],
      }
    case 'openPendingTransactions':
      return {
        state: { ...state, profileMenuOpen: false, accountTab: 'pending-tx', accountDialogOpen: true, pendingKind: action.kind },
        effects: [{ type: 'pendingSelected', kind: action.kind }],
      }
    case 'closeAccountDialog':
      return state.accountDialogOpen ? { state: { ...state, accountDialogOpen: false }, effects: [] } : same
    case 'setProfileMenu':
      return state.profileMenuOpen === action.open ? same : { state: { ...state, profileMenuOpen: action.open }, effects: [] }
    case 'setBalanceMenu':
      return state.balanceMenuOpen === action.open ? same : { state: { ...state, balanceMenuOpen: action.open }, effects: [] }
    case 'openFunds':
      return { state: { ...state, profileMenuOpen: false, balanceMenuOpen: false, funds: action.request }, effects: [] }
    case 'closeFunds':
      return state.funds ? { state: { ...state, funds: null }, effects: [] } : same
    case 'escape':
      // Only the first that applies: the dialog, then the avatar menu, then the balance menu.
      if (state.accountDialogOpen) return { state: { ...state, accountDialogOpen: false }, effects: [] }
      if (state.profileMenuOpen) return { state: { ...state, profileMenuOpen: false }, effects: [] }
      if (state.balanceMenuOpen) return { state: { ...state, balanceMenuOpen: false }, effects: [] }
      return same
  }
}

/** Closes the side panels whose module turned out to be hidden (after the modules load). */
export function withoutHidden(state: NavigationState, visible: PanelVisibility): NavigationState {
  const left = state.left && !visible(state.left) ? null : state.left
  const right = state.right && !visible(state.right) ? null : state.right
  return left === state.left && right === state.right ? state : { ...state, left, right }
}

/**
 * The stored layout, applied at start: a panel whose module is hidden stays
 * closed, and where two side panels do not fit the left one is kept.
 */
export function restoredNavigation(
  layout: { left: string | null; right: string | null; bottomShown: boolean },
  visible: PanelVisibility,
  fit = true,
): NavigationState {
  const left = isLeftPanel(layout.left) && visible(layout.left) ? layout.left : null
  const right = isRightPanel(layout.right) && visible(layout.right) ? layout.right : null
  return withSidePanelsThatFit({ ...INITIAL_NAVIGATION, left, right, bottomShown: layout.bottomShown }, fit)
}

/**
 * The panels at start, once the preferences and modules are known: the stored
 * ones, unless the user opened or closed a panel meanwhile (their clicks stand,
 * less what cannot be shown).
 */
export function startPanels(
  now: NavigationState, before: NavigationState, stored: NavigationState, visible: PanelVisibility, fit: boolean,
): NavigationState {
  const moved = now.left !== before.left || now.right !== before.right || now.bottomShown !== before.bottomShown
  if (moved) return withSidePanelsThatFit(withoutHidden(now, visible), fit)
  return { ...now, left: stored.left, right: stored.right, bottomShown: stored.bottomShown }
}
