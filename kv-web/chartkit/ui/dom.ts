// Small DOM builders shared by the header and the toolbar.
import { ICONS, type IconName } from './icons'

export function button(doc: Document, opts: { icon?: IconName; text?: string; title: string; caret?: boolean; className?: string }): HTMLButtonElement {
  const b = doc.createElement('button')
  b.type = 'button'
  b.className = `kit-btn${opts.className ? ` ${opts.className}` : ''}`
  b.title = opts.title
  b.setAttribute('aria-label', opts.title)
  let html = opts.icon ? ICONS[opts.icon] : ''
  if (opts.text) html += `<span class="kit-btn-text"></span>`
  if (opts.caret) html += ICONS.caret
  b.innerHTML = html
  if (opts.text) (b.querySelector('.kit-btn-text') as HTMLElement).textContent = opts.text
  return b
}

export function setButtonText(b: HTMLElement, text: string): void {
  const span = b.querySelector('.kit-btn-text')
  if (span) span.textContent = text
}
