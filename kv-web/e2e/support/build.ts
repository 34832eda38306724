// Builds the web app for the scenarios into its own folder, with the
// settings of the sandbox they run against.
import { spawn } from 'node:child_process'
import { resolve } from 'node:path'
import type { SandboxInfo } from './sandbox'

export const WEB_ROOT = resolve(import.meta.dirname, '..', '..')
// KV_E2E_OUT lets two runs on one machine keep their bundles apart.
export const E2E_OUT = process.env.KV_E2E_OUT ? resolve(process.env.KV_E2E_OUT) : resolve(WEB_ROOT, '.e2e-dist')

export async function buildWebApp(info: SandboxInfo, siteUrl: string, outDir = E2E_OUT): Promise<void> {
  const env = {
    ...process.env,
    KV_WEB_OUT: outDir,
    VITE_KV_BACKEND_URL: info.backendUrl,
    VITE_KV_BACKEND_KEY: info.backendKey,
    VITE_KV_ENGINE_URL: info.engineUrl,
    VITE_KV_AGENT_URL: info.agentUrl ?? '',
    VITE_KV_SITE_URL: siteUrl,
  }
  // Type checking is the unit run's job; the scenarios need only the bundle.
  const child = spawn(process.execPath, [resolve(WEB_ROOT, 'node_modules/vite/bin/vite.js'), 'build', '--logLevel', 'warn'], {
    cwd: WEB_ROOT,
    env,
    stdio: ['ignore', 'inherit', 'inherit'],
  })
  const code = await new Promise<number | null>((done) => child.once('exit', done))
  if (code !== 0) throw new Error(`web build for the scenarios failed (exit ${code})`)
}
