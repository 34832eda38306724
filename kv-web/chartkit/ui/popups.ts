// The pop-up layer of a widget: drop-down menus, context menus and small
// dialogs, one open at a time, closed by Escape, a click outside or a new one.

export interface MenuEntry {
  readonly text?: string
  readonly separator?: boolean
  readonly heading?: boolean
  readonly active?: boolean
  readonly swatches?: readonly string[]
  readonly run?: (value?: string) => void
}

export class PopupLayer {
  readonly element: HTMLDivElement
  private open: HTMLElement | null = null
  private closeListeners: (() => void)[] = []
  private readonly onDocPointer = (e: Event) => {
    if (this.open && !this.open.contains(e.target as Node)) this.close()
  }

  constructor(private readonly doc: Document) {
    this.element = doc.createElement('div')
    this.element.className = 'kit-popups'
    doc.addEventListener('pointerdown', this.onDocPointer, true)
  }

  get isOpen(): boolean {
    return this.open !== null
  }

  /** A menu at a point inside the widget's root (pixels from its top-left). */
  menu(entries: readonly MenuEntry[], at: { x: number; y: number }, align: 'left' | 'right' = 'left'): HTMLElement {
    this.close()
    const box = this.doc.createElement('div')
    box.className = 'kit-popup'
    box.setAttribute('role', 'menu')
    for (const entry of entries) {
      if (entry.separator) {
        const sep = this.doc.createElement('div')
        sep.className = 'kit-menu-sep'
        box.appendChild(sep)
      } else if (entry.heading) {
        const head = this.doc.createElement('div')
        head.className = 'kit-menu-head'
        head.textContent = entry.text ?? ''
        box.appendChild(head)
      } else if (entry.swatches) {
        const row = this.doc.createElement('div')
        row.className = 'kit-swatches'
        for (const colour of entry.swatches) {
          const b = this.doc.createElement('button')
          b.className = 'kit-swatch'
          b.style.background = colour
          b.title = colour
          b.setAttribute('aria-label', colour)
          b.addEventListener('click', () => {
            this.close()
            entry.run?.(colour)
          })
          row.appendChild(b)
        }
        box.appendChild(row)
      } else {
        const b = this.doc.createElement('button')
        b.type = 'button'
        b.className = 'kit-menu-item' + (entry.active ? ' kit-active' : '')
        b.setAttribute('role', 'menuitem')
        b.textContent = entry.text ?? ''
        b.addEventListener('click', () => {
          this.close()
          entry.run?.()
        })
        box.appendChild(b)
      }
    }
    this.show(box, at, align)
    ;(box.querySelector('button') as HTMLElement | null)?.focus({ preventScroll: true })
    return box
  }

  /** A one-field text dialog; resolves with the text, or null when cancelled. */
  prompt(label: string, value: string, okText: string, cancelText: string): Promise<string | null> {
    this.close()
    return new Promise((resolve) => {
      const box = this.doc.createElement('div')
      box.className = 'kit-dialog'
      box.setAttribute('role', 'dialog')
      const input = this.doc.createElement('input')
      input.value = value
      input.setAttribute('aria-label', label)
      input.placeholder = label
      input.maxLength = 200
      const buttons = this.doc.createElement('div')
      buttons.className = 'kit-dialog-buttons'
      const ok = this.doc.createElement('button')
      ok.className = 'kit-btn kit-active'
      ok.textContent = okText
      const cancel = this.doc.createElement('button')
      cancel.className = 'kit-btn'
      cancel.textContent = cancelText
      buttons.append(cancel, ok)
      box.append(input, buttons)
      let settled = false
      const finish = (v: string | null) => {
        if (settled) return
        settled = true
        this.close()
        resolve(v)
      }
      ok.addEventListener('click', () => finish(input.value))
      cancel.addEventListener('click', () => finish(null))
      input.addEventListener('keydown', (e) => {
        if (e.key === 'Enter') finish(input.value)
        if (e.key === 'Escape') finish(null)
        e.stopPropagation()
      })
      this.closeListeners.push(() => finish(null))
      this.open = box
      this.element.appendChild(box)
      input.focus()
      input.select()
    })
  }

  close(): void {
    const box = this.open
    if (!box) return
    this.open = null
    box.remove()
    const listeners = this.closeListeners
    this.closeListeners = []
    for (const l of listeners) l()
  }

  destroy(): void {
    this.close()
    this.doc.removeEventListener('pointerdown', this.onDocPointer, true)
    this.element.remove()
  }

  private show(box: HTMLElement, at: { x: number; y: number }, align: 'left' | 'right'): void {
    this.open = box
    box.style.visibility = 'hidden'
    this.element.appendChild(box)
    const layer = this.element.getBoundingClientRect()
    const w = box.offsetWidth
    const h = box.offsetHeight
    let x = align === 'right' ? at.x - w : at.x
    let y = at.y
    if (layer.width > 0) x = Math.max(4, Math.min(x, layer.width - w - 4))
    if (layer.height > 0 && y + h > layer.height - 4) y = Math.max(4, layer.height - h - 4)
    box.style.left = `${x}px`
    box.style.top = `${y}px`
    box.style.visibility = ''
    box.addEventListener('keydown', (e) => {
      if (e.key === 'Escape') {
        e.stopPropagation()
        this.close()
      }
    })
  }
}
