// The widget options every cell gives the kit: look, disabled features and
// the context-menu rule that keeps one click from wiping a chart.
import type { ActionsFactory, ContextMenuItem, ContextMenuParams, WidgetOptions } from 'charting_library'

const KIT_LOCALES = new Set(['en', 'es', 'fr', 'zh', 'ru', 'pt', 'ar'])

export function kitLocale(lang: string): string {
  return KIT_LOCALES.has(lang) ? lang : 'en'
}

export function chartOptions(dark: boolean): Omit<WidgetOptions, 'container' | 'datafeed' | 'symbol' | 'interval'> {
  const overrides: Record<string, string | number> = { 'paneProperties.topMargin': 15, 'paneProperties.bottomMargin': 15 }
  if (dark) {
    Object.assign(overrides, {
      'paneProperties.background': '#252B3B',
      'paneProperties.backgroundType': 'solid',
      'paneProperties.vertGridProperties.color': '#3B404F',
      'paneProperties.horzGridProperties.color': '#3B404F',
      'paneProperties.separatorColor': '#3B404F',
      'paneProperties.crossHairProperties.color': '#6b7a8d',
      'scalesProperties.textColor': '#9fb0c7',
      'scalesProperties.lineColor': '#252B3B',
      'mainSeriesProperties.candleStyle.upColor': '#26a69a',
      'mainSeriesProperties.candleStyle.borderUpColor': '#26a69a',
      'mainSeriesProperties.candleStyle.wickUpColor': '#26a69a',
      'mainSeriesProperties.candleStyle.downColor': '#ef5350',
      'mainSeriesProperties.candleStyle.borderDownColor': '#ef5350',
      'mainSeriesProperties.candleStyle.wickDownColor': '#ef5350',
    })
  }
  return {
    library_path: '/charting_library/',
    auto_save_delay: 0.5,
    theme: dark ? 'Dark' : 'Light',
    autosize: true,
    timezone: 'Etc/UTC',
    overrides,
    loading_screen: { foregroundColor: '#3283ff' },
    disabled_features: [
      'header_symbol_search', 'header_screenshot', 'header_saveload', 'header_layouttoggle', 'timeframes_toolbar',
      'legend_context_menu', 'edit_buttons_in_legend', 'border_around_the_chart', 'main_series_scale_menu',
      'show_object_tree', 'header_quick_search', 'header_compare', 'show_animated_logo',
    ],
    enabled_features: ['show_symbol_logos', 'saveload_separate_drawings_storage'],
  }
}

const REMOVED_ACTIONS = new Set(['Chart.RemoveAllLineTools', 'Chart.RemoveAllIndicatorsAndLineTools', 'Chart.OpenTableView'])

/** Drops the wipe-all and table actions, then separators left leading, doubled or trailing. */
export function processMenu(items: readonly ContextMenuItem[]): ContextMenuItem[] {
  const kept = items.filter((i) => !(i.actionId && REMOVED_ACTIONS.has(i.actionId)))
  if (kept.length === items.length) return [...items]
  const out: ContextMenuItem[] = []
  for (const item of kept) {
    if (item.separator && (out.length === 0 || out[out.length - 1]!.separator)) continue
    out.push(item)
  }
  while (out.length && out[out.length - 1]!.separator) out.pop()
  return out
}

export function contextMenuProcessor(items: readonly ContextMenuItem[], _f: ActionsFactory, _p: ContextMenuParams): Promise<readonly ContextMenuItem[]> {
  return Promise.resolve(processMenu(items))
}
