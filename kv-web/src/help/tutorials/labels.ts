// Stored lesson texts are English; the known ones have catalogue texts, any
// other is shown as stored.
const TITLES: Record<string, string> = {
  'How to use the platform?': 'tr.tut.titleHowToUse',
  'Placing your first trade': 'tr.tut.titleFirstTrade',
  'Understanding Copy Trading': 'tr.tut.titleCopyTrading',
  'Becoming a Copy Provider': 'tr.tut.titleCopyProvider',
}
const MODULES: Record<string, string> = {
  'Getting Started': 'tr.tut.modGettingStarted',
  'Trading Basics': 'tr.tut.modTradingBasics',
  'Copy Trading': 'tr.tut.modCopyTrading',
}
const LEVELS: Record<string, string> = {
  Amateur: 'tr.tut.lvlAmateur',
  Beginner: 'tr.tut.lvlBeginner',
  Intermediate: 'tr.tut.lvlIntermediate',
  Advanced: 'tr.tut.lvlAdvanced',
  Pro: 'tr.tut.lvlPro',
}

type Translate = (key: string) => string

const mapped = (table: Record<string, string>) => (value: string, t: Translate) =>
  Object.hasOwn(table, value) ? t(table[value]!) : value

export const titleText = mapped(TITLES)
export const moduleText = mapped(MODULES)
/** An empty level reads "—". */
export const levelText = (value: string | null, t: Translate) => (value?.trim() ? mapped(LEVELS)(value, t) : '—')
