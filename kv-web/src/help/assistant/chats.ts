// The chat history kept in memory: titles and the store-or-update step.
// Pure, so the rules are tested without a panel.
import type { Recommendation } from './client'

export interface Attachment {
  readonly id: string
  readonly name: string
  readonly type: string
  readonly size: number
  /** A local preview address for images; released when the attachment is removed. */
  readonly preview: string | null
}

export interface ChatMessage {
  readonly role: 'user' | 'ai'
  readonly content: string
  readonly attachments?: readonly Attachment[]
  readonly createdAt?: number
  readonly recommendations?: readonly CardState[]
  readonly error?: boolean
}

/** A recommendation with the status its card shows, changed only by the user's decisions. */
export interface CardState {
  readonly recommendation: Recommendation
  readonly status: string
  readonly busy: boolean
}

export interface Chat {
  readonly id: string
  readonly title: string
  readonly messages: readonly ChatMessage[]
  readonly createdAt: number
}

export const TITLE_LENGTH = 30

/** The first user message, white space collapsed, cut to 30 characters + "..."; null for "New chat". */
export function chatTitle(messages: readonly ChatMessage[]): string | null {
  const first = messages.find((m) => m.role === 'user')
  if (!first) return null
  const text = first.content.replace(/\s+/g, ' ').trim()
  return text.length > TITLE_LENGTH ? `${text.slice(0, TITLE_LENGTH)}...` : text
}

export interface History {
  readonly chats: readonly Chat[]
  readonly currentId: string | null
}

/**
 * Stores the shown messages: an empty chat changes nothing; the current chat's
 * entry is replaced; otherwise a new entry goes first and becomes current.
 */
export function storeChat(
  history: History,
  messages: readonly ChatMessage[],
  newChatTitle: string,
  now: number,
  newId: () => string,
): History {
  if (messages.length === 0) return history
  const title = chatTitle(messages) ?? newChatTitle
  const index = history.currentId === null ? -1 : history.chats.findIndex((c) => c.id === history.currentId)
  if (index >= 0) {
    const chats = history.chats.slice()
    chats[index] = { ...chats[index]!, title, messages }
    return { chats, currentId: history.currentId }
  }
  const chat: Chat = { id: newId(), title, messages, createdAt: now }
  return { chats: [chat, ...history.chats], currentId: chat.id }
}
