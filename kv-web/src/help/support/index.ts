// The support chat of the signed-in user: the open conversation (a closed one
// is never reused), its messages with signed attachment links, sending text
// and files, the live feed while the panel is open, read receipts and the
// user's unread count, which the rail badge follows while the panel is closed.
import { computed, onScopeDispose, readonly, shallowRef } from 'vue'
import { randomUuid } from '../../lib/ids'
import type { SupportPort } from './port'
import { attachmentPath, type Attachment, type SupportMessage } from './rules'

export type { Attachment, SupportMessage } from './rules'

export interface PendingAttachment {
  readonly id: string
  readonly name: string
  readonly type: string
  readonly size: number
  readonly file: Blob | null
  readonly preview?: string
}

export interface UseSupportInputs {
  port: SupportPort
  userId: () => string | null
  masterAccountId: () => string | null
  email: () => string | null
}

export interface UseSupportOptions {
  newId?: () => string
}

/** Why the last send failed: a file did not upload, or the message itself was not stored. */
export type SupportError = 'ATTACHMENT_UPLOAD_FAILED' | 'SEND_FAILED'

export function useSupport(inputs: UseSupportInputs, options: UseSupportOptions = {}) {
  const { port } = inputs
  const newId = options.newId ?? randomUuid
  const conversationId = shallowRef<string | null>(null)
  const messages = shallowRef<readonly SupportMessage[]>([])
  const isLoading = shallowRef(false)
  const isSending = shallowRef(false)
  const lastError = shallowRef<SupportError | null>(null)
  /** The panel could not reach the conversation or its messages. */
  const loadFailed = shallowRef(false)
  const unreadCount = shallowRef(0)
  const unreadAdmin = shallowRef(0)
  let stopLive: (() => void) | null = null
  let stopCounters: (() => void) | null = null

  const has = (id: string) => messages.value.some((m) => m.id === id)

  async function ensureConversation(): Promise<string | null> {
    const userId = inputs.userId()
    const master = inputs.masterAccountId()
    if (!userId || !master) return null
    const found = await port.findOpen(userId)
    if (found.ok && found.value) {
      conversationId.value = found.value.id
      unreadCount.value = found.value.unread_user ?? 0
      unreadAdmin.value = found.value.unread_admin ?? 0
      return found.value.id
    }
    if (!found.ok) console.error('[useSupport] ensureConversation error:', found.error)
    const opened = await port.open(userId, master)
    if (!opened.ok) {
      console.error('[useSupport] ensureConversation error:', opened.error)
      return null
    }
    conversationId.value = opened.value
    unreadCount.value = 0
    unreadAdmin.value = 0
    return opened.value
  }

  /** Fills in signed links for the messages' attachments; a failure leaves them without links. */
  async function signAttachments(list: readonly SupportMessage[]): Promise<readonly SupportMessage[]> {
    const paths = [...new Set(list.flatMap((m) => m.attachments.map((a) => a.path)).filter((p) => p !== ''))]
    if (!paths.length) return list
    const signed = await port.sign(paths)
    if (!signed.ok) return list
    return list.map((m) =>
      m.attachments.length ? { ...m, attachments: m.attachments.map((a) => ({ ...a, url: signed.value.get(a.path) ?? a.url })) } : m,
    )
  }

  async function loadMessages(): Promise<void> {
    const id = conversationId.value
    if (!id) return
    isLoading.value = true
    try {
      const rows = await port.messages(id)
      if (!rows.ok) {
        console.error('[useSupport] loadMessages error:', rows.error)
        loadFailed.value = true
        return
      }
      const shown = await signAttachments(rows.value.filter((m) => !m.is_internal))
      if (conversationId.value === id) messages.value = shown
      loadFailed.value = false
    } finally {
      isLoading.value = false
    }
  }

  async function sendMessage(text: string, pending: readonly PendingAttachment[] = []): Promise<boolean> {
    const userId = inputs.userId()
    if (!userId) return false
    isSending.value = true
    lastError.value = null
    const id = conversationId.value ?? (await ensureConversation())
    if (!id) {
      isSending.value = false
      lastError.value = 'SEND_FAILED'
      return false
    }
    const uploaded: Attachment[] = []
    const withFiles = pending.filter((p) => p.file)
    for (const p of withFiles) {
      const path = attachmentPath(id, p.id, p.name)
      const up = await port.upload(path, p.file!, p.type || 'application/octet-stream')
      if (!up.ok) {
        console.error('[useSupport] upload error:', up.error)
        continue
      }
      const signed = await port.sign([path])
      uploaded.push({ id: p.id, name: p.name, type: p.type, size: p.size, path, url: signed.ok ? (signed.value.get(path) ?? '') : '' })
    }
    if (pending.length > 0 && uploaded.length < pending.length) {
      isSending.value = false
      lastError.value = 'ATTACHMENT_UPLOAD_FAILED'
      return false
    }
    const sent = await port.send({
      conversation_id: id,
      sender_type: 'user',
      sender_id: userId,
      sender_name: inputs.email(),
      content: text,
      attachments: uploaded,
    })
    isSending.value = false
    if (!sent.ok) {
      console.error('[useSupport] sendMessage error:', sent.error)
      lastError.value = 'SEND_FAILED'
      return false
    }
    if (!has(sent.value.id)) {
      // The stored row keeps the links signed at send time, so it shows at once.
      const row = { ...sent.value, attachments: sent.value.attachments.map((a) => ({ ...a, url: uploaded.find((u) => u.id === a.id)?.url ?? a.url })) }
      messages.value = [...messages.value, row]
    }
    return true
  }

  function onLiveMessage(row: SupportMessage): void {
    if (row.is_internal || has(row.id)) return
    messages.value = [...messages.value, row]
    if (row.sender_type === 'admin') unreadCount.value += 1
    if (row.attachments.some((a) => a.path)) {
      void signAttachments([row]).then(([signed]) => {
        if (signed) messages.value = messages.value.map((m) => (m.id === signed.id ? signed : m))
      })
    }
  }

  function onCounters(row: { unread_user?: unknown; unread_admin?: unknown }): void {
    if (typeof row.unread_user === 'number') unreadCount.value = row.unread_user
    if (typeof row.unread_admin === 'number') unreadAdmin.value = row.unread_admin
  }

  function unsubscribe(): void {
    stopLive?.()
    stopLive = null
  }

  function subscribeRealtime(): void {
    unsubscribe()
    stopCounters?.()
    stopCounters = null
    const id = conversationId.value
    if (id) stopLive = port.live(id, { onMessage: onLiveMessage, onConversation: onCounters })
  }

  async function markRead(): Promise<void> {
    unreadCount.value = 0
    const id = conversationId.value
    if (id) await port.markRead(id)
  }

  /** The panel opened: conversation, messages, live feed, then everything read. */
  async function init(): Promise<void> {
    isLoading.value = true
    const id = await ensureConversation()
    if (!id) {
      isLoading.value = false
      loadFailed.value = true
      return
    }
    await loadMessages()
    subscribeRealtime()
    await markRead()
  }

  /** The panel closed: the feed stops; the counters stay live for the rail badge. */
  function leave(): void {
    unsubscribe()
    void watchUnread()
  }

  /** Follows the open conversation's counters only (for the badge at start and while the panel is closed). */
  async function watchUnread(): Promise<void> {
    if (stopLive || stopCounters) return
    const userId = inputs.userId()
    if (!userId) return
    let id = conversationId.value
    if (!id) {
      const found = await port.findOpen(userId)
      if (!found.ok || !found.value) return
      id = found.value.id
      conversationId.value = id
      onCounters(found.value)
    }
    if (!stopLive && !stopCounters) stopCounters = port.liveCounters(id, onCounters)
  }

  onScopeDispose(() => {
    unsubscribe()
    stopCounters?.()
  })

  return {
    conversationId: readonly(conversationId),
    messages: computed(() => messages.value),
    isLoading: readonly(isLoading),
    isSending: readonly(isSending),
    lastError: readonly(lastError),
    loadFailed: readonly(loadFailed),
    unreadCount: readonly(unreadCount),
    unreadAdmin: readonly(unreadAdmin),
    hasUnread: computed(() => unreadCount.value > 0),
    init,
    leave,
    watchUnread,
    ensureConversation,
    loadMessages,
    sendMessage,
    subscribeRealtime,
    unsubscribe,
    markRead,
    newPendingId: newId,
  }
}

export type Support = ReturnType<typeof useSupport>
