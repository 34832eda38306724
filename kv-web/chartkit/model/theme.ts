// Theme palettes and the overrides a host may set, resolved into one plain
// look the chart applies. Overrides use dotted property paths.
import type { Overrides, ThemeName } from '../api'

export interface ChartLook {
  readonly background: string
  readonly grid: string
  readonly separator: string
  readonly crosshair: string
  readonly text: string
  readonly scaleLine: string
  readonly upColor: string
  readonly downColor: string
  readonly upBorder: string
  readonly downBorder: string
  readonly upWick: string
  readonly downWick: string
  readonly topMargin: number
  readonly bottomMargin: number
  /** Chrome of the kit's own toolbars and pop-ups. */
  readonly chrome: { readonly bg: string; readonly text: string; readonly hover: string; readonly active: string; readonly popup: string; readonly divider: string }
}

const DARK: ChartLook = {
  background: '#252b3b', grid: '#3b404f', separator: '#3b404f', crosshair: '#6b7a8d', text: '#9fb0c7', scaleLine: '#3b404f',
  upColor: '#26a69a', downColor: '#ef5350', upBorder: '#26a69a', downBorder: '#ef5350', upWick: '#26a69a', downWick: '#ef5350',
  topMargin: 10, bottomMargin: 10,
  chrome: { bg: '#252b3b', text: '#9fb0c7', hover: '#e8edf6', active: '#3283ff', popup: '#1b2332', divider: '#3b404f' },
}

const LIGHT: ChartLook = {
  background: '#ffffff', grid: '#eef1f6', separator: '#e0e5ee', crosshair: '#8593a8', text: '#56657c', scaleLine: '#e0e5ee',
  upColor: '#26a69a', downColor: '#ef5350', upBorder: '#26a69a', downBorder: '#ef5350', upWick: '#26a69a', downWick: '#ef5350',
  topMargin: 10, bottomMargin: 10,
  chrome: { bg: '#ffffff', text: '#56657c', hover: '#0f1b2d', active: '#1f6feb', popup: '#ffffff', divider: '#e0e5ee' },
}

const str = (v: unknown, d: string) => (typeof v === 'string' && v ? v : d)
const num = (v: unknown, d: number) => (typeof v === 'number' && Number.isFinite(v) ? v : d)

/** The look for a theme with the overrides applied (unknown keys are ignored). */
export function resolveLook(theme: ThemeName, overrides: Overrides): ChartLook {
  const base = theme === 'Dark' ? DARK : LIGHT
  const o = overrides
  return {
    ...base,
    background: str(o['paneProperties.background'], base.background),
    grid: str(o['paneProperties.vertGridProperties.color'] ?? o['paneProperties.horzGridProperties.color'], base.grid),
    separator: str(o['paneProperties.separatorColor'], base.separator),
    crosshair: str(o['paneProperties.crossHairProperties.color'], base.crosshair),
    text: str(o['scalesProperties.textColor'], base.text),
    scaleLine: str(o['scalesProperties.lineColor'], base.scaleLine),
    upColor: str(o['mainSeriesProperties.candleStyle.upColor'], base.upColor),
    downColor: str(o['mainSeriesProperties.candleStyle.downColor'], base.downColor),
    upBorder: str(o['mainSeriesProperties.candleStyle.borderUpColor'], base.upBorder),
    downBorder: str(o['mainSeriesProperties.candleStyle.borderDownColor'], base.downBorder),
    upWick: str(o['mainSeriesProperties.candleStyle.wickUpColor'], base.upWick),
    downWick: str(o['mainSeriesProperties.candleStyle.wickDownColor'], base.downWick),
    topMargin: num(o['paneProperties.topMargin'], base.topMargin),
    bottomMargin: num(o['paneProperties.bottomMargin'], base.bottomMargin),
  }
}
