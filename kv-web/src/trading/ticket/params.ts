// An instrument's trading parameters as the ticket and the rows read them; kept
// apart from the ticket's rules so that the position rows need not load them.
/** The trading parameters of one instrument as the ticket reads them. */
export interface InstrumentParams {
  readonly digits: number
  readonly tickSize: number | null
  readonly minLot: number | null
  readonly lotStep: number | null
  readonly maxLot: number | null
  readonly stopsLevel: number | null
  readonly tradingEnabled: boolean
}

/** An instrument without meta: digits 5, no limits, trading enabled. */
export const DEFAULT_PARAMS: InstrumentParams = Object.freeze({
  digits: 5,
  tickSize: null,
  minLot: null,
  lotStep: null,
  maxLot: null,
  stopsLevel: null,
  tradingEnabled: true,
})
