import type { RequestFailure } from './serviceResult'
import { hasBody, jsonField, networkMessage, REQUEST_FAILED_DOT, tr, type Translate } from './engineErrors'

export const COPY_ERROR_CODES = [
  'PROVIDER_NOT_FOUND',
  'PROVIDER_NOT_ACTIVE',
  'PROVIDER_NOT_REAL',
  'PROVIDER_NOT_COPY_ENABLED',
  'PROVIDER_NOT_PUBLIC',
  'PROVIDER_MAX_FOLLOWERS_REACHED',
  'FOLLOWER_NOT_FOUND',
  'FOLLOWER_NOT_ACTIVE',
  'FOLLOWER_INVALID_ACCOUNT_TYPE',
  'FOLLOWER_EQUITY_BELOW_MINIMUM',
  'FOLLOWER_IS_TOURNAMENT_SUB',
  'FOLLOWER_IS_COPY_PROVIDER',
  'SUB_IS_ACTIVE_FOLLOWER',
  'PROVIDER_HAS_ACTIVE_FOLLOWERS',
  'SAME_SUB_ACCOUNT',
  'DUPLICATE_RELATIONSHIP',
  'INVALID_FEE_RATE',
  'MODULE_DISABLED',
  'PROVIDER_KYC_REQUIRED',
  'ALLOCATION_PCT_SUM_EXCEEDS_1_FOR_FOLLOWER',
] as const

export type CopyOperation = 'follow' | 'unfollow' | 'start' | 'update' | 'pause' | 'resume' | 'stop' | 'settings'

/** Copy trading: a known code is translated (tr.copyErr.CODE); anything else is shown as sent. */
export function copyErrorText(failure: RequestFailure, operation: CopyOperation, t: Translate): string {
  if (failure.type !== 'http') return networkMessage(failure) || tr(t, 'tr.err.requestFailedDot', REQUEST_FAILED_DOT)
  if (!hasBody(failure)) return t(`tr.copyErr.fallback.${operation}`)
  const raw = jsonField(failure.json, 'error') ?? failure.text
  const code = raw.trim().toUpperCase()
  if (!code) return t(`tr.copyErr.fallback.${operation}`)
  if ((COPY_ERROR_CODES as readonly string[]).includes(code)) return t(`tr.copyErr.${code}`)
  return raw
}

