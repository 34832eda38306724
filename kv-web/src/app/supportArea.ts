// The support chat, created once per terminal. Its code arrives on first
// need: when the support panel opens, or a few seconds after sign-in so that
// the rail badge can follow the user's unread support messages.
import { watch } from 'vue'
import type { BackendClient } from '../platform/backend'
import type { Accounts } from '../accounts/accounts'
import type { RailBadges } from '../session/frame/badges'
import type { Modules } from '../settings/modules'
import { SupportKey } from '../help/support/key'
import { lazyService, type LazyServices } from './lazyService'

/** How long after the terminal is ready the badge's code is fetched (the start's own loads go first). */
const BADGE_DELAY_MS = 3000

export interface SupportAreaInputs {
  backend: BackendClient
  accounts: Accounts
  userId: () => string | null
  email: () => string | null
  badges: RailBadges
  modules: Modules
  lazy: LazyServices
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
  watch(
    () => Boolean(inputs.userId() && inputs.accounts.master.value && inputs.modules.isModuleVisible('support')),
    (ready) => {
      clearTimeout(timer)
      if (!ready) return
      timer = setTimeout(() => {
        void holder.load().then((s) => s.watchUnread()).catch((e: unknown) => console.error('[support] the chat failed to load', e))
      }, BADGE_DELAY_MS)
    },
    { immediate: true },
  )
  return holder
}
