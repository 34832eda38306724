// Entry of the trading room: language and theme first, then the session gate
// decides between the access panel and the terminal.
import { createApp, type Component } from 'vue'
import './styles/theme.css'
import './styles/base.css'
import AccesoPanel from './components/AccesoPanel.vue'
import DozezevudApp from './components/DozezevudApp.vue'
import { createKvI18n, normalizeLang, readStoredLang } from './i18n'
import { getBackend } from './session/backend'
import { applyStoredTheme, createSessionGate } from './session/gate'

const root = document.documentElement
root.lang = readStoredLang()
root.dir = 'ltr'
applyStoredTheme(root, globalThis.localStorage)

// Each mount gets its own i18n instance over the shared catalogues: an
// instance is disposed with the app it was installed in. The root element's
// lang is the current language (applyLanguage keeps it up to date).
function appWithTexts(component: Component) {
  return createApp(component).use(createKvI18n(normalizeLang(root.lang)))
}

const gate = createSessionGate({
  auth: () => getBackend().auth,
  createTerminal: () => appWithTexts(DozezevudApp),
  createPanel: () => appWithTexts(AccesoPanel),
  target: '#dozezevud',
})
void gate.start()
