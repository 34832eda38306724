// One sandbox, one web build and one asset server for the whole run. Workers
// read what they need from the environment set here.
//
// Order matters: the page origin (a loopback port) is fixed first, because the
// local broker accepts requests only from origins it knows at start; the web
// build needs the broker's settings; the server needs the build.
import type { FullConfig } from '@playwright/test'
import { resolve } from 'node:path'
import { desktopBinary, freeLoopbackPort, startAssetServer } from './support/asset-server'
import { buildWebApp, E2E_OUT } from './support/build'
import { readSandboxInfo, REPO_ROOT, startSandbox, type SandboxInfo } from './support/sandbox'

export default async function globalSetup(_config: FullConfig): Promise<() => Promise<void>> {
  const buildDir = process.env.KV_BUILD_DIR ?? resolve(REPO_ROOT, 'build')
  // Missing binaries fail here, before minutes go into a sandbox and a build.
  const probe = desktopBinary(buildDir, 'kv-asset-probe')
  desktopBinary(buildDir, 'kv-desktop-testdrive')

  const port = process.env.KV_E2E_PORT ? Number(process.env.KV_E2E_PORT) : await freeLoopbackPort()
  const origin = `http://127.0.0.1:${port}`

  // KV_E2E_SANDBOX_JSON points at an already running sandbox (handy while
  // writing scenarios); it must have been started with KV_ALLOWED_ORIGINS
  // naming the origin above (fix the port with KV_E2E_PORT).
  let info: SandboxInfo
  let stopSandbox = async () => undefined as void
  if (process.env.KV_E2E_SANDBOX_JSON) {
    info = readSandboxInfo(process.env.KV_E2E_SANDBOX_JSON)
  } else {
    const sandbox = await startSandbox(buildDir, [origin])
    info = sandbox.info
    stopSandbox = sandbox.stop
    process.env.KV_E2E_SANDBOX_JSON = sandbox.jsonPath
  }

  try {
    // E-mail and social links come back to the served app, which hands the
    // session to the trading room.
    await buildWebApp(info, origin)
    const server = await startAssetServer(probe, E2E_OUT, port)
    process.env.KV_E2E_BASE_URL = server.origin
    process.env.KV_E2E_SANDBOX = JSON.stringify(info)
    return async () => {
      await server.close()
      await stopSandbox()
    }
  } catch (e) {
    await stopSandbox()
    throw e
  }
}
