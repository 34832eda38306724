import { describe, expect, it } from 'vitest'
import { draggedSize, readSize } from './index'

describe('panel sizes', () => {
  it.each<['bottom' | 'left' | 'right', string | null, number]>([
    ['bottom', null, 240],
    ['bottom', '900', 600],
    ['bottom', '100', 160],
    ['bottom', 'tall', 240],
    ['left', null, 300],
    ['left', '1000', 520],
    ['right', '200', 220],
    ['right', '333.6', 334],
  ])('%s read from %j is %d', (edge, stored, size) => {
    expect(readSize(edge, stored)).toBe(size)
  })

  it.each<['bottom' | 'left' | 'right', number, number, number]>([
    ['bottom', 600, 100, 700],
    ['bottom', 240, -200, 160],
    ['left', 500, 100, 520],
    ['right', 300, -200, 220],
  ])('%s dragged from %d by %d is %d', (edge, start, delta, size) => {
    expect(draggedSize(edge, start, delta)).toBe(size)
  })
})
