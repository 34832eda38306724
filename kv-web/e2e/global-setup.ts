// One sandbox, one build and one static server for the whole run. Workers
// read what they need from the environment set here.
import type { FullConfig } from '@playwright/test'
import { resolve } from 'node:path'
import { buildWebApp, E2E_OUT } from './support/build'
import { readSandboxInfo, REPO_ROOT, startSandbox, type SandboxInfo } from './support/sandbox'
import { startStaticServer } from './support/static-server'

export default async function globalSetup(_config: FullConfig): Promise<() => Promise<void>> {
  const buildDir = process.env.KV_BUILD_DIR ?? resolve(REPO_ROOT, 'build')

  // KV_E2E_SANDBOX_JSON points at an already running sandbox (handy while writing scenarios).
  let info: SandboxInfo
  let stopSandbox = async () => undefined as void
  if (process.env.KV_E2E_SANDBOX_JSON) {
    info = readSandboxInfo(process.env.KV_E2E_SANDBOX_JSON)
  } else {
    const sandbox = await startSandbox(buildDir)
    info = sandbox.info
    stopSandbox = sandbox.stop
    process.env.KV_E2E_SANDBOX_JSON = sandbox.jsonPath
  }

  try {
    const server = await startStaticServer(E2E_OUT)
    // E-mail and social links come back to the served app, which hands the
    // session to the trading room.
    await buildWebApp(info, server.origin)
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
