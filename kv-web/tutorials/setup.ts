// One throwaway local broker, one web build pointed at it and one asset server
// for all walkthroughs, as the end-to-end run does.
import { resolve } from 'node:path'
import { desktopBinary, freeLoopbackPort, startAssetServer } from '../e2e/support/asset-server'
import { buildWebApp } from '../e2e/support/build'
import { REPO_ROOT, startSandbox } from '../e2e/support/sandbox'

export default async function setup(): Promise<() => Promise<void>> {
  const buildDir = process.env.KV_BUILD_DIR ?? resolve(REPO_ROOT, 'build')
  const out = process.env.KV_TUTORIALS_OUT ?? resolve(buildDir, 'tutorials')
  const probe = desktopBinary(buildDir, 'kv-asset-probe')
  const port = await freeLoopbackPort()
  const origin = `http://127.0.0.1:${port}`
  const sandbox = await startSandbox(buildDir, [origin])
  try {
    const site = resolve(out, 'site')
    await buildWebApp(sandbox.info, origin, site)
    const server = await startAssetServer(probe, site, port)
    process.env.KV_TUTORIALS_ROOM = `${server.origin}/dozezevud.html`
    process.env.KV_TUTORIALS_SANDBOX = JSON.stringify(sandbox.info)
    return async () => {
      await server.close()
      await sandbox.stop()
    }
  } catch (e) {
    await sandbox.stop()
    throw e
  }
}
