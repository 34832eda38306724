// A throwaway trading room for the web benchmarks: a sandbox of its own on a
// free port (kv-sandbox/tests/start-sandbox.sh, binaries from KV_BUILD_DIR,
// default build/), the web app built against it, and served with the desktop
// shell's resolver (kv-asset-probe --serve).
import { execFileSync, spawn } from 'node:child_process'
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { createInterface } from 'node:readline'
import { fileURLToPath } from 'node:url'

export const root = fileURLToPath(new URL('../../', import.meta.url))
export const webDir = join(root, 'kv-web')
export const buildDir = process.env.KV_BUILD_DIR ?? join(root, 'build')
const probe = join(buildDir, 'kv-desktop', 'kv-asset-probe')

/** Stops the benchmark at once when the shell's resolver is not built. */
export function requireBuilt(name) {
  if (existsSync(probe)) return
  console.error(`${name}: ${probe} is not built (./kv build)`)
  process.exit(2)
}

/**
 * Starts the room; `engineEnv` is added to the sandbox's environment. Returns
 * { origin, info (sandbox.json), dist, close() }; close() stops everything.
 */
export async function openRoom({ name, engineEnv = {}, log = () => undefined }) {
  const port = Number(execFileSync(join(buildDir, 'kv-sandbox', 'common', 'kv-tool'), ['free-ports', '1'], { encoding: 'utf8' }).trim())
  const origin = `http://127.0.0.1:${port}`
  const env = { ...process.env, KV_BUILD_DIR: buildDir, KV_ALLOWED_ORIGINS: origin, ...engineEnv }
  const started = JSON.parse(
    execFileSync(join(root, 'kv-sandbox/tests/start-sandbox.sh'), ['--json'], { env, encoding: 'utf8', maxBuffer: 1 << 24 }).trim().split('\n').pop(),
  )
  const info = JSON.parse(readFileSync(started.json, 'utf8'))
  const dist = mkdtempSync(join(tmpdir(), `kv-${name}-bench-`))
  let server = null
  const close = () => {
    server?.kill()
    execFileSync(join(root, 'kv-sandbox/tests/stop-sandbox.sh'), [started.dir], { stdio: 'ignore' })
    rmSync(dist, { recursive: true, force: true })
  }
  try {
    log(`${name}: building the web app against it…`)
    buildWebApp(dist, info, origin)
    server = spawn(probe, ['--site', dist, '--serve', String(port)], { stdio: ['ignore', 'pipe', 'inherit'] })
    await new Promise((done, fail) => {
      createInterface({ input: server.stdout }).once('line', (line) => (/^serving /.test(line) ? done() : fail(new Error(line))))
      server.once('exit', (code) => fail(new Error(`kv-asset-probe exited (${code})`)))
    })
  } catch (e) {
    close()
    throw e
  }
  return { origin, info, dist, close }
}

// Other builds of the same project refuse to run at once: wait for them and try again.
function buildWebApp(dist, info, origin) {
  for (let attempt = 1; ; attempt++) {
    while (otherViteBuild()) execFileSync('sleep', ['2'])
    try {
      execFileSync(process.execPath, [join(webDir, 'node_modules/vite/bin/vite.js'), 'build', '--logLevel', 'error'], {
        cwd: webDir,
        stdio: ['ignore', 'ignore', 'pipe'],
        env: {
          ...process.env,
          KV_WEB_OUT: dist,
          VITE_KV_BACKEND_URL: info.backendUrl,
          VITE_KV_BACKEND_KEY: info.backendKey,
          VITE_KV_ENGINE_URL: info.engineUrl,
          VITE_KV_AGENT_URL: info.agentUrl ?? '',
          VITE_KV_SITE_URL: origin,
        },
      })
      return
    } catch (e) {
      if (attempt >= 10 || !String(e.stderr ?? '').includes('another Vite build')) throw e
    }
  }
}

function otherViteBuild() {
  try {
    return execFileSync('pgrep', ['-f', 'vite/bin/vite.js build'], { encoding: 'utf8' }).trim() !== ''
  } catch {
    return false
  }
}

/**
 * p95 frame time of an empty page in `browser` over 10 s: what the machine's
 * load leaves any page, printed beside a page's own figure.
 */
export async function idleP95FrameMs(browser) {
  const context = await browser.newContext({ viewport: { width: 1440, height: 900 } })
  const page = await context.newPage()
  await page.setContent('<p>idle</p>')
  const frames = await page.evaluate(
    () =>
      new Promise((done) => {
        const out = new Float64Array(10 * 240 + 100)
        let n = 0
        let last = 0
        const end = performance.now() + 10_000
        const loop = (t) => {
          if (last && n < out.length) out[n++] = t - last
          last = t
          if (t < end) requestAnimationFrame(loop)
          else done(Array.from(out.subarray(0, n)))
        }
        requestAnimationFrame(loop)
      }),
  )
  await context.close()
  const sorted = [...frames].sort((a, b) => a - b)
  return sorted[Math.floor(sorted.length * 0.95)] ?? 0
}
