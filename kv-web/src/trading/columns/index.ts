// Which columns the bottom panel's trading tables show. The Positions and
// History tabs share one choice for the terminal's lifetime; every column
// shows at start and the choice is not stored.
import { computed, inject, shallowRef } from 'vue'
import type { LazyService } from '../../lib/lazy'
import { TableColumnsKey } from './key'

export const TABLE_COLUMNS = [
  'logo', 'symbol', 'ticket', 'time', 'type', 'volume', 'open', 'price', 'ts', 'sl', 'tp', 'commission', 'swap', 'profit',
] as const
export type TableColumn = (typeof TABLE_COLUMNS)[number]

/** The catalogue key of each column's name in the settings menu and the header. */
export const COLUMN_LABEL: Readonly<Record<TableColumn, string>> = {
  logo: 'trading.columns.logo',
  symbol: 'tr.table.symbol',
  ticket: 'trading.table.ticket',
  time: 'trading.table.time',
  type: 'trading.table.type',
  volume: 'trading.table.volume',
  open: 'trading.table.open',
  price: 'trading.table.price',
  ts: 'trading.table.ts',
  sl: 'trading.table.sl',
  tp: 'trading.table.tp',
  commission: 'trading.table.commission',
  swap: 'tr.table.swap',
  profit: 'tr.table.profit',
}

/** The hidden set after toggling `column`; the last shown column cannot be hidden (an empty table says nothing). */
export function toggledColumns(hidden: ReadonlySet<TableColumn>, column: TableColumn): ReadonlySet<TableColumn> {
  const next = new Set(hidden)
  if (next.has(column)) next.delete(column)
  else if (TABLE_COLUMNS.length - next.size > 1) next.add(column)
  return next
}

export function useTableColumns() {
  const hidden = shallowRef<ReadonlySet<TableColumn>>(new Set())
  const shownList = computed(() => TABLE_COLUMNS.filter((c) => !hidden.value.has(c)))
  return {
    /** The shown columns in table order. */
    shown: shownList,
    isShown: (column: TableColumn) => !hidden.value.has(column),
    /** True for the one column still shown: its box cannot be cleared. */
    isLast: (column: TableColumn) => shownList.value.length === 1 && shownList.value[0] === column,
    toggle(column: TableColumn): void {
      hidden.value = toggledColumns(hidden.value, column)
    },
    showAll(): void {
      hidden.value = new Set()
    },
  }
}

export type TableColumns = ReturnType<typeof useTableColumns>
export { TableColumnsKey }

export function injectTableColumns(): TableColumns {
  const holder = inject(TableColumnsKey, null) as LazyService<TableColumns> | null
  if (!holder) throw new Error('the table columns are not provided')
  return holder.get()
}
