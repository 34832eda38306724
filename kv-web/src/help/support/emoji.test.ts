import { describe, expect, it } from 'vitest'
import { EMOJI_CATALOGUE, insertAt, placePicker, searchEmoji } from './emoji'

describe('emoji catalogue', () => {
  it('has four categories of the expected sizes, each emoji once per category and with keywords', () => {
    expect(EMOJI_CATALOGUE.map((c) => [c.key, c.icon, c.emojis.length])).toEqual([
      ['frecuentes', '👍', 12],
      ['caras', '🙂', 16],
      ['trading', '📈', 12],
      ['objetos', '📎', 12],
    ])
    for (const c of EMOJI_CATALOGUE) {
      expect(new Set(c.emojis.map((x) => x.char)).size).toBe(c.emojis.length)
      for (const x of c.emojis) expect(x.keywords.length).toBeGreaterThan(0)
    }
  })
})

describe('searchEmoji', () => {
  it.each([
    ['accents and case are ignored', 'CORAZON', ['❤️']],
    ['the query is trimmed', '  rocket ', ['🚀']],
    ['Spanish and English keywords', 'cohete', ['🚀']],
    ['a part of a keyword matches', 'bull', ['📈', '🐂']],
    ['an emoji finds itself', '🐻', ['🐻']],
    ['results keep catalogue order without repeats', 'sonrisa', ['😊', '🙂', '😀']],
    ['nothing for an unknown word', 'xyzzy', []],
    ['nothing for a blank query', '   ', []],
  ])('%s', (_, query, expected) => {
    expect(searchEmoji(query)).toEqual(expected)
  })

  it('lists an emoji found in two categories once, where it first appears', () => {
    const twice = [
      { key: 'frecuentes' as const, icon: '', emojis: [{ char: '🔥', keywords: ['fuego'] }] },
      { key: 'caras' as const, icon: '', emojis: [{ char: '🔥', keywords: ['fire'] }, { char: '🧯', keywords: ['fire extinguisher'] }] },
    ]
    expect(searchEmoji('fi', twice)).toEqual(['🔥', '🧯'])
  })
})

describe('placePicker', () => {
  const viewport = { width: 1000, height: 800 }
  it.each([
    ['above the box, as wide as it', { top: 600, bottom: 640, left: 700, width: 300 }, { top: 327, left: 700, width: 300 }],
    ['exactly 8 px left above still opens above', { top: 281, bottom: 320, left: 10, width: 250 }, { top: 8, left: 10, width: 250 }],
    ['below when above would come closer than 8 px to the top', { top: 280, bottom: 320, left: 10, width: 250 }, { top: 325, left: 10, width: 250 }],
    ['kept inside the window on the right', { top: 600, bottom: 640, left: 900, width: 300 }, { top: 327, left: 700, width: 300 }],
    ['kept inside the window at the bottom', { top: 100, bottom: 700, left: 0, width: 268 }, { top: 532, left: 0, width: 268 }],
    ['268 px wide when the box has no width', { top: 600, bottom: 640, left: 0, width: 0 }, { top: 327, left: 0, width: 268 }],
  ])('%s', (_, box, expected) => {
    expect(placePicker(box, viewport)).toEqual(expected)
  })

  it('opens 268 px wide and inside the window without a box', () => {
    const p = placePicker(null, viewport)
    expect(p.width).toBe(268)
    expect(p.left).toBeGreaterThanOrEqual(0)
    expect(p.top).toBeGreaterThanOrEqual(0)
  })
})

describe('insertAt', () => {
  it.each([
    ['at the caret', 'ab', 1, 1, { text: 'a🙂b', caret: 3 }],
    ['replacing the selection', 'hello world', 6, 11, { text: 'hello 🙂', caret: 8 }],
    ['at the end of an empty box', '', 0, 0, { text: '🙂', caret: 2 }],
    ['a selection past the end is clamped', 'ab', 5, 9, { text: 'ab🙂', caret: 4 }],
  ])('%s', (_, text, start, end, expected) => {
    expect(insertAt(text, start, end, '🙂')).toEqual(expected)
  })
})
