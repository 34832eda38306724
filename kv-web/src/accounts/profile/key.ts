// How the frame reaches the profile: a holder whose code loads on first need,
// and the picture the header shows (set once the profile is read).
import { computed, inject, shallowRef, type ComputedRef, type InjectionKey, type ShallowRef } from 'vue'
import { countryCodeOf, injectSession, type TerminalUser } from '../../session/user'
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

/** The user's own names as the profile holds them (set once it is read). */
export interface OwnNames {
  readonly first_name: string
  readonly last_name: string
  readonly username: string
}
export const ProfileNamesKey: InjectionKey<ShallowRef<OwnNames | null>> = Symbol('profileNames')

/** How the user appears in rankings and leaderboards: their name, handle and country. */
export interface OwnIdentity {
  readonly name: string
  readonly handle: string
  /** Two-letter country code in lower case, or null. */
  readonly country: string | null
}

const text = (v: unknown) => (typeof v === 'string' ? v.trim() : '')

/**
 * The profile's first and last names, else the sign-up name, else "User"; the
 * handle "@" + username, else "@user" + the id's last six characters; the
 * profile's country, else the ranking row's, else the sign-up's.
 */
export function ownIdentity(user: TerminalUser | null, names: OwnNames | null, countries: ProfileCountries): OwnIdentity {
  const profileName = [text(names?.first_name), text(names?.last_name)].filter(Boolean).join(' ')
  const name = profileName || text(user?.metadata.full_name) || text(user?.metadata.name) || 'User'
  const username = text(names?.username)
  const handle = username ? `@${username}` : `@user${(user?.id ?? '').replace(/-/g, '').slice(-6)}`
  return { name, handle, country: countries.profile ?? countries.ranking ?? countryCodeOf(user) }
}

/** The signed-in user's identity for the rows that show them among others. */
export function useOwnIdentity(): ComputedRef<OwnIdentity> {
  const session = injectSession()
  const names = inject(ProfileNamesKey, () => shallowRef<OwnNames | null>(null), true)
  const countries = injectProfileCountries()
  return computed(() => ownIdentity(session.user.value, names.value, countries.value))
}
