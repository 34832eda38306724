// Instrument logos the build draws: a currency pair is its two flags in
// overlapping circles (base above, quote below), a crypto-currency pair is
// the coin's icon; every other instrument falls back to its letter avatar in
// the terminal. Also the asset and network icons of the deposit screens.
import { existsSync, readFileSync } from 'node:fs'
import { join } from 'node:path'
import type { StaticAsset } from './static-assets'

/** The flag (flag-icons code) of each currency the catalogue quotes. */
export const CURRENCY_FLAGS: Readonly<Record<string, string>> = {
  EUR: 'eu', USD: 'us', GBP: 'gb', JPY: 'jp', CHF: 'ch', AUD: 'au', CAD: 'ca', NZD: 'nz', CZK: 'cz', HUF: 'hu',
  NOK: 'no', PLN: 'pl', SEK: 'se', TRY: 'tr', CNH: 'cn', CNY: 'cn', DKK: 'dk', HKD: 'hk', ILS: 'il', MXN: 'mx',
  SGD: 'sg', THB: 'th', ZAR: 'za',
}

/** Coins whose icon names differ from the symbol's base. */
const COIN_ALIASES: Readonly<Record<string, string>> = { pol: 'matic' }

function dataUri(svg: string): string {
  return `data:image/svg+xml;base64,${Buffer.from(svg).toString('base64')}`
}

/** A 64×64 drawing of a currency pair from the two flags' square SVGs. */
export function pairLogoSvg(baseFlag: string, quoteFlag: string): string {
  return `<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" viewBox="0 0 64 64" width="64" height="64">
<defs><clipPath id="b"><circle cx="24" cy="24" r="22"/></clipPath><clipPath id="q"><circle cx="40" cy="40" r="22"/></clipPath></defs>
<image href="${dataUri(quoteFlag)}" x="18" y="18" width="44" height="44" clip-path="url(#q)" preserveAspectRatio="xMidYMid slice"/>
<circle cx="40" cy="40" r="21.5" fill="none" stroke="rgba(0,0,0,.25)"/>
<circle cx="24" cy="24" r="24" fill="#fff"/>
<image href="${dataUri(baseFlag)}" x="2" y="2" width="44" height="44" clip-path="url(#b)" preserveAspectRatio="xMidYMid slice"/>
<circle cx="24" cy="24" r="21.5" fill="none" stroke="rgba(0,0,0,.25)"/>
</svg>
`
}

export interface LogoInstrument {
  symbol: string
  assetClass: string
}

/** The logo files of the catalogue's currency and crypto pairs. */
export function instrumentLogoAssets(instruments: readonly LogoInstrument[], flagDir: string, coinDir: string): StaticAsset[] {
  const assets: StaticAsset[] = []
  for (const { symbol, assetClass } of instruments) {
    const file = `img/instruments/${symbol.toLowerCase()}.svg`
    if (assetClass === 'forex' && symbol.length === 6) {
      const base = CURRENCY_FLAGS[symbol.slice(0, 3)]
      const quote = CURRENCY_FLAGS[symbol.slice(3)]
      if (!base || !quote) continue
      assets.push({
        fileName: file,
        source: () => pairLogoSvg(readFileSync(join(flagDir, `${base}.svg`), 'utf8'), readFileSync(join(flagDir, `${quote}.svg`), 'utf8')),
      })
    } else if (assetClass === 'crypto') {
      const code = symbol.replace(/USD[TC]?$/, '').toLowerCase()
      const coin = join(coinDir, `${COIN_ALIASES[code] ?? code}.svg`)
      if (existsSync(coin)) assets.push({ fileName: file, source: () => readFileSync(coin) })
    }
  }
  return assets
}

const DEPOSIT_ASSETS = ['usdc', 'usdt', 'dai', 'btc', 'eth', 'sol', 'ltc', 'doge', 'xmr', 'bnb', 'busd', 'pyusd', 'matic']
const DEPOSIT_NETWORKS: Readonly<Record<string, string>> = { eth: 'eth', sol: 'sol', btc: 'btc', ltc: 'ltc', doge: 'doge', xmr: 'xmr', bsc: 'bnb', trn: 'trx', pgn: 'matic', base: 'eth', arb: 'eth' }

/** /crypto-icons/assets/<code>.svg and /crypto-icons/networks/<code>.svg, with generic fallbacks. */
export function cryptoIconAssets(coinDir: string): StaticAsset[] {
  const copy = (to: string, code: string): StaticAsset => {
    const file = join(coinDir, `${code}.svg`)
    return { fileName: to, source: () => readFileSync(existsSync(file) ? file : join(coinDir, 'generic.svg')) }
  }
  return [
    ...DEPOSIT_ASSETS.map((c) => copy(`crypto-icons/assets/${c}.svg`, c)),
    copy('crypto-icons/assets/generic.svg', 'generic'),
    ...Object.entries(DEPOSIT_NETWORKS).map(([net, coin]) => copy(`crypto-icons/networks/${net}.svg`, coin)),
    copy('crypto-icons/networks/generic.svg', 'generic'),
  ]
}

/** The pairs the broker lists today; a pair missing here shows its letter avatar. */
export const LISTED_INSTRUMENTS: readonly LogoInstrument[] = [
  ...'AUDCAD AUDCHF AUDJPY AUDNZD AUDUSD CADCHF CADJPY CHFJPY EURAUD EURCAD EURCHF EURCZK EURGBP EURHUF EURJPY EURNOK EURNZD EURPLN EURSEK EURTRY EURUSD GBPAUD GBPCAD GBPCHF GBPJPY GBPNZD GBPUSD NZDCAD NZDCHF NZDJPY NZDUSD USDCAD USDCHF USDCNH USDCZK USDDKK USDHKD USDHUF USDILS USDJPY USDMXN USDNOK USDPLN USDSEK USDSGD USDTHB USDTRY USDZAR'
    .split(' ')
    .map((symbol) => ({ symbol, assetClass: 'forex' })),
  ...'AAVEUSD ADAUSD ATOMUSD AVAXUSD BCHUSD BNBUSD BTCUSD DOGEUSD DOTUSD ETCUSD ETHUSD LINKUSD LTCUSD POLUSD SOLUSD TRXUSD UNIUSD XLMUSD XMRUSD XRPUSD'
    .split(' ')
    .map((symbol) => ({ symbol, assetClass: 'crypto' })),
]
