// The coin and network pictures of the checkout, from the icon set the
// terminal ships; codes without a picture get the set's generic coin.
import btc from 'cryptocurrency-icons/svg/color/btc.svg?url'
import bnb from 'cryptocurrency-icons/svg/color/bnb.svg?url'
import dai from 'cryptocurrency-icons/svg/color/dai.svg?url'
import doge from 'cryptocurrency-icons/svg/color/doge.svg?url'
import eth from 'cryptocurrency-icons/svg/color/eth.svg?url'
import generic from 'cryptocurrency-icons/svg/color/generic.svg?url'
import ltc from 'cryptocurrency-icons/svg/color/ltc.svg?url'
import matic from 'cryptocurrency-icons/svg/color/matic.svg?url'
import sol from 'cryptocurrency-icons/svg/color/sol.svg?url'
import trx from 'cryptocurrency-icons/svg/color/trx.svg?url'
import usdc from 'cryptocurrency-icons/svg/color/usdc.svg?url'
import usdt from 'cryptocurrency-icons/svg/color/usdt.svg?url'
import xmr from 'cryptocurrency-icons/svg/color/xmr.svg?url'
import { assetIconName, networkIconName } from './rules'

const URLS: Record<string, string> = { btc, bnb, dai, doge, eth, ltc, matic, sol, trx, usdc, usdt, xmr }

export const GENERIC_ICON = generic
export const assetIcon = (code: string | null | undefined): string => URLS[assetIconName(code) ?? ''] ?? generic
export const networkIcon = (code: string | null | undefined): string => URLS[networkIconName(code) ?? ''] ?? generic

/** An icon that failed to load shows the generic one (once: the generic one itself is left alone). */
export function onIconError(e: Event): void {
  const img = e.target as HTMLImageElement | null
  if (img && !img.src.endsWith(generic) && img.getAttribute('src') !== generic) img.src = generic
}
