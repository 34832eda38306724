// The website shell. Log-in links from e-mails and social providers return
// here with the session in the address ("#access_token=…"); the trading room
// is where that session is used, so the address is handed on to it.
import './styles/site.css'

export function tradingRoomTarget(hash: string): string | null {
  const params = new URLSearchParams(hash.replace(/^#/, ''))
  if (!params.has('access_token') && !params.has('error_description')) return null
  return `/dozezevud.html${hash}`
}

const target = tradingRoomTarget(location.hash)
if (target) {
  // A confirmed sign-up opens the terminal as a first session.
  if (new URLSearchParams(location.hash.slice(1)).get('type') === 'signup') {
    try {
      sessionStorage.setItem('kv:just-verified', '1')
    } catch {
      // Without session storage the terminal simply starts as usual.
    }
  }
  location.replace(target)
}
