// Renders the raster images under public/img from the SVG drawings beside
// them (app icons and the social preview card). Run it after changing a
// drawing: node scripts/render-images.mjs
import { chromium } from 'playwright-core'
import { readFileSync } from 'node:fs'
import { fileURLToPath } from 'node:url'

const img = (name) => fileURLToPath(new URL(`../public/img/${name}`, import.meta.url))
const svg = (name) => `data:image/svg+xml;base64,${readFileSync(img(name)).toString('base64')}`

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'],
})
const page = await browser.newPage()

async function shot(file, width, height, html) {
  await page.setViewportSize({ width, height })
  await page.setContent(`<!doctype html><html><body style="margin:0">${html}</body></html>`)
  await page.waitForFunction(() => [...document.images].every((i) => i.complete))
  await page.screenshot({ path: img(file), omitBackground: true })
}

for (const size of [192, 512]) {
  await shot(`icon-${size}-v2.png`, size, size, `<img src="${svg('kv-icon-v2.svg')}" width="${size}" height="${size}">`)
}
await shot('og-image.png', 1200, 630, `
  <div style="width:1200px;height:630px;display:flex;flex-direction:column;align-items:center;justify-content:center;gap:36px;
    background:radial-gradient(circle at 30% 20%,#13294a 0,#0a1220 60%);font-family:sans-serif">
    <img src="${svg('logo-v2.svg')}" width="630" height="150">
    <div style="color:#9fb0c8;font-size:34px;letter-spacing:.5px">Trade forex, metals, indices and crypto CFDs</div>
  </div>`)
await browser.close()
