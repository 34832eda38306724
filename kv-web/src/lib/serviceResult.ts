// The outcome of an engine or agent request as a value: success with its
// data, or why it failed. Pure, so that the error-text rules in lib can read
// failures without reaching the code that makes the requests.

/** Why a request did not succeed. `json` is undefined when the body is not JSON. */
export type RequestFailure =
  | { readonly type: 'http'; readonly status: number; readonly text: string; readonly json: unknown }
  | { readonly type: 'network'; readonly message: string }
  | { readonly type: 'aborted' }

export type ServiceResult<T = unknown> =
  | { readonly ok: true; readonly status: number; readonly data: T }
  | { readonly ok: false; readonly failure: RequestFailure }

/** Parses a body as JSON; undefined when it is empty or not JSON. */
export function parseJsonBody(text: string): unknown {
  if (text.trim() === '') return undefined
  try {
    return JSON.parse(text) as unknown
  } catch {
    return undefined
  }
}
