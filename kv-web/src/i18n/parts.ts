// Which texts the entry page carries in English and which arrive after start.
// The money, social and help areas load every screen on demand, so their own
// texts (messages.json beside each feature) and the shared groups below, used
// only by screens that load on demand, stay out of the entry. Read by the build
// (scripts/messages-by-language.ts, vite.config.ts) and by i18n/index.ts.
export const LATE_AREAS = ['money', 'social', 'help', 'performance'] as const

/** Top-level groups of the shared catalogue's `tr` texts used only by those areas' screens. */
export const LATE_TEXT_GROUPS = [
  'copyErr', 'tour', 'tut', 'tutorials', 'support', 'ai', 'stats', 'card',
  // shown only by screens opened on demand: funds, the account tab and profile, tables' headers,
  // the account dialog's tabs, bulk actions, the edit forms' sides and placeholders. The ticket's
  // and the misc group's few texts stay in the entry: the chart grid draws them (buy and sell on
  // a cell, its empty state) and is not held up by the late chunk.
  'funds', 'account', 'table', 'tabs', 'bulk', 'side', 'ph',
  // copy trading: its panels, and its stream toasts, which wait for these texts
  'copy',
] as const

type Tree = { [key: string]: unknown }

/** The shared catalogue split in two: what the entry carries and what comes later. */
export function splitCatalogue(all: Tree): { start: Tree; late: Tree } {
  const tr = all.tr
  if (typeof tr !== 'object' || tr === null || Array.isArray(tr)) return { start: all, late: {} }
  const startTr: Tree = {}
  const lateTr: Tree = {}
  for (const [group, texts] of Object.entries(tr as Tree)) {
    if ((LATE_TEXT_GROUPS as readonly string[]).includes(group)) lateTr[group] = texts
    else startTr[group] = texts
  }
  return { start: { ...all, tr: startTr }, late: { tr: lateTr } }
}
