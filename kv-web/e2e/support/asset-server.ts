// Serves a built distribution to the browser scenarios through the desktop
// shell's own resolver: kv-asset-probe --site DIR --serve PORT answers each
// request exactly as the shell answers kv://localhost/<same target>.
import { spawn, type ChildProcess } from 'node:child_process'
import { existsSync } from 'node:fs'
import { createServer } from 'node:net'
import { resolve } from 'node:path'
import { createInterface } from 'node:readline'

export interface AssetServer {
  origin: string
  close(): Promise<void>
}

/** A desktop binary of the main build (./kv build makes them). */
export function desktopBinary(buildDir: string, name: 'kv-asset-probe' | 'kv-desktop-testdrive'): string {
  const path = resolve(buildDir, 'kv-desktop', name)
  if (!existsSync(path)) throw new Error(`${path} is not built: run ./kv build first`)
  return path
}

/**
 * A loopback port that was free a moment ago. Chosen before the sandbox
 * starts, because the sandbox must know the page origin it will be asked
 * from; the server then takes exactly this port or fails.
 */
export function freeLoopbackPort(): Promise<number> {
  return new Promise((done, fail) => {
    const probe = createServer()
    probe.once('error', fail)
    probe.listen(0, '127.0.0.1', () => {
      const address = probe.address()
      const port = typeof address === 'object' && address ? address.port : 0
      probe.close(() => (port ? done(port) : fail(new Error('no free loopback port'))))
    })
  })
}

export async function startAssetServer(probe: string, site: string, port: number): Promise<AssetServer> {
  const child: ChildProcess = spawn(probe, ['--site', site, '--serve', String(port)], { stdio: ['ignore', 'pipe', 'pipe'] })
  const errors: string[] = []
  createInterface({ input: child.stderr! }).on('line', (line) => errors.push(line))
  const origin = await new Promise<string>((done, fail) => {
    const timer = setTimeout(() => fail(new Error(`kv-asset-probe did not start serving within 30 s\n${errors.join('\n')}`)), 30_000)
    createInterface({ input: child.stdout! }).once('line', (line) => {
      clearTimeout(timer)
      const served = /^serving (http:\/\/127\.0\.0\.1:\d+)$/.exec(line)?.[1]
      served ? done(served) : fail(new Error(`unexpected first line of kv-asset-probe: ${line}`))
    })
    child.once('exit', (code, signal) => {
      clearTimeout(timer)
      fail(new Error(`kv-asset-probe exited (${code ?? signal})\n${errors.join('\n')}`))
    })
  })
  if (origin !== `http://127.0.0.1:${port}`) {
    child.kill('SIGTERM')
    throw new Error(`kv-asset-probe serves ${origin}, not port ${port}`)
  }
  return {
    origin,
    close: async () => {
      if (child.exitCode !== null || child.signalCode !== null) return
      const exited = new Promise<void>((done) => child.once('exit', () => done()))
      child.kill('SIGTERM')
      await exited
    },
  }
}
