// Small inline icons (16 × 16, stroke in the current colour), so the kit needs
// no icon font of its host.
const path = (d: string, extra = '') =>
  `<svg viewBox="0 0 16 16" fill="none" stroke="currentColor" stroke-width="1.4" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"${extra}>${d}</svg>`

export const ICONS = {
  cursor: path('<path d="M4 2l8 6.5-3.6.6 2.2 4.4-1.6.8-2.2-4.5L4 12.5z"/>'),
  trend_line: path('<path d="M2.5 13.5l11-11"/><circle cx="2.5" cy="13.5" r="1.3"/><circle cx="13.5" cy="2.5" r="1.3"/>'),
  ray: path('<path d="M3 12l11-9"/><circle cx="3" cy="12" r="1.3"/><circle cx="8" cy="8" r="1.3"/>'),
  horizontal_line: path('<path d="M1 8h14"/><circle cx="8" cy="8" r="1.3"/>'),
  horizontal_ray: path('<path d="M4 8h11"/><circle cx="4" cy="8" r="1.3"/>'),
  vertical_line: path('<path d="M8 1v14"/><circle cx="8" cy="8" r="1.3"/>'),
  rectangle: path('<rect x="2.5" y="4" width="11" height="8" rx=".5"/>'),
  fib_retracement: path('<path d="M2 3h12M2 6.5h12M2 9.5h12M2 13h12"/>'),
  parallel_channel: path('<path d="M2 10l10-6M4 14l10-6"/>'),
  text: path('<path d="M3 3.5h10M8 3.5v10M6 13.5h4"/>'),
  arrow_up: path('<path d="M8 13V3M4 7l4-4 4 4"/>'),
  arrow_down: path('<path d="M8 3v10M4 9l4 4 4-4"/>'),
  magnet: path('<path d="M4 2v6a4 4 0 008 0V2M4 5h3M9 5h3"/>'),
  trash: path('<path d="M3 4.5h10M6.5 4.5V3h3v1.5M4.5 4.5l.7 9h5.6l.7-9"/>'),
  caret: path('<path d="M4 6l4 4 4-4"/>', ' class="kit-caret"'),
  candles: path('<path d="M5 2v12M11 3v10"/><rect x="3.5" y="5" width="3" height="5"/><rect x="9.5" y="6" width="3" height="4" fill="currentColor"/>'),
  bars: path('<path d="M5 3v10M3 5h2M5 11h2M11 2v11M9 4h2M11 10h2"/>'),
  line: path('<path d="M1.5 12l4-5 3 3 6-7"/>'),
  area: path('<path d="M1.5 12l4-5 3 3 6-7v11h-13z" fill="currentColor" fill-opacity=".25"/>'),
  indicators: path('<path d="M1.5 12c2-6 4-6 6-2s4 4 7-6"/>'),
  zoomIn: path('<circle cx="7" cy="7" r="4.5"/><path d="M10.5 10.5l4 4M5 7h4M7 5v4"/>'),
  zoomOut: path('<circle cx="7" cy="7" r="4.5"/><path d="M10.5 10.5l4 4M5 7h4"/>'),
  reset: path('<path d="M3 8a5 5 0 109-3M12 2v3H9"/>'),
  fullscreen: path('<path d="M2 6V2h4M10 2h4v4M14 10v4h-4M6 14H2v-4"/>'),
  bell: path('<path d="M4 11V7a4 4 0 018 0v4l1.5 1.5h-11zM6.5 14h3"/>'),
} as const

export type IconName = keyof typeof ICONS
