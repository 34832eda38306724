// The trading assistant's panel state: the chat shown, the text being typed
// and its attachments, the question awaiting an answer, the chats of this page
// (kept in memory only) and the recommendation cards with the user's
// decisions. Accepting hands the recommendation to the order ticket.
import { computed, onScopeDispose, shallowRef, type Ref } from 'vue'
import type { Translate } from '../../lib/engineErrors'
import { randomUuid } from '../../lib/ids'
import { storeChat, type Attachment, type CardState, type ChatMessage, type History } from './chats'
import type { AssistantClient, Recommendation } from './client'

export type { Attachment, CardState, Chat, ChatMessage } from './chats'
export type { Recommendation } from './client'

export interface UseAssistantInputs {
  client: AssistantClient
  activeSubAccountId: Readonly<Ref<string | null>>
  /** Fills the order ticket with the recommendation and opens its confirmation. */
  fillTicket(recommendation: Recommendation): void
  t: Translate
}

export interface PreviewUrls {
  create(file: Blob): string
  release(url: string): void
}

export interface UseAssistantOptions {
  now?: () => number
  newId?: () => string
  previews?: PreviewUrls
}

/** What the attach button offers; dropped and pasted files are held to the same list. */
export const ACCEPTED_FILES = 'image/*,.pdf,.csv,.txt,.json,.xlsx,.xls,.doc,.docx'
const ACCEPTED_EXTENSIONS = ['.pdf', '.csv', '.txt', '.json', '.xlsx', '.xls', '.doc', '.docx']

export function isAcceptedFile(file: { name: string; type: string }): boolean {
  if (file.type.startsWith('image/')) return true
  const name = file.name.toLowerCase()
  return ACCEPTED_EXTENSIONS.some((ext) => name.endsWith(ext))
}

/** How many chats the tab row shows, newest first. */
export const TAB_COUNT = 10

const browserPreviews: PreviewUrls = {
  create: (file) => (typeof URL.createObjectURL === 'function' ? URL.createObjectURL(file) : ''),
  release: (url) => {
    if (url && typeof URL.revokeObjectURL === 'function') URL.revokeObjectURL(url)
  },
}

export function useAssistant(inputs: UseAssistantInputs, options: UseAssistantOptions = {}) {
  const { client, t } = inputs
  const now = options.now ?? Date.now
  const newId = options.newId ?? randomUuid
  const previews = options.previews ?? browserPreviews

  const messages = shallowRef<readonly ChatMessage[]>([])
  const input = shallowRef('')
  const attachments = shallowRef<readonly (Attachment & { file: Blob })[]>([])
  const waiting = shallowRef(false)
  const dragOver = shallowRef(false)
  const history = shallowRef<History>({ chats: [], currentId: null })
  const historyOpen = shallowRef(false)
  /** Bumped whenever the view should scroll to the newest message. */
  const scrollRequests = shallowRef(0)

  const canSend = computed(() => !waiting.value && (input.value.trim() !== '' || attachments.value.length > 0))
  const tabs = computed(() => history.value.chats.slice(0, TAB_COUNT))

  const scrollToEnd = () => (scrollRequests.value += 1)
  const append = (m: ChatMessage) => (messages.value = [...messages.value, m])
  const aiError = (content: string) => append({ role: 'ai', content, error: true })

  function store(): void {
    history.value = storeChat(history.value, messages.value, t('tr.tip.newChat'), now(), newId)
  }

  function releaseAll(list: readonly Attachment[]): void {
    for (const a of list) if (a.preview) previews.release(a.preview)
  }

  async function send(): Promise<void> {
    if (!canSend.value) return
    const prompt = input.value.trim()
    const sent = attachments.value.map(({ file: _file, ...a }) => a)
    append({ role: 'user', content: prompt || t('help.ai.attachmentOnly'), attachments: sent, createdAt: now() })
    input.value = ''
    attachments.value = []
    waiting.value = true
    scrollToEnd()
    try {
      const sub = inputs.activeSubAccountId.value
      if (!sub) {
        append({ role: 'ai', content: t('tr.ai.selectSubAccount') })
        return
      }
      const answer = await client.recommend(sub, prompt)
      if (!answer.ok) {
        aiError(t('tr.ai.responseFailed', { msg: answer.message }))
        return
      }
      const recs = await client.fetchRecommendationsByIds(answer.value.recommendationIds)
      if (!recs.ok) {
        aiError(t('tr.ai.responseFailed', { msg: recs.message }))
        return
      }
      append({
        role: 'ai',
        content: answer.value.answer || t('tr.ai.noResponse'),
        recommendations: recs.value.map((r) => ({ recommendation: r, status: r.status || 'pending', busy: false })),
      })
    } catch (e) {
      aiError(t('tr.ai.responseFailed', { msg: e instanceof Error ? e.message : String(e) }))
    } finally {
      waiting.value = false
      scrollToEnd()
      store()
    }
  }

  function newChat(): void {
    store()
    messages.value = []
    input.value = ''
    releaseAll(attachments.value)
    attachments.value = []
    waiting.value = false
    history.value = { ...history.value, currentId: null }
  }

  function openChat(id: string): void {
    store()
    const chat = history.value.chats.find((c) => c.id === id)
    if (!chat) return
    history.value = { ...history.value, currentId: id }
    messages.value = chat.messages
    input.value = ''
    releaseAll(attachments.value)
    attachments.value = []
    historyOpen.value = false
    scrollToEnd()
  }

  function deleteChat(id: string): void {
    const wasCurrent = history.value.currentId === id
    history.value = {
      chats: history.value.chats.filter((c) => c.id !== id),
      currentId: wasCurrent ? null : history.value.currentId,
    }
    if (wasCurrent) {
      messages.value = []
      input.value = ''
    }
  }

  function addFiles(files: Iterable<File>): void {
    const added = [...files].filter(isAcceptedFile).map((file) => ({
      id: newId(),
      name: file.name,
      type: file.type,
      size: file.size,
      preview: file.type.startsWith('image/') ? previews.create(file) || null : null,
      file,
    }))
    if (added.length) attachments.value = [...attachments.value, ...added]
  }

  function removeAttachment(id: string): void {
    const gone = attachments.value.find((a) => a.id === id)
    if (!gone) return
    releaseAll([gone])
    attachments.value = attachments.value.filter((a) => a.id !== id)
  }

  /** Replaces one card of one message, found by the recommendation id. */
  function updateCard(id: string, change: (card: CardState) => CardState): CardState | null {
    let found: CardState | null = null
    messages.value = messages.value.map((m) => {
      if (!m.recommendations?.some((c) => c.recommendation.id === id)) return m
      return {
        ...m,
        recommendations: m.recommendations.map((c) => {
          if (c.recommendation.id !== id) return c
          found = change(c)
          return found
        }),
      }
    })
    return found
  }

  function cardOf(id: string): CardState | null {
    for (const m of messages.value) {
      const c = m.recommendations?.find((x) => x.recommendation.id === id)
      if (c) return c
    }
    return null
  }

  async function decide(id: string, status: 'accepted' | 'dismissed'): Promise<void> {
    const card = cardOf(id)
    if (!card || card.busy || card.status !== 'pending') return
    updateCard(id, (c) => ({ ...c, busy: true }))
    const r = await client.decide(id, status)
    if (!r.ok) {
      updateCard(id, (c) => ({ ...c, busy: false, status: r.message.includes('EXPIRED') ? 'expired' : c.status }))
      aiError(t(status === 'accepted' ? 'tr.ai.acceptFailed' : 'tr.ai.dismissFailed', { msg: r.message }))
      scrollToEnd()
      return
    }
    updateCard(id, (c) => ({ ...c, busy: false, status }))
    if (status === 'accepted') inputs.fillTicket(card.recommendation)
  }

  onScopeDispose(() => releaseAll(attachments.value))

  return {
    messages: computed(() => messages.value),
    input: computed(() => input.value),
    attachments: computed(() => attachments.value as readonly Attachment[]),
    waiting: computed(() => waiting.value),
    dragOver: computed(() => dragOver.value),
    chats: computed(() => history.value.chats),
    tabs,
    currentChatId: computed(() => history.value.currentId),
    historyOpen: computed(() => historyOpen.value),
    scrollRequests: computed(() => scrollRequests.value),
    canSend,
    setInput: (text: string) => (input.value = text),
    setDragOver: (on: boolean) => (dragOver.value = on),
    toggleHistory: () => (historyOpen.value = !historyOpen.value),
    closeHistory: () => (historyOpen.value = false),
    send,
    newChat,
    openChat,
    deleteChat,
    addFiles,
    removeAttachment,
    accept: (id: string) => decide(id, 'accepted'),
    dismiss: (id: string) => decide(id, 'dismissed'),
  }
}

export type Assistant = ReturnType<typeof useAssistant>
export { AssistantKey, injectAssistant } from './key'
