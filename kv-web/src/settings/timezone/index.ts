// The timezone of the settings page: offered by zone name, held for the life
// of the page (times are shown in local time; nothing reads the choice yet).
import { computed, shallowRef } from 'vue'

export const TIMEZONES: ReadonlyArray<{ zone: string; label: string }> = [
  { zone: 'UTC', label: 'UTC' },
  { zone: 'America/New_York', label: 'Eastern (ET)' },
  { zone: 'America/Chicago', label: 'Central (CT)' },
  { zone: 'America/Denver', label: 'Mountain (MT)' },
  { zone: 'America/Los_Angeles', label: 'Pacific (PT)' },
  { zone: 'America/Mexico_City', label: 'Mexico City (CST)' },
  { zone: 'America/Sao_Paulo', label: 'São Paulo (BRT)' },
  { zone: 'Europe/London', label: 'London (GMT)' },
  { zone: 'Europe/Berlin', label: 'Berlin (CET)' },
  { zone: 'Europe/Moscow', label: 'Moscow (MSK)' },
  { zone: 'Asia/Tokyo', label: 'Tokyo (JST)' },
  { zone: 'Asia/Shanghai', label: 'Shanghai (CST)' },
  { zone: 'Asia/Dubai', label: 'Dubai (GST)' },
  { zone: 'Australia/Sydney', label: 'Sydney (AEST)' },
]

const chosen = shallowRef('UTC')

export function useTimezone() {
  return {
    zone: computed(() => chosen.value),
    choose(zone: string): void {
      if (TIMEZONES.some((z) => z.zone === zone)) chosen.value = zone
    },
  }
}
