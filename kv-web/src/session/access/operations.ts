// What the access panel asks of the backend: validation of the form, the
// request for each mode, and the mapping of the service's error texts to
// message keys. Kept free of Vue so that it can be tested on its own.
import type { Lang } from '../../i18n'

export type AccessMode = 'login' | 'signup' | 'recover'
export type SocialProvider = 'google' | 'facebook'

export interface AccessForm {
  email: string
  password: string
  /** Lower-case ISO 3166-1 alpha-2 code, or empty. */
  pais: string
  idioma: Lang
  terminosAceptados: boolean
}

export type AccessResult =
  | { kind: 'sesion' }
  | { kind: 'correo-de-alta'; email: string }
  | { kind: 'enlace-de-recuperacion'; email: string }
  | { kind: 'error'; clave: string | null; texto: string }

interface ServiceError {
  message?: string | null
}
interface ServiceAnswer {
  data: { session?: unknown } | null
  error: ServiceError | null
}

/** The four operations of the backend's authentication client the panel uses. */
export interface AccessAuth {
  signInWithPassword(credentials: {
    email: string
    password: string
    options?: { captchaToken?: string }
  }): Promise<ServiceAnswer>
  signUp(credentials: {
    email: string
    password: string
    options?: { data?: object; captchaToken?: string }
  }): Promise<ServiceAnswer>
  resetPasswordForEmail(
    email: string,
    options?: { redirectTo?: string; captchaToken?: string },
  ): Promise<{ data: unknown; error: ServiceError | null }>
  signInWithOAuth(credentials: {
    provider: SocialProvider
    options?: { redirectTo?: string }
  }): Promise<{ data: unknown; error: ServiceError | null }>
}

export const GENERIC_ERROR = 'auth.errors.generic'

export function validateAccess(mode: AccessMode, form: Pick<AccessForm, 'email' | 'password' | 'pais' | 'terminosAceptados'>): string | null {
  const email = form.email.trim()
  if (mode === 'recover') return email ? null : 'auth.errors.missingFields'
  if (!email || !form.password) return 'auth.errors.missingFields'
  if (mode === 'signup') {
    if (!form.pais) return 'auth.errors.missingCountry'
    if (!form.terminosAceptados) return 'auth.legalMustAccept'
  }
  return null
}

const ERROR_PATTERNS: ReadonlyArray<readonly [RegExp, string]> = [
  [/Invalid login credentials/i, 'auth.errors.invalidCredentials'],
  [/Email rate limit/i, 'auth.errors.rateLimit'],
  [/already registered/i, 'auth.errors.alreadyRegistered'],
  [/Password should be/i, 'auth.errors.weakPassword'],
]

export function mapAccessError(message: string | null | undefined): string | null {
  if (!message) return null
  return ERROR_PATTERNS.find(([pattern]) => pattern.test(message))?.[1] ?? null
}

/** Where the reset e-mail and social log-in send the user back: the website's page in that language. */
export function accessRedirectTarget(siteUrl: string, lang: Lang): string {
  return `${siteUrl.replace(/\/+$/, '')}/${lang}`
}

function failure(error: ServiceError): AccessResult {
  const texto = error.message ?? ''
  if (!texto) return { kind: 'error', clave: GENERIC_ERROR, texto: '' }
  return { kind: 'error', clave: mapAccessError(texto), texto }
}

function withCaptcha<T extends object>(options: T, captchaToken: string | undefined): T & { captchaToken?: string } {
  return captchaToken ? { ...options, captchaToken } : options
}

/**
 * Performs the request of one mode. The form is expected to be valid; failures,
 * including a thrown client error, come back as an `error` result.
 */
export async function submitAccess(
  auth: AccessAuth,
  mode: AccessMode,
  form: AccessForm,
  settings: { siteUrl: string },
  captchaToken?: string,
): Promise<AccessResult> {
  const email = form.email.trim()
  try {
    switch (mode) {
      case 'recover': {
        const { error } = await auth.resetPasswordForEmail(
          email,
          withCaptcha({ redirectTo: accessRedirectTarget(settings.siteUrl, form.idioma) }, captchaToken),
        )
        if (error) return failure(error)
        return { kind: 'enlace-de-recuperacion', email }
      }
      case 'login': {
        const { data, error } = await auth.signInWithPassword({
          email,
          password: form.password,
          options: withCaptcha({}, captchaToken),
        })
        if (error) return failure(error)
        return data?.session ? { kind: 'sesion' } : { kind: 'error', clave: GENERIC_ERROR, texto: '' }
      }
      case 'signup': {
        const { data, error } = await auth.signUp({
          email,
          password: form.password,
          options: withCaptcha({ data: { country_code: form.pais, country: form.pais, language: form.idioma } }, captchaToken),
        })
        if (error) return failure(error)
        return data?.session ? { kind: 'sesion' } : { kind: 'correo-de-alta', email }
      }
    }
  } catch (e) {
    // The client reports failures as values; a throw means the request never
    // went out (offline, blocked): treat it like any other service error.
    return failure({ message: e instanceof Error ? e.message : String(e) })
  }
}

/** Starts the provider's log-in; on success the page leaves for the provider. */
export async function startSocialLogin(
  auth: Pick<AccessAuth, 'signInWithOAuth'>,
  provider: SocialProvider,
  lang: Lang,
  settings: { siteUrl: string },
): Promise<string | null> {
  try {
    const { error } = await auth.signInWithOAuth({ provider, options: { redirectTo: accessRedirectTarget(settings.siteUrl, lang) } })
    if (!error) return null
    return mapAccessError(error.message) ?? GENERIC_ERROR
  } catch {
    return GENERIC_ERROR
  }
}

export function busyLabelKey(mode: AccessMode): string {
  return mode === 'recover' ? 'auth.sending' : mode === 'signup' ? 'auth.creatingAccount' : 'auth.signingIn'
}

export function submitLabelKey(mode: AccessMode): string {
  return mode === 'recover' ? 'auth.recoverBtn' : mode === 'signup' ? 'auth.signupBtn' : 'auth.loginBtn'
}
