// The assistant's requests: the agent API (recommend, decide) and the read of
// the recommendations it wrote. Responses are read the lenient way the agent
// contract fixes: an unreadable body is {}, non-text values are dropped.
import type { ServiceRequest, RequestFailure } from '../../platform/engine'

export type Direction = 'buy' | 'sell'
export type RecommendationStatus = 'pending' | 'accepted' | 'dismissed' | 'expired'

export interface Recommendation {
  readonly id: string
  readonly symbol: string
  readonly direction: Direction
  readonly suggestedLots: number | null
  readonly suggestedSl: number | null
  readonly suggestedTp: number | null
  readonly rationale: string
  readonly confidence: number
  readonly status: string
}

export interface AgentAnswer {
  readonly runId: string
  readonly answer: string
  readonly recommendationIds: readonly string[]
}

export type Outcome<T> = { readonly ok: true; readonly value: T } | { readonly ok: false; readonly message: string }

export const RECOMMENDATION_COLUMNS =
  'id, symbol, direction, suggested_lots, suggested_sl, suggested_tp, rationale, confidence, status, expires_at, created_at'

/** The part of the backend client the read needs. */
export interface RecommendationSource {
  readByIds(ids: readonly string[]): PromiseLike<{ data: unknown; error: { message: string } | null }>
}

export interface AssistantClient {
  recommend(subAccountId: string, prompt: string): Promise<Outcome<AgentAnswer>>
  decide(id: string, status: 'accepted' | 'dismissed'): Promise<Outcome<void>>
  fetchRecommendationsByIds(ids: readonly string[]): Promise<Outcome<Recommendation[]>>
}

function field(json: unknown, name: string): unknown {
  return json && typeof json === 'object' ? (json as Record<string, unknown>)[name] : undefined
}

function text(value: unknown): string | null {
  return typeof value === 'string' && value !== '' ? value : null
}

function failureText(failure: RequestFailure, fallback: (status: number) => string, withMessage: boolean): string {
  if (failure.type === 'http') {
    return text(field(failure.json, 'error')) ?? (withMessage ? text(field(failure.json, 'message')) : null) ?? fallback(failure.status)
  }
  if (failure.type === 'network') return failure.message || fallback(0)
  return fallback(0)
}

function numberOrNull(value: unknown): number | null {
  const n = typeof value === 'number' ? value : typeof value === 'string' && value.trim() !== '' ? Number(value) : NaN
  return Number.isFinite(n) ? n : null
}

/** A row of ai_recommendations as the cards use it (numeric columns may arrive as text). */
export function readRecommendation(row: unknown): Recommendation | null {
  const id = field(row, 'id')
  const symbol = field(row, 'symbol')
  const direction = field(row, 'direction')
  if ((typeof id !== 'string' && typeof id !== 'number') || typeof symbol !== 'string') return null
  if (direction !== 'buy' && direction !== 'sell') return null
  const confidence = numberOrNull(field(row, 'confidence')) ?? 0
  return {
    id: String(id),
    symbol,
    direction,
    suggestedLots: numberOrNull(field(row, 'suggested_lots')),
    suggestedSl: numberOrNull(field(row, 'suggested_sl')),
    suggestedTp: numberOrNull(field(row, 'suggested_tp')),
    rationale: typeof field(row, 'rationale') === 'string' ? (field(row, 'rationale') as string) : '',
    confidence: Math.min(1, Math.max(0, confidence)),
    status: typeof field(row, 'status') === 'string' ? (field(row, 'status') as string) : 'pending',
  }
}

export function createAssistantClient(agent: ServiceRequest, source: RecommendationSource): AssistantClient {
  return {
    async recommend(subAccountId, prompt) {
      const r = await agent('/agent/recommend', { method: 'POST', body: { sub_account_id: subAccountId, prompt } })
      if (!r.ok) return { ok: false, message: failureText(r.failure, (s) => `Agent error (${s})`, true) }
      const body = r.data && typeof r.data === 'object' ? r.data : {}
      const ids = field(body, 'recommendationIds')
      return {
        ok: true,
        value: {
          runId: field(body, 'runId') === undefined || field(body, 'runId') === null ? '' : String(field(body, 'runId')),
          answer: typeof field(body, 'answer') === 'string' ? (field(body, 'answer') as string) : '',
          recommendationIds: Array.isArray(ids) ? ids.filter((x): x is string => typeof x === 'string') : [],
        },
      }
    },
    async decide(id, status) {
      const r = await agent(`/agent/recommendations/${id}/decision`, { method: 'POST', body: { status } })
      if (!r.ok) return { ok: false, message: failureText(r.failure, (s) => `Decision failed (${s})`, false) }
      return { ok: true, value: undefined }
    },
    async fetchRecommendationsByIds(ids) {
      if (ids.length === 0) return { ok: true, value: [] }
      try {
        const { data, error } = await source.readByIds(ids)
        if (error) return { ok: false, message: error.message }
        const rows = Array.isArray(data) ? data : []
        return { ok: true, value: rows.map(readRecommendation).filter((x): x is Recommendation => x !== null) }
      } catch (e) {
        return { ok: false, message: e instanceof Error ? e.message : String(e) }
      }
    },
  }
}
