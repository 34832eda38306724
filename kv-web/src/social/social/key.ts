// How components reach the social area: the terminal provides a holder whose
// code loads when a social panel first opens.
import { inject, type InjectionKey } from 'vue'
import type { LazyService } from '../../lib/lazy'
import type { Social } from './index'
import type { LeaderRef } from '../leaders'

export const SocialKey: InjectionKey<LazyService<Social>> = Symbol('social')

export function injectSocial(): Social {
  const holder = inject(SocialKey, null)
  if (!holder) throw new Error('the social area is not provided')
  return holder.get()
}

/** Opens a trader's profile in the copy panel (rankings, lists); loads the social area on first use. */
export type OpenLeaderProfile = (leader: LeaderRef) => void
export const OpenLeaderProfileKey: InjectionKey<OpenLeaderProfile> = Symbol('openLeaderProfile')

export function injectOpenLeaderProfile(): OpenLeaderProfile {
  return inject(OpenLeaderProfileKey, () => () => undefined, true)
}
