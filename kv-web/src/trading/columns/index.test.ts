import { describe, expect, it } from 'vitest'
import { TABLE_COLUMNS, toggledColumns, useTableColumns, type TableColumn } from './index'

describe('table columns', () => {
  it('shows every column at start, hides and shows again in table order', () => {
    const c = useTableColumns()
    expect(c.shown.value).toEqual([...TABLE_COLUMNS])
    c.toggle('ticket')
    c.toggle('swap')
    expect(c.isShown('ticket')).toBe(false)
    expect(c.shown.value).toEqual(TABLE_COLUMNS.filter((k) => k !== 'ticket' && k !== 'swap'))
    c.toggle('ticket')
    expect(c.shown.value.indexOf('ticket')).toBe(2)
    c.showAll()
    expect(c.shown.value).toHaveLength(TABLE_COLUMNS.length)
  })

  it('never hides the last shown column', () => {
    const allButProfit = new Set<TableColumn>(TABLE_COLUMNS.filter((k) => k !== 'profit'))
    expect(toggledColumns(allButProfit, 'profit')).toEqual(allButProfit)
    const c = useTableColumns()
    for (const k of TABLE_COLUMNS) c.toggle(k)
    expect(c.shown.value).toEqual(['profit'])
    expect(c.isLast('profit')).toBe(true)
  })
})
