import { defineComponent, h, type PropType } from 'vue'
import { useI18n } from 'vue-i18n'

// Three catalogue messages carry inline markup (bold, a line break). They are
// the only texts rendered as HTML: the translation keeps just those tags, and
// every placeholder value and every other character is escaped.

export const MARKUP_KEYS = ['tr.settings.deleteSubIntro', 'tr.funds.warnOnlyOver', 'tr.tour.timeLeftCaption'] as const

export type MarkupKey = (typeof MARKUP_KEYS)[number]

export function isMarkupKey(key: string): key is MarkupKey {
  return (MARKUP_KEYS as readonly string[]).includes(key)
}

export type MarkupTranslate = (key: string, values: Record<string, unknown>) => string

const HTML_ESCAPES: Record<string, string> = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' }

export function escapeHtml(text: string): string {
  return text.replace(/[&<>"']/g, (c) => HTML_ESCAPES[c]!)
}

const ALLOWED_TAG = /<\s*(\/?)\s*(b|strong|br)\s*\/?\s*>/gi
// Private-use characters stand in for the values while the text is escaped.
const SLOT = /\uE000(\d+)\uE001/g

/** Safe HTML of a markup message; values are always inserted as text. */
export function renderMarkup(t: MarkupTranslate, key: MarkupKey, values: Record<string, unknown> = {}): string {
  const names = Object.keys(values)
  const slots = Object.fromEntries(names.map((name, i) => [name, `\uE000${i}\uE001`]))
  const translated = t(key, slots)
  let html = ''
  let last = 0
  for (const match of translated.matchAll(ALLOWED_TAG)) {
    html += escapeHtml(translated.slice(last, match.index))
    const closing = match[1] === '/'
    const tag = match[2]!.toLowerCase()
    html += tag === 'br' ? '<br>' : `<${closing ? '/' : ''}${tag}>`
    last = match.index + match[0].length
  }
  html += escapeHtml(translated.slice(last))
  return html.replace(SLOT, (_, i: string) => escapeHtml(String(values[names[Number(i)]!] ?? '')))
}

/**
 * Shows a catalogue message. Only the three markup keys are rendered as HTML;
 * any other key is shown as plain text.
 */
export const MarkupMessage = defineComponent({
  name: 'MarkupMessage',
  props: {
    keypath: { type: String, required: true },
    values: { type: Object as PropType<Record<string, unknown>>, default: () => ({}) },
    tag: { type: String, default: 'span' },
  },
  setup(props) {
    const { t } = useI18n()
    const translate: MarkupTranslate = (key, values) => t(key, values)
    return () =>
      isMarkupKey(props.keypath)
        ? h(props.tag, { innerHTML: renderMarkup(translate, props.keypath, props.values) })
        : h(props.tag, t(props.keypath, props.values))
  },
})
