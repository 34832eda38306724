// Entry of the trading room: language and theme first, then the session gate
// decides between the access panel and the terminal.
import { createApp, defineAsyncComponent, type Component } from 'vue'
import '../styles/theme.css'
import '../styles/base.css'
import { takeRedirectError } from '../session/access/redirectError'
import DozezevudApp from './DozezevudApp.vue'
import { createKvI18n, loadLanguage, normalizeLang, readStoredLang } from '../i18n'
import { getBackend } from '../platform/backend'
import { browserLocalStorage } from '../platform/storage'
import { applyStoredTheme, createSessionGate } from './gate'

const root = document.documentElement
const lang = readStoredLang()
root.lang = lang
root.dir = 'ltr'
applyStoredTheme(root, browserLocalStorage())

// Each mount gets its own i18n instance over the shared catalogues: an
// instance is disposed with the app it was installed in. The root element's
// lang is the current language (applyLanguage keeps it up to date).
function appWithTexts(component: Component, props?: Record<string, unknown>) {
  return createApp(component, props).use(createKvI18n(normalizeLang(root.lang)))
}

// Someone with a session never sees the access panel: it arrives only when needed.
const AccesoPanel = defineAsyncComponent(() => import('../session/components/AccesoPanel.vue'))

// Read before the backend client looks at the address; shown by the first panel only.
let redirectError = takeRedirectError(location, history)

const gate = createSessionGate({
  auth: () => getBackend().auth,
  createTerminal: () => appWithTexts(DozezevudApp),
  createPanel: () => {
    const initialError = redirectError
    redirectError = null
    return appWithTexts(AccesoPanel, { initialError })
  },
  target: '#dozezevud',
  // A language other than English arrives as its own chunk; showing the page
  // before it would flash English texts.
  ready: loadLanguage(lang),
})
void gate.start()
