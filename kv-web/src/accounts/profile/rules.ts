// Profile rules without state: the username rule and its sanitising, the
// completeness of a profile, the mapping of save errors, the storage paths of
// the avatar and the identity documents.

export const USERNAME_RULE = /^[a-z][a-z0-9_]{2,19}$/
export type UsernameState = 'idle' | 'checking' | 'available' | 'taken' | 'invalid'
export const KYC_TYPES = ['id_front', 'id_back', 'utility_bill'] as const
export type KycType = (typeof KYC_TYPES)[number]

/** Lower case, only a–z, 0–9 and "_", at most 20 characters. */
export function sanitizeUsername(text: string): string {
  return text.toLowerCase().replace(/[^a-z0-9_]/g, '').slice(0, 20)
}

export const isValidUsername = (text: string): boolean => USERNAME_RULE.test(text)

/** The state a field shows before (or instead of) asking the service. */
export function usernameState(text: string, saved: string | null): UsernameState | 'check' {
  if (saved !== null && text === saved) return 'idle'
  if (!isValidUsername(text)) return text ? 'invalid' : 'idle'
  return 'check'
}

export interface ProfileForm {
  first_name: string
  last_name: string
  username: string
  date_of_birth: string
  phone: string
  address: string
  country_code: string
}

/** Names both present and a username that follows the rule. */
export function isProfileComplete(p: Pick<ProfileForm, 'first_name' | 'last_name' | 'username'>): boolean {
  return !!p.first_name.trim() && !!p.last_name.trim() && isValidUsername(p.username.trim())
}

/** The update of the profile card: empties as null; the username only when it follows the rule. */
export function profileUpdate(form: ProfileForm): Record<string, string | null> {
  const orNull = (s: string) => (s.trim() ? s.trim() : null)
  const update: Record<string, string | null> = {
    first_name: orNull(form.first_name),
    last_name: orNull(form.last_name),
    date_of_birth: orNull(form.date_of_birth),
    phone: orNull(form.phone),
    address: orNull(form.address),
  }
  const display = [form.first_name.trim(), form.last_name.trim()].filter(Boolean).join(' ')
  if (display) update.display_name = display
  const username = form.username.trim().toLowerCase()
  if (isValidUsername(username)) update.username = username
  return update
}

export type SaveErrorKind = 'taken' | 'rule' | null

/** 23505 or a duplicate: the username is taken; 23514 or the format check: the rule. */
export function saveErrorKind(error: { code?: string | null; message?: string | null } | null | undefined): SaveErrorKind {
  const code = error?.code ?? ''
  const message = error?.message ?? ''
  if (code === '23505' || /duplicate key|unique/i.test(message)) return 'taken'
  if (code === '23514' || /check constraint|username_format/i.test(message)) return 'rule'
  return null
}

const extensionOf = (name: string): string => {
  const dot = name.lastIndexOf('.')
  return dot >= 0 ? name.slice(dot + 1) : ''
}

export function avatarPath(userId: string, fileName: string, now: number): string {
  return `${userId}/avatar_${now}.${extensionOf(fileName)}`
}

export function kycPath(masterId: string, type: KycType, fileName: string, now: number): string {
  return `kyc/${masterId}/${type}_${now}.${extensionOf(fileName)}`
}

/** "approved", "rejected", anything else pending. */
export function kycStatus(status: string | null | undefined): 'approved' | 'rejected' | 'pending' {
  return status === 'approved' || status === 'rejected' ? status : 'pending'
}

const stripAccents = (s: string) => s.normalize('NFD').replace(/[\u0300-\u036f]/g, '').toLowerCase().trim()

/** A stored country as a listed code: the code itself, or a name matched ignoring case and accents. */
export function countryCodeFor(stored: string | null | undefined, countries: readonly { code: string; name: string }[]): string {
  const text = (stored ?? '').trim()
  if (!text) return ''
  const lower = text.toLowerCase()
  if (countries.some((c) => c.code === lower)) return lower
  return countries.find((c) => stripAccents(c.name) === stripAccents(text))?.code ?? ''
}
