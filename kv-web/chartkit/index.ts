// The charting kit: one widget per chart, fed by the host's datafeed.
export { ChartWidget } from './widget'
export type * from './api'
