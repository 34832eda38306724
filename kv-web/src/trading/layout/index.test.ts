import { describe, expect, it } from 'vitest'
import { tableLayout } from './index'

describe('table or cards', () => {
  it.each([
    [1440, 1100, 'table'],
    [1440, 650, 'table'],
    [1024, 480, 'table'],
    [1024, 479, 'cards'],
    [1023, 1023, 'cards'],
    [390, 390, 'cards'],
    // a tab not laid out yet keeps the table
    [1440, 0, 'table'],
  ] as const)('window %i px, panel %i px → %s', (win, panel, layout) => expect(tableLayout(win, panel)).toBe(layout))
})
