import { serviceSettings } from './config'
import { getBackend } from './backend'
import { randomUuid } from '../lib/ids'
import { parseJsonBody, type RequestFailure, type ServiceResult } from '../lib/serviceResult'

export { parseJsonBody, type RequestFailure, type ServiceResult } from '../lib/serviceResult'

// Engine and agent requests: fetch with the session's bearer token, JSON in
// both directions, and every outcome returned as a value. Nothing here retries
// or times out; a superseded read can be cancelled through its AbortSignal.

export type ServiceHeaders = Record<string, string>

export interface SessionLike {
  readonly access_token?: string | null
}

/** The part of the backend client that the headers need. */
export interface SessionSource {
  auth: {
    getSession(): Promise<{ data: { session: SessionLike | null } }>
  }
}

/** Headers of an engine or agent request for the given session (none: no Authorization). */
export function headersFor(session: SessionLike | null | undefined): ServiceHeaders {
  const headers: ServiceHeaders = { 'Content-Type': 'application/json' }
  const token = session?.access_token
  if (token) headers.Authorization = `Bearer ${token}`
  return headers
}

/**
 * Reads the session afresh (the backend client renews an expiring token while
 * doing so), so a renewed token is used by the very next request. A failing
 * session read sends the request without Authorization; the service answers it.
 */
export async function getHeaders(source: SessionSource = getBackend()): Promise<ServiceHeaders> {
  try {
    const { data } = await source.auth.getSession()
    return headersFor(data.session)
  } catch {
    return headersFor(null)
  }
}

export type HeaderProvider = () => Promise<ServiceHeaders>

export function createGetHeaders(source: SessionSource): HeaderProvider {
  return () => getHeaders(source)
}

export function newIdempotencyKey(): string {
  return randomUuid()
}

export type HttpMethod = 'GET' | 'POST' | 'PATCH' | 'PUT' | 'DELETE'

export type QueryValue = string | number | boolean | null | undefined

export interface ServiceRequestOptions {
  method?: HttpMethod
  /** Set through URLSearchParams so values are encoded; null and undefined are left out. */
  query?: Record<string, QueryValue>
  /** Serialised as JSON. Action endpoints without data pass {}. */
  body?: unknown
  /** Sent as "Idempotency-Key"; callers that repeat it in the body put it there themselves. */
  idempotencyKey?: string
  /** false for the public market-data reads, which go out without session headers. */
  authorized?: boolean
  /** false to leave out Content-Type (a bodiless DELETE some endpoints expect bare). */
  contentType?: boolean
  /** Headers already built for a batch of requests made together. */
  headers?: ServiceHeaders
  signal?: AbortSignal
}

export interface ServiceClientOptions {
  baseUrl: string
  getHeaders?: HeaderProvider
  fetch?: typeof globalThis.fetch
}

export type ServiceRequest = <T = unknown>(path: string, options?: ServiceRequestOptions) => Promise<ServiceResult<T>>

/** base + path, with the query set through a URL builder. Ids in the path are the caller's. */
export function buildServiceUrl(baseUrl: string, path: string, query?: Record<string, QueryValue>): string {
  const url = new URL(baseUrl + (path.startsWith('/') ? path : `/${path}`))
  for (const [key, value] of Object.entries(query ?? {})) {
    if (value !== null && value !== undefined) url.searchParams.set(key, String(value))
  }
  return url.toString()
}

function isAbort(err: unknown, signal?: AbortSignal): boolean {
  return signal?.aborted === true || (err instanceof DOMException && err.name === 'AbortError')
}

function errorMessage(err: unknown): string {
  return err instanceof Error ? err.message : typeof err === 'string' ? err : ''
}

export function createServiceClient(options: ServiceClientOptions): ServiceRequest {
  const headerProvider = options.getHeaders ?? (() => getHeaders())
  return async <T = unknown>(path: string, req: ServiceRequestOptions = {}): Promise<ServiceResult<T>> => {
    const method = req.method ?? 'GET'
    const fetchFn = options.fetch ?? globalThis.fetch.bind(globalThis)
    let url: string
    try {
      url = buildServiceUrl(options.baseUrl, path, req.query)
    } catch (err) {
      return { ok: false, failure: { type: 'network', message: errorMessage(err) } }
    }
    const headers: ServiceHeaders = req.authorized === false
      ? {}
      : { ...(req.headers ?? (await headerProvider())) }
    if (req.contentType === false) delete headers['Content-Type']
    else if (req.body !== undefined) headers['Content-Type'] = 'application/json'
    if (req.idempotencyKey) headers['Idempotency-Key'] = req.idempotencyKey

    let response: Response
    let text: string
    try {
      response = await fetchFn(url, {
        method,
        headers,
        body: req.body === undefined || method === 'GET' ? undefined : JSON.stringify(req.body),
        signal: req.signal,
      })
      text = await response.text()
    } catch (err) {
      if (isAbort(err, req.signal)) return { ok: false, failure: { type: 'aborted' } }
      return { ok: false, failure: { type: 'network', message: errorMessage(err) } }
    }
    if (req.signal?.aborted) return { ok: false, failure: { type: 'aborted' } }
    const json = parseJsonBody(text)
    if (response.ok) {
      // The operation happened; an empty or unreadable body must not turn it into a failure.
      return { ok: true, status: response.status, data: (json ?? null) as T }
    }
    return { ok: false, failure: { type: 'http', status: response.status, text, json } }
  }
}

/** Requests to the engine API (engineUrl + path). */
export const engineRequest: ServiceRequest = (path, options) =>
  createServiceClient({ baseUrl: serviceSettings.engineUrl })(path, options)

/** Requests to the agent API (agentUrl + path). */
export const agentRequest: ServiceRequest = (path, options) =>
  createServiceClient({ baseUrl: serviceSettings.agentUrl })(path, options)
