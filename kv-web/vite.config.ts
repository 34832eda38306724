import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'
import { resolve } from 'node:path'

// Two entries: the trading room and the public website's shell (which is also
// the asset server's last fallback). The output folder is what the desktop
// shell embeds; KV_WEB_OUT lets a test build elsewhere with its own settings.
export default defineConfig({
  plugins: [vue()],
  build: {
    outDir: process.env.KV_WEB_OUT ?? 'dist',
    emptyOutDir: true,
    target: 'es2022',
    rollupOptions: {
      input: {
        dozezevud: resolve(__dirname, 'dozezevud.html'),
        index: resolve(__dirname, 'index.html'),
      },
    },
  },
})
