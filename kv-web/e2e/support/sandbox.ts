// Starts a throwaway local broker for the scenarios and stops it afterwards,
// through the sandbox's own test scripts (free ports, temporary data).
import { execFile } from 'node:child_process'
import { readFileSync } from 'node:fs'
import { dirname, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'
import { promisify } from 'node:util'

const run = promisify(execFile)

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

export function readSandboxInfo(path: string): SandboxInfo {
  const info = JSON.parse(readFileSync(path, 'utf8')) as Partial<SandboxInfo>
  for (const key of ['backendUrl', 'backendKey', 'engineUrl', 'mailboxUrl', 'demoEmail', 'demoPassword'] as const) {
    if (!info[key]) throw new Error(`${path} has no ${key}`)
  }
  return info as SandboxInfo
}

/**
 * Runs kv-sandbox/tests/start-sandbox.sh --json; `stop` runs stop-sandbox.sh
 * on its folder. `allowedOrigins` are page origins the local broker must
 * accept besides its own defaults (the origin the scenarios' pages come from).
 */
/** Held closed in every scenario's local broker (see startSandbox). */
export const HELD_CLOSED_SYMBOL = 'NZDCAD'

export async function startSandbox(buildDir: string, allowedOrigins: string[] = []): Promise<RunningSandbox> {
  const scripts = resolve(REPO_ROOT, 'kv-sandbox/tests')
  // One instrument no scenario trades is held closed whatever the hour, so the
  // closed-market scenarios always have one to show; every other market is held
  // open, so no scenario depends on the hour or the weekday it runs at.
  const env = {
    ...process.env,
    KV_BUILD_DIR: buildDir,
    KV_ALLOWED_ORIGINS: allowedOrigins.join(','),
    KV_ENGINE_CLOSED_SYMBOLS: process.env.KV_ENGINE_CLOSED_SYMBOLS ?? HELD_CLOSED_SYMBOL,
    KV_ENGINE_ALL_MARKETS_OPEN: process.env.KV_ENGINE_ALL_MARKETS_OPEN ?? 'on',
  }
  let stdout: string
  try {
    ;({ stdout } = await run(resolve(scripts, 'start-sandbox.sh'), ['--json'], {
      cwd: REPO_ROOT,
      env,
      timeout: START_TIMEOUT_MS,
      maxBuffer: 16 * 1024 * 1024,
    }))
  } catch (e) {
    const err = e as { stderr?: string; message: string }
    throw new Error(`the local broker did not start: ${err.message}\n${err.stderr ?? ''}`)
  }
  const started = JSON.parse(stdout.trim().split('\n').pop() ?? '{}') as { dir?: string; json?: string }
  if (!started.dir || !started.json) throw new Error(`unexpected answer of start-sandbox.sh: ${stdout}`)
  const stop = async () => {
    await run(resolve(scripts, 'stop-sandbox.sh'), [started.dir!], { cwd: REPO_ROOT, env, timeout: 60_000 }).catch((e: Error) =>
      console.error(`stopping the sandbox in ${started.dir}: ${e.message}`),
    )
  }
  try {
    return { info: readSandboxInfo(started.json), jsonPath: started.json, stop }
  } catch (e) {
    await stop()
    throw e
  }
}
