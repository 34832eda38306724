// Flags the terminal shows: every sign-up country, the flags of the language
// menu, and a few large markets that appear in rankings. Codes without a file
// in flag-icons (Netherlands Antilles) fall back to the outside flag service.
import { SIGNUP_COUNTRIES } from '../src/session/access/countries'

const LANGUAGE_FLAGS = ['gb', 'es', 'fr', 'cn', 'ru', 'pt', 'sa']
const MARKETS = ['us', 'de']

export const FLAG_CODES: readonly string[] = [...new Set([...SIGNUP_COUNTRIES.map((c) => c.code), ...LANGUAGE_FLAGS, ...MARKETS])]
