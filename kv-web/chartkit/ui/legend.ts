// The legend over the price pane: symbol, resolution and the OHLC and volume
// of the hovered bar (the last one when nothing is hovered), then one row per
// study with its remove button.
import type { KitTexts } from '../locale'
import type { KitBar } from '../model/units'

export class Legend {
  readonly element: HTMLDivElement
  private readonly head: HTMLDivElement
  private readonly studies: HTMLDivElement
  private readonly values: Record<'o' | 'h' | 'l' | 'c' | 'v', HTMLSpanElement>
  private readonly title: HTMLSpanElement

  constructor(doc: Document) {
    this.element = doc.createElement('div')
    this.element.className = 'kit-legend'
    this.head = doc.createElement('div')
    this.head.className = 'kit-legend-row'
    this.title = doc.createElement('span')
    this.title.className = 'kit-legend-title'
    this.head.appendChild(this.title)
    const cell = (label: string) => {
      const wrap = doc.createElement('span')
      wrap.append(`${label} `)
      const v = doc.createElement('span')
      v.className = 'kit-legend-value'
      wrap.appendChild(v)
      this.head.appendChild(wrap)
      return v
    }
    this.values = { o: cell('O'), h: cell('H'), l: cell('L'), c: cell('C'), v: cell('V') }
    this.studies = doc.createElement('div')
    this.studies.className = 'kit-legend-row'
    this.element.append(this.head, this.studies)
  }

  setTitle(text: string): void {
    this.title.textContent = text
  }

  show(bar: KitBar | null, digits: number): void {
    const up = bar ? bar.close >= bar.open : true
    const fmt = (n: number | undefined) => (n === undefined ? '—' : n.toFixed(digits))
    // Live bars arrive many times a second and mostly change one value: an equal text is left
    // alone, so the unchanged spans cost no style or layout work.
    const set = (el: HTMLSpanElement, text: string) => el.textContent !== text && (el.textContent = text)
    set(this.values.o, fmt(bar?.open))
    set(this.values.h, fmt(bar?.high))
    set(this.values.l, fmt(bar?.low))
    set(this.values.c, fmt(bar?.close))
    set(this.values.v, bar ? formatVolume(bar.volume) : '—')
    for (const k of ['o', 'h', 'l', 'c'] as const) {
      this.values[k].classList.toggle('kit-up', !!bar && up)
      this.values[k].classList.toggle('kit-down', !!bar && !up)
    }
  }

  setStudies(list: readonly { id: string; label: string }[], texts: KitTexts, remove: (id: string) => void): void {
    this.studies.replaceChildren()
    const doc = this.element.ownerDocument
    for (const s of list) {
      const row = doc.createElement('span')
      row.className = 'kit-legend-study'
      row.append(s.label)
      const b = doc.createElement('button')
      b.type = 'button'
      b.textContent = '×'
      b.title = texts.removeIndicator
      b.setAttribute('aria-label', `${texts.removeIndicator}: ${s.label}`)
      b.addEventListener('click', () => remove(s.id))
      row.appendChild(b)
      this.studies.appendChild(row)
    }
  }
}

export function formatVolume(v: number): string {
  if (!Number.isFinite(v)) return '—'
  if (v >= 1e9) return `${(v / 1e9).toFixed(2)}B`
  if (v >= 1e6) return `${(v / 1e6).toFixed(2)}M`
  if (v >= 1e3) return `${(v / 1e3).toFixed(2)}K`
  return String(Math.round(v))
}
