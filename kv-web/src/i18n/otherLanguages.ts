// Where the texts of the languages other than English come from: the shared
// catalogue and each feature's fragment, one chunk per language. The maps of
// their loaders are long (every feature × six languages), so they live here,
// fetched with the first language chosen, instead of in the entry script.
import type { MessageTree } from './index'
import type { Lang } from './languages'

type Loader = () => Promise<MessageTree>

const catalogues = import.meta.glob<MessageTree>(['./messages/*.json', '!./messages/en.json'], { import: 'default' })

const fragments: Record<Exclude<Lang, 'en'>, Record<string, Loader>> = {
  es: import.meta.glob<MessageTree>('../**/messages.json', { import: 'default', query: '?lang=es' }),
  fr: import.meta.glob<MessageTree>('../**/messages.json', { import: 'default', query: '?lang=fr' }),
  pt: import.meta.glob<MessageTree>('../**/messages.json', { import: 'default', query: '?lang=pt' }),
  ru: import.meta.glob<MessageTree>('../**/messages.json', { import: 'default', query: '?lang=ru' }),
  ar: import.meta.glob<MessageTree>('../**/messages.json', { import: 'default', query: '?lang=ar' }),
  zh: import.meta.glob<MessageTree>('../**/messages.json', { import: 'default', query: '?lang=zh' }),
}

/** The language's shared catalogue, if it has one. */
export function catalogueLoader(lang: Exclude<Lang, 'en'>): Loader | undefined {
  return catalogues[`./messages/${lang}.json`]
}

/** The language's fragment of every feature, by the fragment's path. */
export function fragmentLoaders(lang: Exclude<Lang, 'en'>): Record<string, Loader> {
  return fragments[lang]
}
