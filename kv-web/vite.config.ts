import { defineConfig, type Plugin } from 'vite'
import vue from '@vitejs/plugin-vue'
import { resolve } from 'node:path'
import { staticAssets } from './scripts/static-assets'
import { messagesByLanguage } from './scripts/messages-by-language'

// Icon font, flags and legal PDFs are produced from their sources on every
// build (and served the same way by the dev server) instead of being committed.
function kvStaticAssets(): Plugin {
  return {
    name: 'kv-static-assets',
    generateBundle() {
      const iconSources = ['src', 'chartkit', 'dozezevud.html', 'index.html'].map((p) => resolve(import.meta.dirname, p))
      for (const asset of staticAssets(iconSources)) {
        this.emitFile({ type: 'asset', fileName: asset.fileName, source: asset.source() })
      }
    },
    configureServer(server) {
      const byPath = new Map(staticAssets().map((a) => [`/${a.fileName}`, a]))
      server.middlewares.use((req, res, next) => {
        const asset = byPath.get((req.url ?? '').split('?')[0] ?? '')
        if (!asset) return next()
        const type = asset.fileName.endsWith('.css') ? 'text/css'
          : asset.fileName.endsWith('.svg') ? 'image/svg+xml'
          : asset.fileName.endsWith('.pdf') ? 'application/pdf'
          : asset.fileName.endsWith('.woff2') ? 'font/woff2' : 'application/octet-stream'
        res.setHeader('Content-Type', type)
        res.end(asset.source())
      })
    },
  }
}

// Two entries: the trading room and the public website's shell (which is also
// the asset server's last fallback). The output folder is what the desktop
// shell embeds; KV_WEB_OUT lets a test build elsewhere with its own settings.
export default defineConfig({
  plugins: [messagesByLanguage(), vue(), kvStaticAssets()],
  // The charting kit is reached by name, like a library served beside the app.
  resolve: { alias: { charting_library: resolve(import.meta.dirname, 'chartkit/index.ts') } },
  // The app uses vue-i18n's composition API only; the legacy API and the
  // devtools hooks are left out of the bundle.
  define: {
    __VUE_I18N_LEGACY_API__: 'false',
    // Neither <i18n-t> nor v-t is used: t() only.
    __VUE_I18N_FULL_INSTALL__: 'false',
    // Every component is written with setup(); Vue's options API and its
    // production devtools and hydration details are left out of the bundle.
    __VUE_OPTIONS_API__: 'false',
    __VUE_PROD_DEVTOOLS__: 'false',
    __VUE_PROD_HYDRATION_MISMATCH_DETAILS__: 'false',
    __INTLIFY_PROD_DEVTOOLS__: 'false',
    // Texts are parsed at build time (scripts/messages-by-language.ts).
    __INTLIFY_DROP_MESSAGE_COMPILER__: 'true',
  },
  build: {
    outDir: process.env.KV_WEB_OUT ?? 'dist',
    emptyOutDir: true,
    target: 'es2022',
    // Both browsers the app runs in (WebKitGTK, Chromium) support module preloading.
    modulePreload: { polyfill: false },
    rolldownOptions: {
      input: {
        dozezevud: resolve(import.meta.dirname, 'dozezevud.html'),
        index: resolve(import.meta.dirname, 'index.html'),
      },
      output: {
        // The charting kit and its chart library load on demand from charting_library/.
        chunkFileNames: (chunk) => (chunk.name === 'charting_library' ? 'charting_library/[name]-[hash].js' : 'assets/[name]-[hash].js'),
        // The entry page preloads two shared chunks beside its own script: the
        // component runtime with the texts of the start language ("i18n") and
        // the backend client ("dist"). Other languages stay on-demand chunks;
        // the features' own texts come one language at a time: English with the
        // entry, each other language in one chunk with its shared catalogue.
        codeSplitting: {
          groups: [
            ...(['es', 'fr', 'pt', 'ru', 'ar', 'zh'] as const).map((lang) => ({
              name: `messages-${lang}`,
              test: new RegExp(`[\\\\/]src[\\\\/]i18n[\\\\/]messages[\\\\/]${lang}\\.json$|messages\\.json\\?lang=${lang}$`),
            })),
            { name: 'charting_library', test: /[\\/]chartkit[\\/]|[\\/]node_modules[\\/](lightweight-charts|fancy-canvas)[\\/]/ },
            { name: 'dist', test: /[\\/]node_modules[\\/]@supabase[\\/]/ },
            // English texts of the areas whose screens all load on demand: fetched after start.
            {
              name: 'messages-late-en',
              test: /[\\/]src[\\/](money|social|help|performance|settings[\\/]desktopNotifications)[\\/](.+[\\/])?messages\.json\?lang=en$|[\\/]src[\\/]accounts[\\/]profile[\\/](.+[\\/])?messages\.json\?lang=en$|[\\/]src[\\/]i18n[\\/]messages[\\/]en\.json\?part=late$/,
            },
            {
              name: 'i18n',
              test: /[\\/]node_modules[\\/](@vue|vue|vue-i18n|@intlify)[\\/]|[\\/]src[\\/]i18n[\\/](index|languages)\.ts$|[\\/]src[\\/]i18n[\\/]messages[\\/]en\.json(\?part=start)?$|[\\/]src[\\/].+[\\/]messages\.json(\?lang=en)?$/,
            },
          ],
        },
      },
    },
  },
})
