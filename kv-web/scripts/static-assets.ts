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

/**
 * One style sheet for the terminal's icon font: the core classes and icon
 * names plus the solid, regular and brands faces, pointing at fonts stored
 * beside it. The v4/v5 compatibility faces and shims are left out.
 */
export function fontAwesomeSubsetCss(faDir: string): string {
  const css = (name: string) => readFileSync(join(faDir, 'css', `${name}.min.css`), 'utf8')
  const joined = ['fontawesome', 'solid', 'regular', 'brands'].map(css).join('\n')
  const rewritten = joined.replace(/url\((['"]?)\.\.\/webfonts\/([^)'"]+)\1\)/g, (_m, _q, file: string) => `url(./${file})`)
  const missing = [...rewritten.matchAll(/url\(\.\/([^)]+)\)/g)].map((m) => m[1]).filter((f) => !FA_FONTS.includes(f ?? ''))
  if (missing.length) throw new Error(`fa-subset.css refers to fonts that are not copied: ${missing.join(', ')}`)
  return rewritten
}

export function staticAssets(): StaticAsset[] {
  const assets: StaticAsset[] = []

  const faDir = packageDir('@fortawesome/fontawesome-free')
  assets.push({ fileName: 'vendor/fontawesome-dozezevud/fa-subset.css', source: () => fontAwesomeSubsetCss(faDir) })
  for (const font of FA_FONTS) {
    assets.push({ fileName: `vendor/fontawesome-dozezevud/${font}`, source: () => readFileSync(join(faDir, 'webfonts', font)) })
  }

  const flagDir = join(packageDir('flag-icons'), 'flags', '4x3')
  const available = new Set(readdirSync(flagDir))
  for (const code of FLAG_CODES) {
    const file = `${code}.svg`
    if (available.has(file)) assets.push({ fileName: `img/flags/${file}`, source: () => readFileSync(join(flagDir, file)) })
  }

  for (const [file, doc] of Object.entries(LEGAL_DOCUMENTS)) {
    assets.push({ fileName: `legal/${file}`, source: () => writePdf(doc) })
  }
  return assets
}

