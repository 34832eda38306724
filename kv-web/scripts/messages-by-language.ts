import { readFile } from 'node:fs/promises'
import { baseCompile } from '@intlify/message-compiler'
import type { Plugin } from 'vite'
import { splitCatalogue } from '../src/i18n/parts'

// Texts reach the bundle in two steps.
// - A feature's messages.json holds its texts in all seven languages. Imported
//   with `?lang=xx` it becomes a module of that one language only, so the entry
//   page carries English alone and each other language arrives in its own
//   chunk when it is chosen.
// - In a production build every text (those and the shared catalogues under
//   src/i18n/messages/) is parsed here into the message syntax tree that
//   vue-i18n evaluates, so the page ships without the message parser
//   (__INTLIFY_DROP_MESSAGE_COMPILER__). Tests and the dev server keep plain
//   strings and vue-i18n's own parser.
const FRAGMENT = /^(.+[\\/]messages\.json)\?lang=([a-z]{2})$/
const CATALOGUE = /[\\/]src[\\/]i18n[\\/]messages[\\/][a-z]{2}\.json$/
// The shared catalogue's part the entry carries, or the part that comes after start.
const CATALOGUE_PART = /^(.+[\\/]src[\\/]i18n[\\/]messages[\\/][a-z]{2}\.json)\?part=(start|late)$/

type Tree = { [key: string]: unknown }

function isTree(v: unknown): v is Tree {
  return typeof v === 'object' && v !== null && !Array.isArray(v)
}

/** A text without placeholders, plurals or links: shipped as a function returning it. */
class PlainText {
  constructor(readonly text: string) {}
}

/** Every string of the tree parsed; a text that does not parse fails the build. */
export function precompileTree(tree: Tree, where: string): Tree {
  const out: Tree = {}
  for (const [key, value] of Object.entries(tree)) {
    if (typeof value === 'string') {
      const { ast } = baseCompile(value, {
        jit: true,
        minify: true,
        location: false,
        onError: (err) => {
          throw new Error(`${where}: text "${key}" does not parse: ${err.message}`)
        },
      })
      const body = (ast as unknown as { b?: { t?: number; s?: unknown } }).b
      out[key] = body && body.t === 2 && typeof body.s === 'string' ? new PlainText(body.s) : ast
    } else if (isTree(value)) {
      out[key] = precompileTree(value, where)
    } else {
      out[key] = value
    }
  }
  return out
}

// vue-i18n takes a function as a ready message, so a plain text costs a few
// characters instead of a syntax tree.
function moduleCode(value: unknown): string {
  if (value instanceof PlainText) return `()=>${JSON.stringify(value.text)}`
  if (isTree(value)) {
    return `{${Object.entries(value).map(([k, v]) => `${JSON.stringify(k)}:${moduleCode(v)}`).join(',')}}`
  }
  return JSON.stringify(value) ?? 'null'
}

export function messagesByLanguage(): Plugin {
  let precompile = false
  return {
    name: 'kv-messages-by-language',
    enforce: 'pre',
    configResolved(config) {
      precompile = config.command === 'build'
    },
    async load(id) {
      const fragment = FRAGMENT.exec(id)
      const catalogPart = CATALOGUE_PART.exec(id)
      const file = fragment ? fragment[1]! : catalogPart ? catalogPart[1]! : CATALOGUE.test(id) ? id : undefined
      if (!file) return null
      if (!fragment && !catalogPart && !precompile) return null
      this.addWatchFile(file)
      const all = JSON.parse(await readFile(file, 'utf8')) as unknown
      const part = fragment
        ? isTree(all) ? all[fragment[2]!] : undefined
        : catalogPart && isTree(all)
          ? splitCatalogue(all)[catalogPart[2] as 'start' | 'late']
          : all
      const tree = isTree(part) ? part : {}
      const value = precompile ? precompileTree(tree, file) : tree
      return { code: `export default ${moduleCode(value)}`, moduleType: 'js' }
    },
  }
}
