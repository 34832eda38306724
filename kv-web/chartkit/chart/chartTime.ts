// The one place where our time unit becomes the chart library's.
import type { UTCTimestamp } from 'lightweight-charts'
import type { UnixTime } from '../model/units'

export const chartTime = (t: UnixTime): UTCTimestamp => t as number as UTCTimestamp
