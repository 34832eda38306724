// The support chat, created once per terminal. Its code arrives on first
// need: when the support panel opens, or a few seconds after sign-in and the
// first chart's bars so that the rail badge can follow the user's unread
// support messages.
import { onScopeDispose, watch } from 'vue'
import type { BackendClient } from '../platform/backend'
import type { Accounts } from '../accounts/accounts'
import type { RailBadges } from '../session/frame/badges'
import type { Modules } from '../settings/modules'
import { SupportKey } from '../help/support/key'
import { lazyService, type LazyServices } from './lazyService'
import type { FirstBars } from './firstBars'

/** How long after the terminal is ready and its first bars are drawn the badge's code is fetched (the start's own loads go first). */
const BADGE_DELAY_MS = 3000

export interface SupportAreaInputs {
  backend: BackendClient
  accounts: Accounts
  userId: () => string | null
  email: () => string | null
  badges: RailBadges
  modules: Modules
  lazy: LazyServices
  firstBars?: Pick<FirstBars, 'drawn'>
}

export function provideSupport(inputs: SupportAreaInputs) {
  const holder = inputs.lazy.provide(SupportKey, lazyService(async () => {
    const [{ useSupport }, { supportPort }] = await Promise.all([import('../help/support'), import('../help/support/port')])
    return () => {
      const support = useSupport({
        port: supportPort(inputs.backend),
        userId: inputs.userId,
        masterAccountId: () => inputs.accounts.master.value?.id ?? null,
        email: inputs.email,
      })
      watch(support.unreadCount, (n) => inputs.badges.set('support', n), { immediate: true })
      return support
    }
  }))
  let timer: ReturnType<typeof setTimeout> | undefined
  // Counts the changes of readiness, so that a wait for the first bars that ends
  // after another change starts nothing.
  let turn = 0
  watch(
    () => Boolean(inputs.userId() && inputs.accounts.master.value && inputs.modules.isModuleVisible('support')),
    (ready) => {
      clearTimeout(timer)
      const mine = ++turn
      if (!ready) return
      void (inputs.firstBars?.drawn ?? Promise.resolve()).then(() => {
        if (mine !== turn) return
        timer = setTimeout(() => {
          void holder.load().then((s) => s.watchUnread()).catch((e: unknown) => console.error('[support] the chat failed to load', e))
        }, BADGE_DELAY_MS)
      })
    },
    { immediate: true },
  )
  onScopeDispose(() => {
    turn++
    clearTimeout(timer)
  })
  return holder
}
