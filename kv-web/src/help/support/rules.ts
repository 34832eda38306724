// Pure rules of the support chat: storage paths, sizes, file kinds, date
// separators, ordering and the read receipt.

export interface Attachment {
  readonly id: string
  readonly name: string
  readonly type: string
  readonly size: number
  readonly path: string
  readonly url: string
}

export interface SupportMessage {
  readonly id: string
  readonly conversation_id: string
  readonly sender_type: 'user' | 'admin'
  readonly sender_id: string | null
  readonly sender_name: string | null
  readonly content: string
  readonly attachments: readonly Attachment[]
  readonly is_internal: boolean
  readonly created_at: string
}

/** The file name's extension: the text after its last dot, or the whole name when it has none. */
export function extensionOf(name: string): string {
  const dot = name.lastIndexOf('.')
  return dot < 0 ? name : name.slice(dot + 1)
}

export function attachmentPath(conversationId: string, attachmentId: string, fileName: string): string {
  return `support/${conversationId}/${attachmentId}.${extensionOf(fileName)}`
}

export function formatSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`
  if (bytes < 1048576) return `${(bytes / 1024).toFixed(1)} KB`
  return `${(bytes / 1048576).toFixed(1)} MB`
}

export type FileKind = 'image' | 'pdf' | 'excel' | 'word' | 'code' | 'archive' | 'text' | 'default'

export function fileKind(type: string, name: string): FileKind {
  const t = type.toLowerCase()
  const n = name.toLowerCase()
  if (t.startsWith('image/')) return 'image'
  if (t.includes('pdf')) return 'pdf'
  if (t.includes('spreadsheet') || t.includes('excel') || /\.(xlsx|xls|csv)$/.test(n)) return 'excel'
  if (t.includes('word') || /\.(docx|doc)$/.test(n)) return 'word'
  if (t.includes('json') || t.includes('code') || n.endsWith('.json')) return 'code'
  if (t.includes('zip') || t.includes('compress') || n.endsWith('.zip')) return 'archive'
  if (t.startsWith('text/') || n.endsWith('.txt')) return 'text'
  return 'default'
}

/** The card class of a file kind; archives and text files have an icon only. */
export function cardClass(kind: FileKind): string {
  return kind === 'pdf' || kind === 'excel' || kind === 'word' || kind === 'code' ? `sfc--${kind}` : kind === 'default' ? 'sfc--default' : ''
}

export const FILE_ICONS: Record<FileKind, string> = {
  image: 'fa-file-image',
  pdf: 'fa-file-pdf',
  excel: 'fa-file-excel',
  word: 'fa-file-word',
  code: 'fa-file-code',
  archive: 'fa-file-zipper',
  text: 'fa-file-lines',
  default: 'fa-file',
}

const dayKey = (d: Date) => `${d.getFullYear()}-${d.getMonth()}-${d.getDate()}`

/** Indexes of the messages a date separator precedes: the first, and each whose local day differs from the previous one's. */
export function separatorIndexes(messages: readonly { created_at: string }[]): Set<number> {
  const out = new Set<number>()
  let last = ''
  messages.forEach((m, i) => {
    const key = dayKey(new Date(m.created_at))
    if (i === 0 || key !== last) out.add(i)
    last = key
  })
  return out
}

export type DayLabel = { kind: 'today' } | { kind: 'yesterday' } | { kind: 'date'; withYear: boolean }

export function dayLabel(at: Date, now: Date): DayLabel {
  const today = new Date(now.getFullYear(), now.getMonth(), now.getDate())
  const day = new Date(at.getFullYear(), at.getMonth(), at.getDate())
  const diff = Math.round((today.getTime() - day.getTime()) / 86_400_000)
  if (diff === 0) return { kind: 'today' }
  if (diff === 1) return { kind: 'yesterday' }
  return { kind: 'date', withYear: at.getFullYear() !== now.getFullYear() }
}

/** A user's message shows "Read by support" (double tick) while staff have nothing unread. */
export function readBySupport(unreadAdmin: number): boolean {
  return unreadAdmin === 0
}

/** Rows as the backend hands them, with a list of attachments whatever came. */
export function normaliseMessage(row: Record<string, unknown>): SupportMessage {
  const list = Array.isArray(row.attachments) ? (row.attachments as Record<string, unknown>[]) : []
  return {
    id: String(row.id),
    conversation_id: String(row.conversation_id ?? ''),
    sender_type: row.sender_type === 'admin' ? 'admin' : 'user',
    sender_id: typeof row.sender_id === 'string' ? row.sender_id : null,
    sender_name: typeof row.sender_name === 'string' ? row.sender_name : null,
    content: typeof row.content === 'string' ? row.content : '',
    is_internal: row.is_internal === true,
    created_at: String(row.created_at ?? ''),
    attachments: list
      .filter((a) => a && typeof a === 'object')
      .map((a) => ({
        id: String(a.id ?? ''),
        name: String(a.name ?? ''),
        type: String(a.type ?? ''),
        size: Number(a.size) || 0,
        path: String(a.path ?? ''),
        url: typeof a.url === 'string' ? a.url : '',
      })),
  }
}
