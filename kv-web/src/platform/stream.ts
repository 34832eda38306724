// The engine stream's socket as a state machine: greeting, heartbeat with a
// pong time-out, exponential back-off, the session refresh that a 4001 close
// asks for, and the debounced symbol list that is sent only when it changed.
// It knows nothing of quotes or accounts: every message other than `ready`,
// `pong` and `error` is handed to `onMessage` as a parsed object.

export type StreamStatus = 'disconnected' | 'connecting' | 'connected'

export const STREAM_TIMING = Object.freeze({
  firstReconnectMs: 1000,
  maxReconnectMs: 30_000,
  pingEveryMs: 25_000,
  pongTimeoutMs: 10_000,
  subscribeDebounceMs: 75,
})

/** The close code with which the engine refuses an expired or invalid token. */
export const CLOSE_BAD_TOKEN = 4001

/** The part of the browser WebSocket the client uses (tests pass a fake). */
export interface SocketLike {
  readonly readyState: number
  send(data: string): void
  close(code?: number, reason?: string): void
  onopen: ((ev: unknown) => void) | null
  onclose: ((ev: { code: number }) => void) | null
  onmessage: ((ev: { data: unknown }) => void) | null
  onerror: ((ev: unknown) => void) | null
}

const OPEN = 1

export interface Timers {
  setTimeout(fn: () => void, ms: number): unknown
  clearTimeout(handle: unknown): void
  setInterval(fn: () => void, ms: number): unknown
  clearInterval(handle: unknown): void
}

const realTimers: Timers = {
  setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimeout: (h) => globalThis.clearTimeout(h as ReturnType<typeof setTimeout>),
  setInterval: (fn, ms) => globalThis.setInterval(fn, ms),
  clearInterval: (h) => globalThis.clearInterval(h as ReturnType<typeof setInterval>),
}

export interface StreamSocketOptions {
  /** The engine API base URL; the stream is its WebSocket twin + "/ws". */
  engineUrl: string
  /** The backend session's access token, or null without a session. */
  getToken(): Promise<string | null>
  /** Asks the backend to renew the session (after a 4001 close). */
  refreshSession(): Promise<unknown>
  activeSubAccountId(): string | null
  /** The symbol list to subscribe, already keyed, sorted and capped. */
  desiredSymbols(): readonly string[]
  /** Every parsed message object except `ready`, `pong` and `error`. */
  onMessage(message: Record<string, unknown>): void
  onStatus?(status: StreamStatus): void
  createSocket?: (url: string) => SocketLike
  timers?: Timers
  now?: () => number
  log?: Pick<Console, 'warn' | 'error'>
}

/** "https://h" → "wss://h/ws", "http://h" → "ws://h/ws"; null when the result is not a WebSocket URL. */
export function streamUrl(engineUrl: string): string | null {
  const url = String(engineUrl ?? '').replace(/^https:/i, 'wss:').replace(/^http:/i, 'ws:') + '/ws'
  return url.startsWith('ws') ? url : null
}

export interface StreamSocket {
  connect(): void
  /** Final shutdown: no reconnect follows. */
  close(): void
  /** Drops the current socket; the usual close handling reconnects. */
  closeAndReconnect(): void
  scheduleSetSubscriptions(): void
  /** Sends when open and ready; otherwise the message is dropped. */
  sendMessage(message: object): boolean
  status(): StreamStatus
  /** The wait before the next reconnect attempt. */
  reconnectDelay(): number
}

export function createStreamSocket(options: StreamSocketOptions): StreamSocket {
  const timers = options.timers ?? realTimers
  const now = options.now ?? Date.now
  const log = options.log ?? console
  const create = options.createSocket ?? ((url: string) => new WebSocket(url) as unknown as SocketLike)

  let socket: SocketLike | null = null
  let status: StreamStatus = 'disconnected'
  let ready = false
  let pending = false
  let lastSent: string | null = null
  let stopped = false
  let delay: number = STREAM_TIMING.firstReconnectMs
  let heartbeat: unknown = null
  let pongTimer: unknown = null
  let debounce: unknown = null
  let reconnectTimer: unknown = null

  function setStatus(next: StreamStatus): void {
    if (status === next) return
    status = next
    try {
      options.onStatus?.(next)
    } catch (e) {
      log.error('[WS] status handler failed', e)
    }
  }

  function isOpen(): boolean {
    return socket !== null && socket.readyState === OPEN
  }

  function sendRaw(message: object): boolean {
    if (!isOpen()) return false
    try {
      socket!.send(JSON.stringify(message))
      return true
    } catch {
      return false
    }
  }

  function stopHeartbeat(): void {
    if (heartbeat !== null) timers.clearInterval(heartbeat)
    if (pongTimer !== null) timers.clearTimeout(pongTimer)
    heartbeat = null
    pongTimer = null
  }

  function clearTimers(): void {
    stopHeartbeat()
    if (debounce !== null) timers.clearTimeout(debounce)
    debounce = null
  }

  function startHeartbeat(): void {
    stopHeartbeat()
    heartbeat = timers.setInterval(() => {
      if (!isOpen()) return
      sendRaw({ type: 'ping', ts: now() })
      if (pongTimer !== null) timers.clearTimeout(pongTimer)
      pongTimer = timers.setTimeout(() => {
        pongTimer = null
        log.warn('[WS] pong timeout — dead connection, forcing reconnect')
        dropSocket(1000)
      }, STREAM_TIMING.pongTimeoutMs)
    }, STREAM_TIMING.pingEveryMs)
  }

  function sendSubscriptions(): void {
    if (!ready) {
      pending = true
      return
    }
    const symbols = [...options.desiredSymbols()]
    const joined = symbols.join('|')
    if (joined === lastSent) {
      pending = false
      return
    }
    if (sendRaw({ type: 'setSubscriptions', symbols, reqId: String(now()) })) {
      lastSent = joined
      pending = false
    }
  }

  function scheduleReconnect(): void {
    if (stopped) return
    setStatus('disconnected')
    if (reconnectTimer !== null) timers.clearTimeout(reconnectTimer)
    const wait = delay
    delay = Math.min(delay * 2, STREAM_TIMING.maxReconnectMs)
    reconnectTimer = timers.setTimeout(() => {
      reconnectTimer = null
      connect()
    }, wait)
  }

  function handleClose(code: number): void {
    clearTimers()
    socket = null
    ready = false
    pending = false
    lastSent = null
    if (stopped) return
    if (code === CLOSE_BAD_TOKEN) {
      setStatus('disconnected')
      void Promise.resolve()
        .then(() => options.refreshSession())
        .catch(() => undefined)
        .then(() => scheduleReconnect())
    } else {
      scheduleReconnect()
    }
  }

  /** Detaches the socket's handlers, closes it and handles the close at once. */
  function dropSocket(code: number): void {
    const s = socket
    if (!s) return
    detach(s)
    try {
      s.close()
    } catch {
      // already closing
    }
    handleClose(code)
  }

  function detach(s: SocketLike): void {
    s.onopen = null
    s.onclose = null
    s.onmessage = null
    s.onerror = null
  }

  function handleMessage(data: unknown): void {
    // Anything arriving proves the connection alive. Under a heavy stream the
    // pong can sit behind seconds of queued ticks; dropping a socket that is
    // delivering would only start a reconnect loop with the market shut.
    if (pongTimer !== null) timers.clearTimeout(pongTimer)
    pongTimer = null
    let message: unknown
    try {
      message = JSON.parse(String(data))
    } catch {
      return
    }
    if (!message || typeof message !== 'object' || Array.isArray(message)) return
    const m = message as Record<string, unknown>
    switch (m.type) {
      case 'ready':
        ready = true
        delay = STREAM_TIMING.firstReconnectMs
        setStatus('connected')
        if (pending) sendSubscriptions()
        return
      case 'pong':
        return
      case 'error':
        log.warn('[WS]', m)
        return
      default:
        try {
          options.onMessage(m)
        } catch (e) {
          log.error('[WS] handler failed', e)
        }
    }
  }

  function connect(): void {
    if (stopped || socket) return
    if (reconnectTimer !== null) timers.clearTimeout(reconnectTimer)
    reconnectTimer = null
    const url = streamUrl(options.engineUrl)
    if (!url) return
    setStatus('connecting')
    let s: SocketLike
    try {
      s = create(url)
    } catch (e) {
      log.error('useDozezevudWs: connect failed', e)
      scheduleReconnect()
      return
    }
    socket = s
    s.onopen = () => {
      if (socket !== s) return
      ready = false
      pending = true
      lastSent = null
      startHeartbeat()
      void options
        .getToken()
        .catch(() => null)
        .then((token) => {
          const sub = options.activeSubAccountId()
          if (socket !== s || !token || !sub) return
          sendRaw({ type: 'hello', token, sub_account_id: sub, client: 'web', version: '1.0' })
        })
    }
    s.onmessage = (ev) => {
      if (socket === s) handleMessage(ev.data)
    }
    s.onclose = (ev) => {
      if (socket !== s) return
      detach(s)
      handleClose(ev?.code ?? 1006)
    }
    // Errors do nothing: the close that follows does the work.
    s.onerror = () => undefined
  }

  function close(): void {
    stopped = true
    if (reconnectTimer !== null) timers.clearTimeout(reconnectTimer)
    reconnectTimer = null
    const s = socket
    clearTimers()
    socket = null
    ready = false
    pending = false
    lastSent = null
    if (s) {
      detach(s)
      try {
        s.close()
      } catch {
        // already closing
      }
    }
    setStatus('disconnected')
  }

  return {
    connect,
    close,
    closeAndReconnect: () => dropSocket(1000),
    scheduleSetSubscriptions() {
      if (!isOpen()) return
      if (!ready) {
        pending = true
        return
      }
      if (debounce !== null) timers.clearTimeout(debounce)
      debounce = timers.setTimeout(() => {
        debounce = null
        sendSubscriptions()
      }, STREAM_TIMING.subscribeDebounceMs)
    },
    sendMessage(message) {
      return ready ? sendRaw(message) : false
    },
    status: () => status,
    reconnectDelay: () => delay,
  }
}
