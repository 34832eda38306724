// The composer's emoji catalogue and its search. Keywords are kept in Spanish
// and English; the search ignores case and accents ("cohete" finds 🚀, and so
// does "rocket"), and an emoji typed into the field finds itself.

export type EmojiCategoryKey = 'frecuentes' | 'caras' | 'trading' | 'objetos'

export interface Emoji {
  readonly char: string
  readonly keywords: readonly string[]
}

export interface EmojiCategory {
  readonly key: EmojiCategoryKey
  readonly icon: string
  readonly emojis: readonly Emoji[]
}

const e = (char: string, ...keywords: string[]): Emoji => ({ char, keywords })

export const EMOJI_CATALOGUE: readonly EmojiCategory[] = [
  {
    key: 'frecuentes',
    icon: '👍',
    emojis: [
      e('👍', 'pulgar arriba', 'bien', 'de acuerdo', 'thumbs up', 'ok', 'like'),
      e('🙏', 'gracias', 'por favor', 'thanks', 'please', 'pray'),
      e('😊', 'sonrisa', 'feliz', 'smile', 'happy'),
      e('😂', 'risa', 'lágrimas', 'laugh', 'tears', 'joy'),
      e('❤️', 'corazón', 'amor', 'heart', 'love'),
      e('👋', 'hola', 'saludo', 'adiós', 'hello', 'wave', 'bye'),
      e('👌', 'perfecto', 'vale', 'perfect', 'okay'),
      e('✅', 'hecho', 'listo', 'correcto', 'done', 'check', 'correct'),
      e('❌', 'no', 'error', 'incorrecto', 'cross', 'wrong'),
      e('🤔', 'pensando', 'duda', 'thinking', 'doubt', 'hmm'),
      e('🎉', 'fiesta', 'celebrar', 'party', 'celebrate', 'congratulations'),
      e('🔥', 'fuego', 'genial', 'fire', 'hot', 'lit'),
    ],
  },
  {
    key: 'caras',
    icon: '🙂',
    emojis: [
      e('🙂', 'sonrisa leve', 'contento', 'slight smile', 'content'),
      e('😀', 'sonrisa', 'alegre', 'grin', 'smile'),
      e('😃', 'feliz', 'alegría', 'happy', 'joy'),
      e('😉', 'guiño', 'wink'),
      e('😍', 'enamorado', 'me encanta', 'in love', 'heart eyes'),
      e('😎', 'gafas de sol', 'genial', 'sunglasses', 'cool'),
      e('😅', 'sudor', 'nervioso', 'sweat', 'nervous', 'relief'),
      e('😇', 'ángel', 'inocente', 'angel', 'innocent'),
      e('🤩', 'asombrado', 'estrellas', 'star struck', 'amazed'),
      e('😐', 'neutral', 'serio', 'neutral face', 'serious'),
      e('😕', 'confundido', 'confused'),
      e('😟', 'preocupado', 'worried'),
      e('😢', 'triste', 'llorar', 'sad', 'cry'),
      e('😡', 'enfadado', 'enojado', 'angry', 'mad'),
      e('😱', 'miedo', 'susto', 'scream', 'fear', 'shocked'),
      e('😴', 'dormir', 'sueño', 'sleep', 'tired'),
    ],
  },
  {
    key: 'trading',
    icon: '📈',
    emojis: [
      e('📈', 'subida', 'alcista', 'gráfico', 'chart up', 'bullish', 'rise'),
      e('📉', 'bajada', 'bajista', 'caída', 'chart down', 'bearish', 'fall'),
      e('📊', 'gráfico de barras', 'estadísticas', 'bar chart', 'statistics'),
      e('💰', 'dinero', 'bolsa de dinero', 'money bag', 'money', 'profit'),
      e('💵', 'dólar', 'billete', 'dollar', 'cash', 'banknote'),
      e('💶', 'euro', 'billete', 'euro banknote'),
      e('🪙', 'moneda', 'cripto', 'coin', 'crypto'),
      e('🏦', 'banco', 'bank'),
      e('🚀', 'cohete', 'a la luna', 'rocket', 'to the moon'),
      e('🐂', 'toro', 'mercado alcista', 'bull', 'bull market'),
      e('🐻', 'oso', 'mercado bajista', 'bear', 'bear market'),
      e('💹', 'mercado', 'bolsa', 'market', 'stock exchange'),
    ],
  },
  {
    key: 'objetos',
    icon: '📎',
    emojis: [
      e('📎', 'clip', 'adjunto', 'paperclip', 'attachment'),
      e('📄', 'documento', 'página', 'document', 'page'),
      e('📁', 'carpeta', 'folder'),
      e('📷', 'cámara', 'foto', 'camera', 'photo'),
      e('💻', 'ordenador', 'portátil', 'laptop', 'computer'),
      e('📱', 'móvil', 'teléfono', 'mobile', 'phone'),
      e('🔒', 'candado', 'seguro', 'lock', 'secure'),
      e('🔑', 'llave', 'contraseña', 'key', 'password'),
      e('⏰', 'reloj', 'alarma', 'hora', 'alarm clock', 'time'),
      e('📅', 'calendario', 'fecha', 'calendar', 'date'),
      e('✉️', 'correo', 'sobre', 'email', 'envelope', 'mail'),
      e('💡', 'idea', 'bombilla', 'light bulb', 'tip'),
    ],
  },
]

/** Lower case, accents and other combining marks removed, trimmed. */
export function normaliseEmojiText(text: string): string {
  return text.toLowerCase().normalize('NFD').replace(/\p{M}/gu, '').trim()
}

/** Emojis whose character is the query or one of whose keywords contains it, in catalogue order, each once. */
export function searchEmoji(query: string, catalogue: readonly EmojiCategory[] = EMOJI_CATALOGUE): string[] {
  const q = normaliseEmojiText(query)
  if (!q) return []
  const found: string[] = []
  for (const category of catalogue) {
    for (const emoji of category.emojis) {
      if (found.includes(emoji.char)) continue
      if (emoji.char === query.trim() || emoji.keywords.some((k) => normaliseEmojiText(k).includes(q))) found.push(emoji.char)
    }
  }
  return found
}

export interface Box {
  readonly top: number
  readonly bottom: number
  readonly left: number
  readonly width: number
}

export const PICKER_WIDTH = 268
export const PICKER_HEIGHT = 268
const GAP = 5
const MARGIN = 8

/**
 * Where the picker opens: as wide as the input box (268 px without one), 5 px
 * above it, or 5 px below when above would come closer than 8 px to the
 * window's top; always kept inside the window.
 */
export function placePicker(input: Box | null, viewport: { width: number; height: number }): { top: number; left: number; width: number } {
  const width = Math.min(input?.width || PICKER_WIDTH, viewport.width)
  if (!input) {
    return { width, left: Math.max(0, (viewport.width - width) / 2), top: Math.max(0, (viewport.height - PICKER_HEIGHT) / 2) }
  }
  const above = input.top - GAP - PICKER_HEIGHT
  const top = above < MARGIN ? input.bottom + GAP : above
  return {
    width,
    left: Math.min(Math.max(0, input.left), Math.max(0, viewport.width - width)),
    top: Math.min(Math.max(0, top), Math.max(0, viewport.height - PICKER_HEIGHT)),
  }
}

/** The text with `emoji` in place of the selection [start, end); the caret goes after it. */
export function insertAt(text: string, start: number, end: number, emoji: string): { text: string; caret: number } {
  const from = Math.max(0, Math.min(start, text.length))
  const to = Math.max(from, Math.min(end, text.length))
  return { text: text.slice(0, from) + emoji + text.slice(to), caret: from + emoji.length }
}
