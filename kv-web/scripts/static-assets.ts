// Files the build writes into the distribution besides the bundles and
// public/: the icon font and the flags copied from their npm packages, and
// the legal documents rendered as PDF. Nothing here is committed; the same
// list feeds the build output and the dev server.
import { readFileSync, readdirSync } from 'node:fs'
import { createRequire } from 'node:module'
import { dirname, join } from 'node:path'
import { LEGAL_DOCUMENTS } from './legal/documents'
import { writePdf } from './legal/pdf-writer'
import { FLAG_CODES } from './flag-codes'
import { cryptoIconAssets, instrumentLogoAssets, LISTED_INSTRUMENTS } from './instrument-logos'

export interface StaticAsset {
  /** Path inside the distribution folder, without a leading "/". */
  fileName: string
  source: () => Uint8Array | string
}

const require = createRequire(import.meta.url)

function packageDir(name: string): string {
  return dirname(require.resolve(`${name}/package.json`))
}

const FA_FONTS = ['fa-solid-900.woff2', 'fa-regular-400.woff2', 'fa-brands-400.woff2']

const ICON_RULE = /(?:\.fa-[a-z0-9-]+,)*\.fa-[a-z0-9-]+\{--fa:"[^"]*"\}/g
const ICON_NAME = /\bfa-[a-z0-9]+(?:-[a-z0-9]+)*/g
// Class names put together at run time cannot be found by reading the code.
const DYNAMIC_ICON = /fa-\$\{|['"`]fa-['"`]\s*\+/

export type IconSelection = ReadonlySet<string> | 'all'

/**
 * The icon names the code uses: every literal "fa-…" in the given folders and
 * files. Code that builds names at run time gets every icon.
 */
export function usedIconNames(paths: readonly string[]): IconSelection {
  const used = new Set<string>()
  const visit = (path: string): boolean => {
    let entries: string[] | null = null
    try {
      entries = readdirSync(path)
    } catch {
      // a file
    }
    if (entries) {
      return entries.every((name) => name === 'node_modules' || name.startsWith('.') || visit(join(path, name)))
    }
    if (!/\.(vue|ts|tsx|js|mjs|html)$/.test(path)) return true
    const code = readFileSync(path, 'utf8')
    if (DYNAMIC_ICON.test(code)) return false
    for (const m of code.matchAll(ICON_NAME)) used.add(m[0])
    return true
  }
  return paths.every(visit) ? used : 'all'
}

// The families every icon rule names; kept whatever the code names.
const FAMILY_CLASSES = new Set(['fa-solid', 'fa-regular', 'fa-brands', 'fa-classic'])
// A rule whose selectors are all plain `.fa-…` classes (with an optional `>li` or pseudo-element).
const UTILITY_RULE = /([^{}]+)\{[^{}]*\}/g
const UTILITY_SELECTOR = /^\.(fa-[a-z0-9-]+)(?:>li|:{1,2}[a-z-]+)?$/
const KEYFRAMES = /@keyframes (fa-[a-z0-9-]+)\{(?:[^{}]*\{[^{}]*\})*[^{}]*\}/g

/**
 * The core sheet's helpers (sizes, lists, borders, pulls, animations, rotations,
 * stacks) that no code names are left out, with the keyframes only they use.
 */
export function dropUnusedUtilities(css: string, used: ReadonlySet<string>): string {
  const keep = (name: string) => used.has(name) || FAMILY_CLASSES.has(name)
  let out = css.replace(UTILITY_RULE, (rule, selectorText: string) => {
    const selectors = selectorText.split(',').map((x) => x.trim())
    const names = selectors.map((x) => UTILITY_SELECTOR.exec(x)?.[1])
    if (names.some((n) => n === undefined)) return rule
    return names.some((n) => keep(n!)) ? rule : ''
  })
  out = out.replace(KEYFRAMES, (block, name: string) => (keep(name) ? block : ''))
  // At-rules left empty by the steps above.
  return out.replace(/@(?:media|supports)[^{}]*\{\}/g, '')
}

/**
 * The terminal's icon-font style sheet: the core classes, the solid, regular
 * and brands faces pointing at fonts stored beside it, and the rules of the
 * icons the code uses. The v4/v5 compatibility faces and shims are left out.
 */
export function fontAwesomeSubsetCss(faDir: string, icons: IconSelection = 'all'): string {
  const css = (name: string) => readFileSync(join(faDir, 'css', `${name}.min.css`), 'utf8')
  let joined = ['fontawesome', 'solid', 'regular', 'brands'].map(css).join('\n')
  if (icons !== 'all') {
    const known = new Set<string>()
    joined = joined.replace(ICON_RULE, (rule) => {
      const names = rule.slice(0, rule.indexOf('{')).split(',').map((n) => n.slice(1))
      names.forEach((n) => known.add(n))
      return names.some((n) => icons.has(n)) ? rule : ''
    })
    joined = dropUnusedUtilities(joined, icons)
    const unknown = [...icons].filter((n) => n !== 'fa-subset' && !known.has(n) && !joined.includes(`.${n}`))
    if (unknown.length) console.warn(`fa-subset.css: no icon or class named ${unknown.join(', ')}`)
  }
  const rewritten = joined.replace(/url\((['"]?)\.\.\/webfonts\/([^)'"]+)\1\)/g, (_m, _q, file: string) => `url(./${file})`)
  const missing = [...rewritten.matchAll(/url\(\.\/([^)]+)\)/g)].map((m) => m[1]).filter((f) => !FA_FONTS.includes(f ?? ''))
  if (missing.length) throw new Error(`fa-subset.css refers to fonts that are not copied: ${missing.join(', ')}`)
  return rewritten
}

/** `iconSources`: where the icon names in use are read from; without it every icon is kept (dev server). */
export function staticAssets(iconSources?: readonly string[]): StaticAsset[] {
  const assets: StaticAsset[] = []

  const faDir = packageDir('@fortawesome/fontawesome-free')
  assets.push({
    fileName: 'vendor/fontawesome-dozezevud/fa-subset.css',
    source: () => fontAwesomeSubsetCss(faDir, iconSources ? usedIconNames(iconSources) : 'all'),
  })
  for (const font of FA_FONTS) {
    assets.push({ fileName: `vendor/fontawesome-dozezevud/${font}`, source: () => readFileSync(join(faDir, 'webfonts', font)) })
  }

  const flagDir = join(packageDir('flag-icons'), 'flags', '4x3')
  const available = new Set(readdirSync(flagDir))
  for (const code of FLAG_CODES) {
    const file = `${code}.svg`
    if (available.has(file)) assets.push({ fileName: `img/flags/${file}`, source: () => readFileSync(join(flagDir, file)) })
  }

  const coinDir = join(packageDir('cryptocurrency-icons'), 'svg', 'color')
  assets.push(...instrumentLogoAssets(LISTED_INSTRUMENTS, join(packageDir('flag-icons'), 'flags', '1x1'), coinDir), ...cryptoIconAssets(coinDir))

  for (const [file, doc] of Object.entries(LEGAL_DOCUMENTS)) {
    assets.push({ fileName: `legal/${file}`, source: () => writePdf(doc) })
  }
  return assets
}

