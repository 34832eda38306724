// Drives the desktop shell's test build (kv-desktop-testdrive): one command
// or JavaScript expression per line on stdin, one JSON answer per line back.
import { spawn, type ChildProcess } from 'node:child_process'
import { mkdirSync } from 'node:fs'
import { createInterface } from 'node:readline'

export type Answer = { ok: true; value: unknown } | { ok: false; error: string }

export class TestDrive {
  private readonly waiting: Array<(a: Answer) => void> = []
  private readonly early: Answer[] = []
  readonly log: string[] = []

  private constructor(private readonly child: ChildProcess) {
    createInterface({ input: child.stdout! }).on('line', (line) => {
      this.log.push(`< ${line}`)
      let answer: Answer
      try {
        answer = JSON.parse(line) as Answer
      } catch {
        return // not an answer (a library's own output)
      }
      const next = this.waiting.shift()
      if (next) next(answer)
      else this.early.push(answer)
    })
    createInterface({ input: child.stderr! }).on('line', (line) => this.log.push(`! ${line}`))
    child.once('exit', (code, signal) => {
      this.log.push(`exit ${code ?? signal}`)
      for (const w of this.waiting.splice(0)) w({ ok: false, error: `testdrive exited (${code ?? signal})` })
    })
  }

  /** Starts the binary under a virtual X server with its own, empty storage folders. */
  static start(binary: string, home: string): TestDrive {
    // Made up front: some libraries (Mesa's shader cache) do not create missing parents.
    for (const dir of ['data', 'cache', 'config', 'runtime']) mkdirSync(`${home}/${dir}`, { recursive: true, mode: 0o700 })
    const child = spawn('xvfb-run', ['-a', '-s', '-screen 0 1600x1000x24', binary], {
      env: {
        ...process.env,
        XDG_DATA_HOME: `${home}/data`,
        XDG_CACHE_HOME: `${home}/cache`,
        XDG_CONFIG_HOME: `${home}/config`,
        XDG_RUNTIME_DIR: `${home}/runtime`,
        NO_AT_BRIDGE: '1',
      },
      stdio: ['pipe', 'pipe', 'pipe'],
      detached: true,
    })
    return new TestDrive(child)
  }

  /** The next answer line, e.g. the "ready" event after the first page load. */
  next(timeoutMs = 60_000): Promise<Answer> {
    const ready = this.early.shift()
    if (ready) return Promise.resolve(ready)
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`no answer within ${timeoutMs} ms\n${this.log.slice(-30).join('\n')}`)), timeoutMs)
      this.waiting.push((a) => {
        clearTimeout(timer)
        resolve(a)
      })
    })
  }

  async send(line: string, timeoutMs = 60_000): Promise<Answer> {
    if (line.includes('\n')) throw new Error('one line per command')
    this.log.push(`> ${line.length > 200 ? `${line.slice(0, 200)}…` : line}`)
    this.child.stdin!.write(`${line}\n`)
    return this.next(timeoutMs)
  }

  /** Evaluates an expression in the page and returns its value, failing on an error answer. */
  async eval<T>(expression: string, timeoutMs?: number): Promise<T> {
    const answer = await this.send(expression, timeoutMs)
    if (!answer.ok) throw new Error(`${answer.error}\n${this.log.slice(-30).join('\n')}`)
    return answer.value as T
  }

  async stop(): Promise<void> {
    if (this.child.exitCode !== null || this.child.signalCode !== null) return
    const exited = new Promise<void>((r) => this.child.once('exit', () => r()))
    this.child.stdin!.write(':quit\n')
    const timer = setTimeout(() => {
      try {
        process.kill(-this.child.pid!, 'SIGKILL')
      } catch {
        // already gone
      }
    }, 10_000)
    await exited
    clearTimeout(timer)
  }
}

/** A page expression that waits until `condition` (an expression) is truthy, or fails after `ms`. */
export function waitFor(condition: string, ms = 20_000): string {
  return `new Promise((ok, fail) => { const end = Date.now() + ${ms}; const tick = () => { let v; try { v = (${condition}); } catch (e) { v = false; } if (v) ok(typeof v === 'object' ? true : v); else if (Date.now() > end) fail(new Error('timed out waiting for ' + ${JSON.stringify(condition)})); else setTimeout(tick, 100); }; tick(); })`
}
