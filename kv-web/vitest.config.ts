import { defineConfig } from 'vitest/config'
import vue from '@vitejs/plugin-vue'
import { messagesByLanguage } from './scripts/messages-by-language'
import { fileURLToPath } from 'node:url'

export default defineConfig({
  plugins: [messagesByLanguage(), vue()],
  resolve: { alias: { charting_library: fileURLToPath(new URL('./chartkit/index.ts', import.meta.url)) } },
  test: {
    environment: 'happy-dom',
    include: ['src/**/*.test.ts', 'chartkit/**/*.test.ts'],
  },
})
