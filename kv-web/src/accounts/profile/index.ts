// The user's public profile and identity documents: the profile card's form
// and save, the live username check, the avatar upload, the documents with
// their statuses and signed view links, and the profile-completion dialog.
import { computed, onScopeDispose, shallowRef } from 'vue'
import type { BackendError } from '../../lib/backendResult'
import {
  avatarPath, isProfileComplete, kycPath, profileUpdate, sanitizeUsername, saveErrorKind, usernameState,
  type KycType, type ProfileForm, type UsernameState,
} from './rules'

export * from './rules'

type Answer<T> = PromiseLike<{ data: T | null; error: (BackendError & { code?: string | null }) | null }>

export const PROFILE_COLUMNS = 'display_name, username, avatar_url, country_code, first_name, last_name, date_of_birth, phone, address, show_real_name'
export const KYC_COLUMNS = 'id, master_account_id, document_type, file_url, status, created_at, updated_at'

export interface ProfileRow {
  readonly display_name?: string | null
  readonly username?: string | null
  readonly avatar_url?: string | null
  readonly country_code?: string | null
  readonly first_name?: string | null
  readonly last_name?: string | null
  readonly date_of_birth?: string | null
  readonly phone?: string | null
  readonly address?: string | null
  readonly show_real_name?: boolean | null
}

export interface KycDocument {
  readonly id: string
  readonly master_account_id: string
  readonly document_type: string
  readonly file_url: string
  readonly status: string | null
  readonly created_at: string | null
  readonly updated_at: string | null
}

/** The backend operations of the profile. */
export interface ProfileSource {
  readProfile(userId: string): Answer<ProfileRow>
  updateProfile(userId: string, patch: Record<string, unknown>): Answer<unknown>
  usernameAvailable(name: string): Answer<boolean>
  upload(bucket: 'avatars' | 'kyc-documents', path: string, file: File): Answer<unknown>
  publicUrl(bucket: 'avatars', path: string): string
  signedUrl(bucket: 'kyc-documents', path: string, seconds: number): Answer<{ signedUrl: string }>
  readDocuments(masterId: string): Answer<KycDocument[]>
  insertDocument(row: { master_account_id: string; document_type: KycType; file_url: string }): Answer<unknown>
  updateDocument(id: string, patch: { file_url: string; status: 'pending'; updated_at: string }): Answer<unknown>
  /**
   * The user's own row of the trader ranking for the period starting on the
   * given day (the ranking holds one row per period), when they are ranked.
   */
  readOwnRanking(userId: string, periodStart: string): Answer<{ is_vip?: boolean | null; country_code?: string | null } | null>
}

export interface UseProfileInputs {
  source: ProfileSource
  userId: () => string | null
  masterId: () => string | null
  /** The header's picture follows the profile's. */
  onAvatar: (url: string | null) => void
  /** The header's VIP badge follows the user's own ranking row. */
  onVip?: (vip: boolean) => void
  /** The names and username as read, for the rows that show the user among others. */
  onNames?: (names: { first_name: string; last_name: string; username: string }) => void
  /** The flag's country: the profile's, else the ranking row's (either may be null). */
  onCountry?: (from: 'profile' | 'ranking', code: string | null) => void
  t: (key: string) => string
}

export interface UseProfileOptions {
  now?: () => number
  checkDelayMs?: number
  savedShownMs?: number
}

const text = (v: unknown): string => (typeof v === 'string' ? v : '')
const messageOf = (e: unknown): string => {
  const m = (e as { message?: unknown } | null)?.message
  return typeof m === 'string' ? m : ''
}

/** A two-letter country code in lower case, or null. */
function countryCode(v: unknown): string | null {
  const code = typeof v === 'string' ? v.trim().toLowerCase() : ''
  return /^[a-z]{2}$/.test(code) ? code : null
}

/** The Monday (UTC) of the week holding `now`, as YYYY-MM-DD: the ranking's weekly period. */
export function weekStart(now: Date): string {
  const day = new Date(Date.UTC(now.getUTCFullYear(), now.getUTCMonth(), now.getUTCDate()))
  day.setUTCDate(day.getUTCDate() - ((day.getUTCDay() + 6) % 7))
  return day.toISOString().slice(0, 10)
}

function emptyForm(): ProfileForm {
  return { first_name: '', last_name: '', username: '', date_of_birth: '', phone: '', address: '', country_code: '' }
}

/** One username field's live check: sanitising, the rule, then the service 400 ms after typing stops. */
export function useUsernameCheck(available: (name: string) => Promise<boolean>, saved: () => string | null, delayMs = 400) {
  const state = shallowRef<UsernameState>('idle')
  const value = shallowRef('')
  let timer: ReturnType<typeof setTimeout> | null = null
  onScopeDispose(() => {
    if (timer) clearTimeout(timer)
  })
  /** Returns the text the field must hold (the sanitised one). */
  function input(typed: string): string {
    const clean = sanitizeUsername(typed)
    value.value = clean
    if (timer) clearTimeout(timer)
    timer = null
    const first = usernameState(clean, saved())
    if (first !== 'check') {
      state.value = first
      return clean
    }
    state.value = 'checking'
    timer = setTimeout(async () => {
      timer = null
      let free = false
      try {
        free = await available(clean)
      } catch {
        free = false
      }
      if (value.value === clean) state.value = free ? 'available' : 'taken'
    }, delayMs)
    return clean
  }
  return {
    state: computed(() => state.value),
    value: computed(() => value.value),
    input,
    set: (s: UsernameState) => void (state.value = s),
  }
}

export function useProfile(inputs: UseProfileInputs, options: UseProfileOptions = {}) {
  const now = options.now ?? Date.now
  const { source, t } = inputs
  const form = shallowRef<ProfileForm>(emptyForm())
  const savedUsername = shallowRef<string | null>(null)
  const showRealName = shallowRef(true)
  let privacySaving = false
  const loading = shallowRef(false)
  const loadError = shallowRef('')
  const saving = shallowRef(false)
  const saved = shallowRef(false)
  const saveError = shallowRef('')
  const avatarUrl = shallowRef<string | null>(null)
  const avatarBusy = shallowRef(false)
  const avatarError = shallowRef('')
  const documents = shallowRef<readonly KycDocument[]>([])
  const uploading = shallowRef<KycType | null>(null)
  const docError = shallowRef('')
  let savedTimer: ReturnType<typeof setTimeout> | null = null
  onScopeDispose(() => {
    if (savedTimer) clearTimeout(savedTimer)
  })

  const available = async (name: string): Promise<boolean> => {
    const { data, error } = await source.usernameAvailable(name)
    return !error && data === true
  }
  const cardUsername = useUsernameCheck(available, () => savedUsername.value, options.checkDelayMs)
  const dialogUsername = useUsernameCheck(available, () => null, options.checkDelayMs)

  async function loadProfile(): Promise<ProfileRow | null> {
    const uid = inputs.userId()
    if (!uid) return null
    loading.value = true
    loadError.value = ''
    try {
      const { data, error } = await source.readProfile(uid)
      if (error || !data) throw error ?? new Error('')
      form.value = {
        first_name: text(data.first_name), last_name: text(data.last_name), username: text(data.username),
        date_of_birth: text(data.date_of_birth), phone: text(data.phone), address: text(data.address), country_code: text(data.country_code),
      }
      savedUsername.value = sanitizeUsername(text(data.username))
      showRealName.value = data.show_real_name !== false
      avatarUrl.value = data.avatar_url || null
      inputs.onAvatar(avatarUrl.value)
      inputs.onCountry?.('profile', countryCode(data.country_code))
      inputs.onNames?.({ first_name: text(data.first_name), last_name: text(data.last_name), username: savedUsername.value ?? '' })
      cardUsername.input(form.value.username)
      return data
    } catch (e) {
      loadError.value = messageOf(e) || t('tr.err.errorLoadingProfile')
      return null
    } finally {
      loading.value = false
    }
  }

  function setField(field: keyof ProfileForm, value: string): void {
    if (field === 'username') value = cardUsername.input(value)
    form.value = { ...form.value, [field]: value }
    saveError.value = ''
  }

  const canSave = computed(() => !saving.value && !['taken', 'invalid', 'checking'].includes(cardUsername.state.value))

  function saveFailure(error: unknown, fallback: string): string {
    const kind = saveErrorKind(error as { code?: string; message?: string })
    if (kind === 'taken') return t('tr.account.usernameTaken')
    if (kind === 'rule') return t('tr.err.usernameRule')
    return messageOf(error) || fallback
  }

  async function saveProfile(): Promise<boolean> {
    const uid = inputs.userId()
    if (!uid || !canSave.value) return false
    saving.value = true
    saveError.value = ''
    try {
      const update = profileUpdate(form.value)
      const { error } = await source.updateProfile(uid, update)
      if (error) {
        saveError.value = saveFailure(error, t('tr.err.errorSavingProfile'))
        return false
      }
      if (typeof update.username === 'string') savedUsername.value = update.username
      inputs.onNames?.({ first_name: form.value.first_name.trim(), last_name: form.value.last_name.trim(), username: savedUsername.value ?? '' })
      saved.value = true
      if (savedTimer) clearTimeout(savedTimer)
      savedTimer = setTimeout(() => void (saved.value = false), options.savedShownMs ?? 2500)
      return true
    } catch (e) {
      saveError.value = messageOf(e) || t('tr.err.errorSavingProfile')
      return false
    } finally {
      saving.value = false
    }
  }

  async function uploadAvatar(file: File): Promise<void> {
    const uid = inputs.userId()
    if (!uid || avatarBusy.value) return
    avatarBusy.value = true
    avatarError.value = ''
    try {
      const path = avatarPath(uid, file.name, now())
      const up = await source.upload('avatars', path, file)
      if (up.error) throw up.error
      const url = source.publicUrl('avatars', path)
      const { error } = await source.updateProfile(uid, { avatar_url: url })
      if (error) throw error
      avatarUrl.value = url
      inputs.onAvatar(url)
    } catch (e) {
      avatarError.value = messageOf(e) || t('tr.err.avatarUploadFailed')
    } finally {
      avatarBusy.value = false
    }
  }

  async function loadDocuments(): Promise<void> {
    const master = inputs.masterId()
    if (!master) return
    try {
      const { data, error } = await source.readDocuments(master)
      if (error) throw error
      documents.value = Object.freeze([...(data ?? [])])
    } catch (e) {
      console.error('Error loading KYC documents', messageOf(e))
    }
  }

  async function uploadDocument(type: KycType, file: File): Promise<void> {
    const master = inputs.masterId()
    if (!master || uploading.value) return
    uploading.value = type
    docError.value = ''
    try {
      const path = kycPath(master, type, file.name, now())
      const up = await source.upload('kyc-documents', path, file)
      if (up.error) throw up.error
      const existing = documents.value.find((d) => d.document_type === type)
      const { error } = existing
        ? await source.updateDocument(existing.id, { file_url: path, status: 'pending', updated_at: new Date(now()).toISOString() })
        : await source.insertDocument({ master_account_id: master, document_type: type, file_url: path })
      if (error) throw error
      await loadDocuments()
    } catch (e) {
      docError.value = messageOf(e) || t('tr.err.uploadFailed')
    } finally {
      uploading.value = null
    }
  }

  /** A link to the document valid for 300 s; null with the card's error set when none could be made. */
  async function documentLink(doc: KycDocument): Promise<string | null> {
    docError.value = ''
    try {
      const { data, error } = await source.signedUrl('kyc-documents', doc.file_url, 300)
      if (error || !data?.signedUrl) throw error ?? new Error('')
      return data.signedUrl
    } catch (e) {
      docError.value = messageOf(e) || t('tr.err.couldNotGenerateLink')
      return null
    }
  }

  // --- the profile-completion dialog ---
  const completionOpen = shallowRef(false)
  const completion = shallowRef({ first_name: '', last_name: '', country_code: '' })
  const completionSaving = shallowRef(false)
  const completionError = shallowRef('')
  const completionFirstSession = shallowRef(false)
  // A country stored at sign-up stays: the database refuses to change it, so the dialog neither offers nor sends a change.
  const storedCountry = shallowRef('')

  /** At start: opens the dialog pre-filled when the profile lacks a name or a valid username. */
  async function checkCompletion(countryOf: (stored: string) => string, firstSession = false): Promise<boolean> {
    const row = await loadProfile()
    if (!row) return false
    const complete = isProfileComplete({ first_name: text(row.first_name), last_name: text(row.last_name), username: text(row.username) })
    if (complete) return false
    storedCountry.value = text(row.country_code).trim()
    completion.value = { first_name: text(row.first_name), last_name: text(row.last_name), country_code: countryOf(text(row.country_code)) }
    dialogUsername.input(text(row.username))
    completionFirstSession.value = firstSession
    completionOpen.value = true
    return true
  }
  function setCompletionField(field: 'first_name' | 'last_name' | 'country_code', value: string): void {
    if (field === 'country_code' && storedCountry.value) return
    completion.value = { ...completion.value, [field]: field === 'country_code' ? value : value.slice(0, 40) }
    completionError.value = ''
  }
  const canContinue = computed(
    () =>
      !!completion.value.first_name.trim() && !!completion.value.last_name.trim() &&
      (!!storedCountry.value || !!completion.value.country_code) &&
      dialogUsername.state.value === 'available' && !completionSaving.value,
  )
  async function completeProfile(): Promise<boolean> {
    const uid = inputs.userId()
    if (!uid || !canContinue.value) return false
    completionSaving.value = true
    completionError.value = ''
    const first = completion.value.first_name.trim()
    const last = completion.value.last_name.trim()
    const username = dialogUsername.value.value
    try {
      const { error } = await source.updateProfile(uid, {
        first_name: first, last_name: last, username, display_name: `${first} ${last}`,
        ...(storedCountry.value ? {} : { country_code: completion.value.country_code.toLowerCase() }),
      })
      if (error) {
        const kind = saveErrorKind(error)
        if (kind) dialogUsername.set('taken')
        completionError.value = saveFailure(error, t('tr.err.couldNotSaveProfile'))
        return false
      }
      savedUsername.value = username
      form.value = { ...form.value, first_name: first, last_name: last, username, country_code: completion.value.country_code.toLowerCase() }
      inputs.onNames?.({ first_name: first, last_name: last, username })
      completionOpen.value = false
      return true
    } catch (e) {
      completionError.value = messageOf(e) || t('tr.err.couldNotSaveProfile')
      return false
    } finally {
      completionSaving.value = false
    }
  }

  /**
   * The VIP mark and country of the user's own row in this week's ranking (a
   * failure leaves the badge off and the flag to the profile).
   */
  async function loadVip(): Promise<void> {
    const uid = inputs.userId()
    if (!uid) return
    const { data, error } = await source.readOwnRanking(uid, weekStart(new Date(now())))
    if (error) console.error('[profile] reading the ranking row failed', error)
    inputs.onVip?.(!error && data?.is_vip === true)
    inputs.onCountry?.('ranking', error ? null : countryCode(data?.country_code))
  }

  /** Reads the saved privacy choice again (the settings tab does so each time it opens). */
  async function reloadShowRealName(): Promise<void> {
    const uid = inputs.userId()
    if (!uid) return
    const { data, error } = await source.readProfile(uid)
    if (error || !data) {
      console.error('[profile] reading the privacy choice failed', error)
      return
    }
    if (!privacySaving) showRealName.value = data.show_real_name !== false
  }

  /**
   * Whether others see the user's real name. Saved only when it differs from the
   * saved value and no save is running; a failure is logged and the saved value stays.
   */
  async function setShowRealName(next: boolean): Promise<void> {
    const uid = inputs.userId()
    if (!uid || privacySaving || next === showRealName.value) return
    privacySaving = true
    try {
      const { error } = await source.updateProfile(uid, { show_real_name: next })
      if (error) console.error('[profile] saving the privacy choice failed', error)
      else showRealName.value = next
    } catch (e) {
      console.error('[profile] saving the privacy choice failed', e)
    } finally {
      privacySaving = false
    }
  }

  return {
    form: computed(() => form.value),
    savedUsername: computed(() => savedUsername.value),
    showRealName: computed(() => showRealName.value),
    loading: computed(() => loading.value),
    loadError: computed(() => loadError.value),
    saving: computed(() => saving.value),
    saved: computed(() => saved.value),
    saveError: computed(() => saveError.value),
    canSave,
    usernameState: cardUsername.state,
    avatarUrl: computed(() => avatarUrl.value),
    avatarBusy: computed(() => avatarBusy.value),
    avatarError: computed(() => avatarError.value),
    documents: computed(() => documents.value),
    uploading: computed(() => uploading.value),
    docError: computed(() => docError.value),
    loadProfile,
    reloadShowRealName,
    setShowRealName,
    loadVip,
    setField,
    saveProfile,
    uploadAvatar,
    loadDocuments,
    uploadDocument,
    documentLink,
    completionOpen: computed(() => completionOpen.value),
    /** The dialog greets a user who has just confirmed the e-mail. */
    completionFirstSession: computed(() => completionFirstSession.value),
    completion: computed(() => completion.value),
    completionCountryLocked: computed(() => storedCountry.value !== ''),
    completionUsername: dialogUsername.value,
    completionUsernameState: dialogUsername.state,
    completionSaving: computed(() => completionSaving.value),
    completionError: computed(() => completionError.value),
    canContinue,
    checkCompletion,
    setCompletionField,
    setCompletionUsername: (typed: string): string => {
      completionError.value = ''
      return dialogUsername.input(typed)
    },
    completeProfile,
  }
}

export type Profile = ReturnType<typeof useProfile>
