// A small PDF 1.4 writer for text documents: titled pages of headings,
// paragraphs and bullet points set in the standard Helvetica faces, so the
// build needs no PDF library. Text is wrapped with the faces' own advance
// widths; characters outside Windows-1252 are replaced by "?".

export type PdfBlock =
  | { kind: 'heading'; text: string }
  | { kind: 'paragraph'; text: string }
  | { kind: 'bullet'; text: string }

export interface PdfDocument {
  title: string
  subtitle?: string
  author: string
  /** Written into the document information as D:YYYYMMDD so builds are reproducible. */
  date: string
  blocks: PdfBlock[]
}

type Face = 'regular' | 'bold'

// Advance widths (1/1000 em) of the printable ASCII range 32..126.
const WIDTHS: Record<Face, number[]> = {
  regular: [
    278, 278, 355, 556, 556, 889, 667, 191, 333, 333, 389, 584, 278, 333, 278, 278, 556, 556, 556, 556, 556, 556,
    556, 556, 556, 556, 278, 278, 584, 584, 584, 556, 1015, 667, 667, 722, 722, 667, 611, 778, 722, 278, 500, 667,
    556, 833, 722, 778, 667, 778, 722, 667, 611, 722, 667, 944, 667, 667, 611, 278, 278, 278, 469, 556, 333, 556,
    556, 500, 556, 556, 278, 556, 556, 222, 222, 500, 222, 833, 556, 556, 556, 556, 333, 500, 278, 556, 500, 722,
    500, 500, 500, 334, 260, 334, 584,
  ],
  bold: [
    278, 333, 474, 556, 556, 889, 722, 238, 333, 333, 389, 584, 278, 333, 278, 278, 556, 556, 556, 556, 556, 556,
    556, 556, 556, 556, 333, 333, 584, 584, 584, 611, 975, 722, 722, 722, 722, 667, 611, 778, 722, 278, 556, 722,
    611, 833, 722, 778, 667, 778, 722, 667, 611, 722, 667, 944, 667, 667, 611, 333, 278, 333, 584, 556, 333, 556,
    611, 556, 611, 556, 333, 611, 611, 278, 278, 556, 278, 889, 611, 611, 611, 611, 389, 556, 333, 611, 556, 778,
    556, 556, 500, 389, 280, 389, 584,
  ],
}

// Windows-1252 code points for the few typographic characters our texts use.
const WIN_ANSI_EXTRA: Record<string, number> = {
  '\u2013': 0x96, '\u2014': 0x97, '\u2018': 0x91, '\u2019': 0x92, '\u201c': 0x93, '\u201d': 0x94,
  '\u2022': 0x95, '\u2026': 0x85, '\u20ac': 0x80,
}

function toWinAnsi(text: string): number[] {
  const out: number[] = []
  for (const ch of text) {
    const cp = ch.codePointAt(0) ?? 63
    if (cp >= 32 && cp <= 126) out.push(cp)
    else if (cp >= 0xa0 && cp <= 0xff) out.push(cp)
    else out.push(WIN_ANSI_EXTRA[ch] ?? 63)
  }
  return out
}

function charWidth(face: Face, code: number): number {
  if (code >= 32 && code <= 126) return WIDTHS[face][code - 32] ?? 556
  if (code === 0x95) return 350
  if (code === 0x97) return 1000
  return 556
}

export function textWidth(text: string, face: Face, size: number): number {
  let units = 0
  for (const code of toWinAnsi(text)) units += charWidth(face, code)
  return (units * size) / 1000
}

/** Greedy line breaking at blanks; a word longer than the line is split. */
export function wrap(text: string, face: Face, size: number, maxWidth: number): string[] {
  const lines: string[] = []
  let line = ''
  for (const word of text.split(/\s+/).filter(Boolean)) {
    const candidate = line ? `${line} ${word}` : word
    if (textWidth(candidate, face, size) <= maxWidth) {
      line = candidate
      continue
    }
    if (line) lines.push(line)
    line = word
    while (textWidth(line, face, size) > maxWidth) {
      let cut = line.length - 1
      while (cut > 1 && textWidth(line.slice(0, cut), face, size) > maxWidth) cut--
      lines.push(line.slice(0, cut))
      line = line.slice(cut)
    }
  }
  if (line) lines.push(line)
  return lines
}

function pdfString(text: string): string {
  let s = '('
  for (const code of toWinAnsi(text)) {
    if (code === 0x28 || code === 0x29 || code === 0x5c) s += '\\' + String.fromCharCode(code)
    else if (code < 32 || code > 126) s += '\\' + code.toString(8).padStart(3, '0')
    else s += String.fromCharCode(code)
  }
  return s + ')'
}

interface TextRun { face: Face; size: number; x: number; y: number; text: string; gray?: number }

const PAGE_W = 595.28
const PAGE_H = 841.89
const MARGIN_X = 64
const TOP = PAGE_H - 72
const BOTTOM = 72
const BODY = 10.5
const LEADING = 14.5

function layout(doc: PdfDocument): TextRun[][] {
  const pages: TextRun[][] = [[]]
  let y = TOP
  const width = PAGE_W - 2 * MARGIN_X
  const page = () => pages[pages.length - 1] as TextRun[]
  const ensure = (height: number) => {
    if (y - height < BOTTOM) {
      pages.push([])
      y = TOP
    }
  }
  const put = (run: Omit<TextRun, 'y'>, advance: number) => {
    ensure(advance)
    y -= advance
    page().push({ ...run, y })
  }

  for (const line of wrap(doc.title, 'bold', 20, width)) put({ face: 'bold', size: 20, x: MARGIN_X, text: line }, 26)
  if (doc.subtitle) {
    y -= 4
    put({ face: 'regular', size: 10, x: MARGIN_X, text: doc.subtitle, gray: 0.4 }, 14)
  }
  y -= 10

  for (const block of doc.blocks) {
    if (block.kind === 'heading') {
      const lines = wrap(block.text, 'bold', 12.5, width)
      ensure(18 + lines.length * 16 + LEADING * 2) // keep a heading with the start of its text
      y -= 10
      for (const line of lines) put({ face: 'bold', size: 12.5, x: MARGIN_X, text: line }, 16)
      y -= 2
    } else if (block.kind === 'paragraph') {
      for (const line of wrap(block.text, 'regular', BODY, width)) put({ face: 'regular', size: BODY, x: MARGIN_X, text: line }, LEADING)
      y -= 6
    } else {
      const indent = 14
      const lines = wrap(block.text, 'regular', BODY, width - indent)
      lines.forEach((line, i) => {
        if (i === 0) {
          ensure(LEADING)
          page().push({ face: 'regular', size: BODY, x: MARGIN_X + 3, y: y - LEADING, text: '\u2022' })
        }
        put({ face: 'regular', size: BODY, x: MARGIN_X + indent, text: line }, LEADING)
      })
      y -= 3
    }
  }
  return pages
}

function contentStream(runs: TextRun[], footer: string, header: string): string {
  const ops: string[] = []
  const text = (r: TextRun) => {
    const font = r.face === 'bold' ? 'F2' : 'F1'
    ops.push(`BT ${r.gray ?? 0.1} g /${font} ${r.size} Tf ${r.x.toFixed(2)} ${r.y.toFixed(2)} Td ${pdfString(r.text)} Tj ET`)
  }
  // A thin rule under the running header.
  ops.push(`0.8 G 0.5 w ${MARGIN_X} ${PAGE_H - 52} m ${PAGE_W - MARGIN_X} ${PAGE_H - 52} l S`)
  text({ face: 'regular', size: 8, x: MARGIN_X, y: PAGE_H - 46, text: header, gray: 0.45 })
  runs.forEach(text)
  const fw = textWidth(footer, 'regular', 8)
  text({ face: 'regular', size: 8, x: PAGE_W - MARGIN_X - fw, y: 40, text: footer, gray: 0.45 })
  return ops.join('\n')
}

export function writePdf(doc: PdfDocument): Uint8Array {
  const pages = layout(doc)
  const objects: string[] = [] // index i holds object number i + 1
  const add = (body: string) => objects.push(body)

  add('<< /Type /Catalog /Pages 2 0 R >>')
  add('') // page tree, filled once the page objects are numbered
  add('<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>')
  add('<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding >>')
  const info = objects.length + 1
  add(`<< /Title ${pdfString(doc.title)} /Author ${pdfString(doc.author)} /Producer (Korvane build) /CreationDate (D:${doc.date}) >>`)

  const kids: number[] = []
  pages.forEach((runs, i) => {
    const stream = contentStream(runs, `Page ${i + 1} of ${pages.length}`, `${doc.author} - ${doc.title}`)
    add(`<< /Length ${Buffer.byteLength(stream, 'latin1')} >>\nstream\n${stream}\nendstream`)
    const contents = objects.length
    add(`<< /Type /Page /Parent 2 0 R /MediaBox [0 0 ${PAGE_W} ${PAGE_H}] /Resources << /Font << /F1 3 0 R /F2 4 0 R >> >> /Contents ${contents} 0 R >>`)
    kids.push(objects.length)
  })
  objects[1] = `<< /Type /Pages /Kids [${kids.map((k) => `${k} 0 R`).join(' ')}] /Count ${kids.length} >>`

  let out = '%PDF-1.4\n%\xe2\xe3\xcf\xd3\n'
  const offsets: number[] = []
  objects.forEach((body, i) => {
    offsets.push(Buffer.byteLength(out, 'latin1'))
    out += `${i + 1} 0 obj\n${body}\nendobj\n`
  })
  const xref = Buffer.byteLength(out, 'latin1')
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`
  for (const off of offsets) out += `${String(off).padStart(10, '0')} 00000 n \n`
  out += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R /Info ${info} 0 R >>\nstartxref\n${xref}\n%%EOF\n`
  return new Uint8Array(Buffer.from(out, 'latin1'))
}
