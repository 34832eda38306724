import { describe, expect, it, vi } from 'vitest'
import { effectScope } from 'vue'
import { fitsTwoSidePanels, INITIAL_NAVIGATION, startPanels, navigate, restoredNavigation, useNavigation, type NavigationAction, type NavigationState } from './index'

// Modules switched off for these cases: support and agent-ia.
const visible = (id: string) => id !== 'support' && id !== 'agent-ia'

function run(actions: NavigationAction[], start: Partial<NavigationState> = {}): NavigationState {
  let state: NavigationState = { ...INITIAL_NAVIGATION, ...start }
  for (const a of actions) state = navigate(state, a, visible).state
  return state
}

const L = (id: NavigationState['left'] & string): NavigationAction => ({ type: 'toggleLeft', id })
const B = (tab: NavigationState['bottomTab']): NavigationAction => ({ type: 'toggleBottomTab', tab })
const dialog: NavigationAction = { type: 'openAccountDialog', tab: 'settings' }
const esc: NavigationAction = { type: 'escape' }

describe('navigation rules', () => {
  it.each<[string, NavigationAction[], Partial<NavigationState>, Partial<NavigationState>]>([
    ['Trade opens the ticket', [L('tradingForm')], {}, { left: 'tradingForm' }],
    ['Trade again closes it', [L('tradingForm'), L('tradingForm')], {}, { left: null }],
    ['Trade a third time opens it again', [L('tradingForm'), L('tradingForm'), L('tradingForm')], {}, { left: 'tradingForm' }],
    ['another left button replaces the panel', [L('tradingForm'), L('accounts')], {}, { left: 'accounts' }],
    ['with the dialog open, the open panel’s button only closes the dialog', [L('accounts'), dialog, L('accounts')], {}, { left: 'accounts', accountDialogOpen: false }],
    ['with the dialog open, another button closes it and opens its panel', [L('accounts'), dialog, L('tradingForm')], {}, { left: 'tradingForm', accountDialogOpen: false }],
    ['a hidden module’s panel cannot open', [L('support')], {}, { left: null }],
    ['a hidden module’s button does not even close the dialog', [dialog, L('support')], {}, { accountDialogOpen: true }],
    ['right panel toggles', [{ type: 'toggleRight', id: 'watchlist' }, { type: 'toggleRight', id: 'alerts' }], {}, { right: 'alerts' }],
    ['right panel of a hidden module stays shut', [{ type: 'toggleRight', id: 'agent-ia' }], { right: 'watchlist' }, { right: 'watchlist' }],
    ['History while history shows hides the panel', [B('history')], { bottomShown: true, bottomTab: 'history' }, { bottomShown: false, bottomTab: 'history' }],
    ['then Transactions shows it on that tab', [B('history'), B('transactions')], { bottomShown: true, bottomTab: 'history' }, { bottomShown: true, bottomTab: 'transactions' }],
    ['a hidden panel shows on its current tab', [B('positions')], { bottomShown: false }, { bottomShown: true, bottomTab: 'positions' }],
    ['with the dialog open, the current tab only closes the dialog', [dialog, B('positions')], { bottomShown: true }, { bottomShown: true, accountDialogOpen: false }],
    ['select never hides', [{ type: 'selectBottomTab', tab: 'positions' }], { bottomShown: true }, { bottomShown: true, bottomTab: 'positions' }],
    ['opening the dialog closes the profile menu', [{ type: 'setProfileMenu', open: true }, dialog], {}, { profileMenuOpen: false, accountDialogOpen: true, accountTab: 'settings' }],
    ['pending transactions select their tab and kind', [{ type: 'openPendingTransactions', kind: 'withdrawal' }], {}, { accountTab: 'pending-tx', pendingKind: 'withdrawal', accountDialogOpen: true }],
    ['Escape closes the dialog before the balance menu', [{ type: 'setBalanceMenu', open: true }, dialog, esc], {}, { accountDialogOpen: false, balanceMenuOpen: true }],
    ['a second Escape closes the balance menu', [{ type: 'setBalanceMenu', open: true }, dialog, esc, esc], {}, { balanceMenuOpen: false }],
    ['Escape closes the avatar menu before the balance menu', [{ type: 'setBalanceMenu', open: true }, { type: 'setProfileMenu', open: true }, esc], {}, { profileMenuOpen: false, balanceMenuOpen: true }],
  ])('%s', (_name, actions, start, expected) => {
    expect(run(actions, start)).toMatchObject(expected)
  })

  it('asks for loads only when a panel or tab is shown', () => {
    const opened = navigate(INITIAL_NAVIGATION, L('tournaments'), visible)
    expect(opened.effects).toEqual([{ type: 'leftOpened', id: 'tournaments' }])
    expect(navigate(opened.state, L('tournaments'), visible).effects).toEqual([])
    expect(navigate(INITIAL_NAVIGATION, B('transactions'), visible).effects).toEqual([{ type: 'bottomTabShown', tab: 'transactions' }])
  })

  it.each([
    [{ left: 'support', right: 'agent-ia', bottomShown: true }, { left: null, right: null, bottomShown: true }],
    [{ left: 'tradingForm', right: 'watchlist', bottomShown: false }, { left: 'tradingForm', right: 'watchlist', bottomShown: false }],
    [{ left: 'nonsense', right: '', bottomShown: false }, { left: null, right: null, bottomShown: false }],
  ])('a stored layout %j starts as %j (hidden modules stay shut)', (layout, expected) => {
    expect(restoredNavigation(layout, visible)).toMatchObject(expected)
  })
})

describe('useNavigation', () => {
  it('hands effects to listeners until they unsubscribe', () => {
    const scope = effectScope()
    const nav = scope.run(() => useNavigation({ isPanelVisible: visible }))!
    const seen = vi.fn()
    const stop = nav.onEffect(seen)
    nav.toggleBottomTab('history')
    stop()
    nav.toggleLeft('tutorials')
    expect(seen.mock.calls).toEqual([[{ type: 'bottomTabShown', tab: 'history' }]])
    expect(nav.escape()).toBe(false)
    nav.openAccountDialog('account')
    expect(nav.escape()).toBe(true)
    scope.stop()
  })
})

describe('panels of hidden modules', () => {
  it('close once the modules are known, leaving everything else as it is', async () => {
    const { withoutHidden } = await import('./rules')
    const state = { ...INITIAL_NAVIGATION, left: 'support' as const, right: 'watchlist' as const, bottomShown: true, accountDialogOpen: true }
    expect(withoutHidden(state, visible)).toEqual({ ...state, left: null })
    const fine = { ...INITIAL_NAVIGATION, left: 'accounts' as const }
    expect(withoutHidden(fine, visible)).toBe(fine)
  })
})

describe('side panels at the window\'s width', () => {
  const R = (id: NavigationState['right'] & string): NavigationAction => ({ type: 'toggleRight', id })
  const at = (width: number, actions: NavigationAction[], start: Partial<NavigationState>) => {
    let state: NavigationState = { ...INITIAL_NAVIGATION, ...start }
    for (const a of actions) state = navigate(state, a, visible, () => fitsTwoSidePanels(width)).state
    return { left: state.left, right: state.right }
  }

  it.each<[number, NavigationAction[], Partial<NavigationState>, Partial<NavigationState>]>([
    [1024, [R('watchlist')], { left: 'tradingForm' }, { left: null, right: 'watchlist' }],
    [1024, [L('accounts')], { right: 'watchlist' }, { left: 'accounts', right: null }],
    [1024, [R('watchlist'), L('tradingForm')], { left: 'tradingForm' }, { left: 'tradingForm', right: null }],
    [1024, [R('alerts'), R('alerts')], { left: 'tradingForm' }, { left: null, right: null }],
    [1280, [R('watchlist')], { left: 'tradingForm' }, { left: 'tradingForm', right: 'watchlist' }],
    [1440, [L('accounts')], { right: 'watchlist' }, { left: 'accounts', right: 'watchlist' }],
  ])('at %i px wide', (width, actions, start, expected) => {
    expect(at(width, actions, start)).toEqual(expected)
  })

  it.each([
    [1024, { left: 'tradingForm', right: null }],
    [1167, { left: 'tradingForm', right: null }],
    [1168, { left: 'tradingForm', right: 'watchlist' }],
  ])('a stored layout of both panels opens what fits at %i px', (width, expected) => {
    const s = restoredNavigation({ left: 'tradingForm', right: 'watchlist', bottomShown: true }, visible, fitsTwoSidePanels(width))
    expect({ left: s.left, right: s.right }).toEqual(expected)
  })
})

describe('the panels at start', () => {
  const stored = { ...INITIAL_NAVIGATION, left: 'leaders' as const, right: null, bottomShown: true }
  it.each<[string, Partial<NavigationState>, Partial<NavigationState>]>([
    ['the stored panels when nothing was clicked', {}, { left: 'leaders', right: null, bottomShown: true }],
    ['a panel opened meanwhile stands', { right: 'watchlist' }, { left: null, right: 'watchlist', bottomShown: false }],
    ['a hidden module opened meanwhile closes', { left: 'support' }, { left: null, right: null, bottomShown: false }],
    ['a dialog opened meanwhile keeps the stored panels', { accountDialogOpen: true }, { left: 'leaders', right: null, bottomShown: true, accountDialogOpen: true }],
  ])('%s', (_case, meanwhile, expected) => {
    expect(startPanels({ ...INITIAL_NAVIGATION, ...meanwhile }, INITIAL_NAVIGATION, stored, visible, true)).toMatchObject(expected)
  })
})
