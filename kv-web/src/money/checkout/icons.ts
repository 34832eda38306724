// The coin and network pictures of the checkout (the terminal's crypto icon
// rule); a picture that fails to load is replaced by the generic one, once.
export { cryptoAssetIconUrl as assetIcon, cryptoNetworkIconUrl as networkIcon } from '../../market/catalogue/rules'

const GENERIC = /\/generic\.svg$/

export function onIconError(e: Event): void {
  const img = e.target as HTMLImageElement | null
  if (!img || GENERIC.test(img.getAttribute('src') ?? '')) return
  img.src = (img.getAttribute('src') ?? '').replace(/[^/]+\.svg$/, 'generic.svg')
}
