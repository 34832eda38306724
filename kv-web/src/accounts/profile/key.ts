// How the frame reaches the profile: a holder whose code loads on first need,
// and the picture the header shows (set once the profile is read).
import { inject, shallowRef, type InjectionKey, type ShallowRef } from 'vue'
import type { LazyService } from '../../lib/lazy'
import type { Profile } from './index'

/** The picture shown for a user without one, or whose picture fails to load. */
export const DEFAULT_AVATAR = '/img/avatar-default.svg'

export const ProfileKey: InjectionKey<LazyService<Profile>> = Symbol('profile')
export const ProfileAvatarKey: InjectionKey<ShallowRef<string | null>> = Symbol('profileAvatar')
export const ProfileVipKey: InjectionKey<ShallowRef<boolean>> = Symbol('profileVip')
/** The countries the flag may come from, as two-letter codes; null until known. */
export interface ProfileCountries {
  readonly profile: string | null
  readonly ranking: string | null
}
export const ProfileCountryKey: InjectionKey<ShallowRef<ProfileCountries>> = Symbol('profileCountry')

export function injectProfile(): Profile {
  const holder = inject(ProfileKey, null)
  if (!holder) throw new Error('the profile is not provided')
  return holder.get()
}

/** The profile's picture for the header; null until the profile is read. */
export function injectProfileAvatar(): ShallowRef<string | null> {
  return inject(ProfileAvatarKey, () => shallowRef<string | null>(null), true)
}

/** Whether the header's avatar carries the VIP badge (the user's ranking row says so). */
export function injectProfileVip(): ShallowRef<boolean> {
  return inject(ProfileVipKey, () => shallowRef(false), true)
}

/** Where the flag's country comes from: the profile's, else the user's ranking row's. */
export function injectProfileCountries(): ShallowRef<ProfileCountries> {
  return inject(ProfileCountryKey, () => shallowRef<ProfileCountries>({ profile: null, ranking: null }), true)
}
