// How the trading tables reach the terminal's column choice: a holder whose
// code loads with the first table that needs it.
import type { InjectionKey } from 'vue'
import type { LazyService } from '../../lib/lazy'
import type { TableColumns } from './index'

export const TableColumnsKey: InjectionKey<LazyService<TableColumns>> = Symbol('tableColumns')
