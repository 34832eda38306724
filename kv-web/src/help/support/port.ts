// What the support chat needs from the backend, over the one backend client:
// the two tables, the private bucket, mark_support_read and the realtime
// channel support:{conversation id}.
import type { BackendClient } from '../../platform/backend'
import { normaliseMessage, type SupportMessage } from './rules'

export const MESSAGE_COLUMNS = 'id, conversation_id, sender_type, sender_id, sender_name, content, attachments, is_internal, created_at'
export const BUCKET = 'support-attachments'
export const SIGNED_SECONDS = 3600

export type Outcome<T> = { ok: true; value: T } | { ok: false; error: unknown }

export interface Counters {
  unread_user: number | null
  unread_admin: number | null
}

export interface NewMessage {
  conversation_id: string
  sender_type: 'user'
  sender_id: string
  sender_name: string | null
  content: string
  attachments: readonly unknown[]
}

export interface LiveHandlers {
  onMessage(row: SupportMessage): void
  onConversation(row: Partial<Counters>): void
}

export interface SupportPort {
  findOpen(userId: string): Promise<Outcome<({ id: string } & Counters) | null>>
  open(userId: string, masterAccountId: string): Promise<Outcome<string>>
  messages(conversationId: string): Promise<Outcome<SupportMessage[]>>
  send(message: NewMessage): Promise<Outcome<SupportMessage>>
  upload(path: string, file: Blob, contentType: string): Promise<Outcome<void>>
  /** Signed URLs by path; paths that could not be signed are missing. */
  sign(paths: readonly string[]): Promise<Outcome<Map<string, string>>>
  markRead(conversationId: string): Promise<void>
  /** Subscribes to the conversation's channel; returns the removal. */
  live(conversationId: string, handlers: LiveHandlers): () => void
  /** The counters only (the rail badge while the panel is closed). */
  liveCounters(conversationId: string, onConversation: (row: Partial<Counters>) => void): () => void
}

const fail = (error: unknown): Outcome<never> => ({ ok: false, error })

export function supportPort(backend: BackendClient): SupportPort {
  const bucket = () => backend.storage.from(BUCKET)
  return {
    async findOpen(userId) {
      const { data, error } = await backend
        .from('support_conversations')
        .select('id, unread_user, unread_admin')
        .eq('user_id', userId)
        .neq('status', 'closed')
        .order('created_at', { ascending: false })
        .limit(1)
      if (error) return fail(error)
      const row = (data ?? [])[0] as ({ id: string } & Counters) | undefined
      return { ok: true, value: row ?? null }
    },
    async open(userId, masterAccountId) {
      const { data, error } = await backend
        .from('support_conversations')
        .insert({ user_id: userId, master_account_id: masterAccountId })
        .select('id')
        .single()
      return error || !data ? fail(error) : { ok: true, value: String((data as { id: string }).id) }
    },
    async messages(conversationId) {
      const { data, error } = await backend
        .from('support_messages')
        .select(MESSAGE_COLUMNS)
        .eq('conversation_id', conversationId)
        .order('created_at', { ascending: true })
      return error ? fail(error) : { ok: true, value: (data ?? []).map((r) => normaliseMessage(r as Record<string, unknown>)) }
    },
    async send(message) {
      const { data, error } = await backend.from('support_messages').insert(message).select(MESSAGE_COLUMNS).single()
      return error || !data ? fail(error) : { ok: true, value: normaliseMessage(data as Record<string, unknown>) }
    },
    async upload(path, file, contentType) {
      const { error } = await bucket().upload(path, file, { upsert: false, contentType })
      return error ? fail(error) : { ok: true, value: undefined }
    },
    async sign(paths) {
      if (paths.length === 1) {
        const { data, error } = await bucket().createSignedUrl(paths[0]!, SIGNED_SECONDS)
        return error || !data ? fail(error) : { ok: true, value: new Map([[paths[0]!, data.signedUrl]]) }
      }
      const { data, error } = await bucket().createSignedUrls([...paths], SIGNED_SECONDS)
      if (error) return fail(error)
      const out = new Map<string, string>()
      for (const row of data ?? []) if (row.path && row.signedUrl) out.set(row.path, row.signedUrl)
      return { ok: true, value: out }
    },
    async markRead(conversationId) {
      const { error } = await backend.rpc('mark_support_read', { p_conversation_id: conversationId, p_reader_type: 'user' })
      if (error) console.error('[useSupport] markRead error:', error)
    },
    live(conversationId, handlers) {
      const channel = backend
        .channel(`support:${conversationId}`)
        .on(
          'postgres_changes',
          { event: 'INSERT', schema: 'public', table: 'support_messages', filter: `conversation_id=eq.${conversationId}` },
          (p) => handlers.onMessage(normaliseMessage(p.new as Record<string, unknown>)),
        )
        .on(
          'postgres_changes',
          { event: 'UPDATE', schema: 'public', table: 'support_conversations', filter: `id=eq.${conversationId}` },
          (p) => handlers.onConversation(p.new as Partial<Counters>),
        )
        .subscribe()
      return () => void backend.removeChannel(channel)
    },
    liveCounters(conversationId, onConversation) {
      const channel = backend
        .channel(`support-unread:${conversationId}`)
        .on(
          'postgres_changes',
          { event: 'UPDATE', schema: 'public', table: 'support_conversations', filter: `id=eq.${conversationId}` },
          (p) => onConversation(p.new as Partial<Counters>),
        )
        .subscribe()
      return () => void backend.removeChannel(channel)
    },
  }
}
