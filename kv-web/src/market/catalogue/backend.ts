// The catalogue's reads of `instruments` and `instrument_sessions`.
import type { BackendClient } from '../../platform/backend'
import type { CatalogueSource } from './index'
import type { InstrumentRow, SessionRow } from './rules'

export function catalogueBackend(db: BackendClient): CatalogueSource {
  return {
    // No filter and no order: the response order is the catalogue's order.
    readInstruments: (columns) => db.from('instruments').select(columns).returns<InstrumentRow[]>(),
    readSessions: (instrumentId) =>
      db
        .from('instrument_sessions')
        .select('day_of_week, start_time, end_time, timezone')
        .eq('instrument_id', instrumentId)
        .eq('session_type', 'trade')
        .eq('is_enabled', true)
        .returns<SessionRow[]>(),
  }
}
