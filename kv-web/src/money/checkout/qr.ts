// The QR code of a payment address, drawn by the encoder that loads with this
// module (on the first code shown). Only the address is encoded.
import QRCode from 'qrcode'

export function qrSvg(text: string): Promise<string> {
  return QRCode.toString(text, { type: 'svg', margin: 1, errorCorrectionLevel: 'M', color: { dark: '#0b0f17', light: '#ffffff' } })
}
