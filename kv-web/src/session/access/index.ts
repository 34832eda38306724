// State and actions of the access panel: one card, three modes, two "sent"
// screens. The panel never mounts the terminal; a new session reaches the
// session gate through the backend client's authentication listener.
import { computed, ref, shallowRef } from 'vue'
import type { Lang } from '../../i18n'
import { getBackend } from '../../platform/backend'
import { serviceSettings } from '../../platform/config'
import {
  busyLabelKey,
  GENERIC_ERROR,
  mapAccessError,
  startSocialLogin,
  submitAccess,
  submitLabelKey,
  validateAccess,
  type AccessAuth,
  type AccessMode,
  type AccessResult,
  type SocialProvider,
} from './operations'

export type AccessScreen = 'form' | 'alta' | 'recuperacion'

/** An error shown in the panel: a message key, or the service's own words. */
export type PanelError = { key: string } | { text: string }

/** Key when there is one, else the service's own words, else the generic text. */
export function panelErrorOf(result: Extract<AccessResult, { kind: 'error' }>): PanelError {
  if (result.clave) return { key: result.clave }
  return result.texto ? { text: result.texto } : { key: GENERIC_ERROR }
}

export interface UseAccessPanelOptions {
  /** Defaults to the page's backend client. */
  auth?: () => AccessAuth
  /** Defaults to the build's public website base URL. */
  siteUrl?: () => string
  lang: () => Lang
  /** A failure that brought the visitor back to the panel (a refused social log-in, an expired link). */
  initialError?: string | null
}

export function useAccessPanel(input: UseAccessPanelOptions) {
  const options = {
    ...input,
    auth: input.auth ?? (() => getBackend().auth),
    siteUrl: input.siteUrl ?? (() => serviceSettings.siteUrl),
  }
  const mode = ref<AccessMode>('login')
  const screen = ref<AccessScreen>('form')
  const email = ref('')
  const password = ref('')
  const country = ref('')
  const termsAccepted = ref(false)
  const error = shallowRef<PanelError | null>(
    options.initialError ? panelErrorOf({ kind: 'error', clave: mapAccessError(options.initialError), texto: options.initialError }) : null,
  )
  const busy = ref(false)
  const sentTo = ref('')

  const mustAcceptTerms = computed(() => error.value !== null && 'key' in error.value && error.value.key === 'auth.legalMustAccept')
  const submitLabel = computed(() => (busy.value ? busyLabelKey(mode.value) : submitLabelKey(mode.value)))

  function setMode(next: AccessMode) {
    mode.value = next
    error.value = null
  }

  function showResult(result: AccessResult) {
    switch (result.kind) {
      case 'sesion':
        return
      case 'correo-de-alta':
        sentTo.value = result.email
        screen.value = 'alta'
        return
      case 'enlace-de-recuperacion':
        sentTo.value = result.email
        screen.value = 'recuperacion'
        return
      case 'error':
        error.value = panelErrorOf(result)
        return
    }
  }

  async function submit(captchaToken?: string) {
    if (busy.value) return
    error.value = null
    const form = {
      email: email.value,
      password: password.value,
      pais: country.value,
      idioma: options.lang(),
      terminosAceptados: termsAccepted.value,
    }
    const invalid = validateAccess(mode.value, form)
    if (invalid) {
      error.value = { key: invalid }
      return
    }
    busy.value = true
    let result: AccessResult
    try {
      result = await submitAccess(options.auth(), mode.value, form, { siteUrl: options.siteUrl() }, captchaToken)
    } catch (e) {
      // Only reached when there is no backend client at all (a build without settings).
      result = { kind: 'error', clave: null, texto: e instanceof Error ? e.message : String(e) }
    } finally {
      busy.value = false
    }
    showResult(result)
  }

  async function social(provider: SocialProvider) {
    error.value = null
    let key: string | null
    try {
      key = await startSocialLogin(options.auth(), provider, options.lang(), { siteUrl: options.siteUrl() })
    } catch {
      key = GENERIC_ERROR
    }
    if (key) error.value = { key }
  }

  function backToLogin() {
    screen.value = 'form'
    mode.value = 'login'
    password.value = ''
    error.value = null
  }

  return {
    mode,
    screen,
    email,
    password,
    country,
    termsAccepted,
    error,
    busy,
    sentTo,
    mustAcceptTerms,
    submitLabel,
    setMode,
    submit,
    social,
    backToLogin,
  }
}

export type AccessPanelState = ReturnType<typeof useAccessPanel>
