// Starts a throwaway local broker for the scenarios and stops it afterwards.
import { spawn, type ChildProcess } from 'node:child_process'
import { existsSync, readFileSync } from 'node:fs'
import { dirname, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'
import { createInterface } from 'node:readline'

export interface SandboxInfo {
  backendUrl: string
  backendKey: string
  engineUrl: string
  agentUrl: string
  siteUrl: string
  mailboxUrl: string
  demoEmail: string
  demoPassword: string
}

export interface RunningSandbox {
  info: SandboxInfo
  jsonPath: string
  stop(): Promise<void>
}

export const REPO_ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..', '..')

const START_TIMEOUT_MS = 240_000

function readInfo(path: string): SandboxInfo {
  const info = JSON.parse(readFileSync(path, 'utf8')) as Partial<SandboxInfo>
  for (const key of ['backendUrl', 'backendKey', 'engineUrl', 'demoEmail', 'demoPassword'] as const) {
    if (!info[key]) throw new Error(`${path} has no ${key}`)
  }
  return info as SandboxInfo
}

function stopGroup(child: ChildProcess): Promise<void> {
  return new Promise((done) => {
    if (child.exitCode !== null || child.signalCode !== null || !child.pid) return done()
    const timer = setTimeout(() => {
      try {
        process.kill(-child.pid!, 'SIGKILL')
      } catch {
        // already gone
      }
      done()
    }, 20_000)
    child.once('exit', () => {
      clearTimeout(timer)
      done()
    })
    try {
      process.kill(-child.pid, 'SIGTERM')
    } catch {
      clearTimeout(timer)
      done()
    }
  })
}

/**
 * Runs kv-sandbox/tests/start-sandbox.sh in its own process group and waits
 * for the line naming its sandbox.json. The group is stopped by `stop`.
 */
export async function startSandbox(buildDir: string, log: (line: string) => void = () => undefined): Promise<RunningSandbox> {
  const script = resolve(REPO_ROOT, 'kv-sandbox/tests/start-sandbox.sh')
  if (!existsSync(script)) throw new Error(`the local broker's start script is missing: ${script}`)
  const child = spawn(script, [], {
    cwd: REPO_ROOT,
    env: { ...process.env, KV_BUILD_DIR: buildDir },
    detached: true,
    stdio: ['ignore', 'pipe', 'pipe'],
  })
  const tail: string[] = []
  const remember = (line: string) => {
    tail.push(line)
    if (tail.length > 40) tail.shift()
    log(line)
  }
  createInterface({ input: child.stderr! }).on('line', remember)

  const jsonPath = await new Promise<string>((resolvePath, reject) => {
    const timer = setTimeout(() => reject(new Error(`the local broker did not start within ${START_TIMEOUT_MS / 1000} s`)), START_TIMEOUT_MS)
    createInterface({ input: child.stdout! }).on('line', (line) => {
      remember(line)
      const candidate = line.trim()
      if (candidate.endsWith('.json') && existsSync(candidate)) {
        clearTimeout(timer)
        resolvePath(candidate)
      }
    })
    child.once('exit', (code, signal) => {
      clearTimeout(timer)
      reject(new Error(`the local broker's start script ended (${code ?? signal}) before it was ready`))
    })
  }).catch(async (e: Error) => {
    await stopGroup(child)
    throw new Error(`${e.message}\n${tail.join('\n')}`)
  })

  return { info: readInfo(jsonPath), jsonPath, stop: () => stopGroup(child) }
}
