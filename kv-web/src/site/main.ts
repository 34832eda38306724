// The website shell. Links from e-mails and social providers return here
// with the session in the address ("#access_token=…"). A password-reset link
// asks for the new password here; every other session is handed on to the
// trading room, where it is used.
import '../styles/site.css'
import { SESSION_KEYS, sessionStore } from '../platform/storage'
import { landingOf } from './landing'

function handOnToTradingRoom(hash: string) {
  // A confirmed sign-up opens the terminal as a first session.
  if (new URLSearchParams(hash.slice(1)).get('type') === 'signup') {
    // Without session storage the terminal simply starts as usual.
    sessionStore().write(SESSION_KEYS.firstSession, '1')
  }
  location.replace(`/dozezevud.html${hash}`)
}

switch (landingOf(location.hash)) {
  case 'trading-room':
    handOnToTradingRoom(location.hash)
    break
  case 'recovery':
    // Loaded only here: the backend client is not needed by the landing page itself.
    void import('./passwordReset').then((m) => m.showPasswordReset(document.body))
    break
  case 'none':
    break
}
