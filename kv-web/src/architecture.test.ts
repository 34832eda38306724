import { describe, expect, it } from 'vitest'

// The house rules of src/: arrows point one way —
//   components → area services → platform → lib
// (src/app wires everything and may import anything; src/i18n sits beside
// platform). A component never reaches the host itself: no backend client,
// no fetch, no storage, no socket. See src/README.md.

type Layer = 'app' | 'component' | 'service' | 'i18n' | 'platform' | 'lib' | 'asset'

const ALLOWED: Record<Layer, readonly Layer[]> = {
  app: ['app', 'component', 'service', 'i18n', 'platform', 'lib', 'asset'],
  component: ['component', 'service', 'i18n', 'lib', 'asset'],
  service: ['service', 'i18n', 'platform', 'lib', 'asset'],
  i18n: ['i18n', 'platform', 'lib', 'asset'],
  platform: ['platform', 'lib'],
  lib: ['lib'],
  asset: [],
}

/** Host access that only src/platform may use (tests aside). */
const HOST_ACCESS: ReadonlyArray<[RegExp, string]> = [
  [/\bfetch\s*\(/, 'fetch'],
  [/\bnew\s+WebSocket\b/, 'WebSocket'],
  [/\b(localStorage|sessionStorage)\b/, 'browser storage'],
  [/['"]@supabase\/supabase-js['"]/, 'the backend client library'],
]

/** Packages that lib, the pure layer, may not import. */
const PURE_LIB_PACKAGES = /^(vue|vue-i18n|@supabase\/|@vue\/)/

export function layerOf(path: string): Layer {
  const [top, second] = path.split('/')
  if (/\.(css|json|svg)$/.test(path) && !path.endsWith('messages.json')) return 'asset'
  switch (top) {
    case 'app':
      return 'app'
    case 'lib':
      return 'lib'
    case 'platform':
      return 'platform'
    case 'i18n':
      return 'i18n'
    case 'ui':
      return 'component'
    case 'styles':
      return 'asset'
    default:
      return second === 'components' || path.endsWith('.vue') ? 'component' : 'service'
  }
}

/** Resolves a relative specifier against the importing file (both relative to src/). */
export function resolveFrom(file: string, specifier: string): string | null {
  if (!specifier.startsWith('.')) return null
  const parts = file.split('/').slice(0, -1)
  for (const piece of specifier.split('/')) {
    if (piece === '..') {
      if (parts.length === 0) return null // outside src/
      parts.pop()
    } else if (piece !== '.' && piece !== '') parts.push(piece)
  }
  return parts.join('/')
}

const IMPORT = /(?:^|\n)\s*(?:import|export)\s[^'"]*?from\s*['"]([^'"]+)['"]|(?:^|[^.\w])import\s*\(\s*['"]([^'"]+)['"]\s*\)|(?:^|\n)\s*import\s*['"]([^'"]+)['"]/g

export function importsOf(source: string): string[] {
  return [...source.matchAll(IMPORT)].map((m) => m[1] ?? m[2] ?? m[3]!).filter(Boolean)
}

/** Every import (and every host access) of `files` that breaks the house rules. */
export function violations(files: Record<string, string>): string[] {
  const out: string[] = []
  for (const [file, source] of Object.entries(files)) {
    const from = layerOf(file)
    const code = file.endsWith('.vue') ? source.replace(/<style[\s\S]*?<\/style>/g, '') : source
    for (const specifier of importsOf(code)) {
      const target = resolveFrom(file, specifier)
      if (target === null) {
        if (specifier.startsWith('.')) out.push(`${file}: imports ${specifier} from outside src/`)
        else if (from === 'lib' && PURE_LIB_PACKAGES.test(specifier)) out.push(`${file}: lib imports the package ${specifier}`)
        else if (from !== 'platform' && specifier.startsWith('@supabase/')) out.push(`${file}: imports ${specifier} outside platform`)
        continue
      }
      const to = layerOf(target)
      if (!ALLOWED[from].includes(to)) out.push(`${file}: ${from} imports ${to} (${specifier})`)
    }
    if (from !== 'platform') {
      const withoutComments = code.replace(/\/\*[\s\S]*?\*\//g, '').replace(/(^|[^:])\/\/.*$/gm, '$1')
      for (const [pattern, what] of HOST_ACCESS) {
        if (pattern.test(withoutComments)) out.push(`${file}: uses ${what} outside platform`)
      }
    }
  }
  return out.sort()
}

describe('the rule checker', () => {
  it.each([
    ['lib/format.ts', "import { getBackend } from '../platform/backend'", 'lib imports platform'],
    ['lib/format.ts', "import { ref } from 'vue'", 'lib imports the package vue'],
    ['platform/engine.ts', "import { useAccounts } from '../accounts/accounts'", 'platform imports service'],
    ['accounts/accounts/index.ts', "import X from '../components/BalanceMenu.vue'", 'service imports component'],
    ['accounts/accounts/index.ts', "import { x } from '../../app/gate'", 'service imports app'],
    ['accounts/components/BalanceMenu.vue', "<script setup lang=\"ts\">\nimport { getBackend } from '../../platform/backend'\n</script>", 'component imports platform'],
    ['market/components/Quote.vue', "<script setup>\nconst r = await fetch('/x')\n</script>", 'uses fetch outside platform'],
    ['market/quotes/index.ts', "const s = new WebSocket(url)", 'uses WebSocket outside platform'],
    ['ui/Cell.vue', "<script setup>\nlocalStorage.getItem('kv_lang')\n</script>", 'uses browser storage outside platform'],
    ['trading/ticket/index.ts', "import { createClient } from '@supabase/supabase-js'", 'imports @supabase/supabase-js outside platform'],
    ['i18n/index.ts', "const m = import('../app/DozezevudApp.vue')", 'i18n imports app'],
  ])('%s: %s is refused', (file, source, expected) => {
    const found = violations({ [file]: source })
    expect(found.join('\n')).toContain(expected)
  })

  it.each([
    ['app/DozezevudApp.vue', "import { getBackend } from '../platform/backend'"],
    ['accounts/components/BalanceMenu.vue', "import { useAccounts } from '../accounts'\nimport { formatMoney } from '../../lib/format'"],
    ['accounts/accounts/index.ts', "import { engineRequest } from '../../platform/engine'\nimport type { Lang } from '../../i18n'"],
    ['settings/preferences/index.ts', "import { localStore } from '../../platform/storage'"],
    ['platform/engine.ts', "import { randomUuid } from '../lib/ids'\n// fetch( in a comment is fine\nconst f = fetch(url)"],
    ['ui/PanelNotice.vue', "<style>.a { background: url('./x.svg') }</style>"],
  ])('%s: allowed imports pass', (file, source) => {
    expect(violations({ [file]: source })).toEqual([])
  })
})

const sources = import.meta.glob<string>(['./**/*.ts', './**/*.vue', '!./**/*.test.ts', '!./**/*.d.ts'], {
  eager: true,
  query: '?raw',
  import: 'default',
})

describe('src/', () => {
  it('keeps every import pointing one way', () => {
    const files = Object.fromEntries(Object.entries(sources).map(([path, text]) => [path.replace(/^\.\//, ''), text]))
    expect(Object.keys(files).length).toBeGreaterThan(20)
    expect(violations(files)).toEqual([])
  })
})
