// Drives the desktop shell's test build (kv-desktop-testdrive): one command
// or JavaScript expression per line on stdin, one JSON answer per line back.
// Pointer and keyboard input goes through the X server (xdotool), as a
// user's would: a field that cannot take focus or a button under another
// element fails the scenario.
import { execFile, spawn, type ChildProcess } from 'node:child_process'
import { mkdirSync } from 'node:fs'
import { resolve } from 'node:path'
import { createInterface } from 'node:readline'
import { promisify } from 'node:util'
import { REPO_ROOT } from './sandbox'

const run = promisify(execFile)

/** What `:window` answers (the fields the scenarios use). */
export interface WindowState {
  xid: number
  display: string
  /** The private X server's cookie file: other X clients need it too. */
  xauthority: string
  viewX: number
  viewY: number
  viewWidth: number
  viewHeight: number
  title?: string
  maximized?: boolean
  iconified?: boolean
}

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

  /**
   * Starts the binary on a private X server with a window manager (focus and
   * activation need one), with its own, empty storage folders.
   */
  static start(binary: string, home: string, args: string[] = []): TestDrive {
    // Made up front: some libraries (Mesa's shader cache) do not create missing parents.
    for (const dir of ['data', 'cache', 'config', 'runtime', 'state']) mkdirSync(`${home}/${dir}`, { recursive: true, mode: 0o700 })
    const withDisplay = resolve(REPO_ROOT, 'kv-desktop/tests/with-display.sh')
    const child = spawn(withDisplay, [binary, ...args], {
      env: {
        ...process.env,
        XDG_DATA_HOME: `${home}/data`,
        XDG_CACHE_HOME: `${home}/cache`,
        XDG_CONFIG_HOME: `${home}/config`,
        XDG_RUNTIME_DIR: `${home}/runtime`,
        // The window's saved place: each run starts from the default.
        XDG_STATE_HOME: `${home}/state`,
        NO_AT_BRIDGE: '1',
        MESA_SHADER_CACHE_DISABLE: 'true',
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

  async window(): Promise<WindowState> {
    return this.eval<WindowState>(':window')
  }

  /** Runs xdotool on the window's display. */
  async xdotool(args: string[]): Promise<void> {
    const { display, xauthority } = await this.window()
    this.log.push(`$ xdotool ${args.join(' ')}`)
    await run('xdotool', args, { env: { ...process.env, DISPLAY: display, XAUTHORITY: xauthority }, timeout: 30_000 })
  }

  /** Raises the window and gives it the keyboard, through the window manager. */
  async activate(): Promise<void> {
    const { xid } = await this.window()
    await this.xdotool(['windowactivate', '--sync', String(xid)])
  }

  /**
   * A real left click at the centre of the first element matching `selector`
   * (scrolled into view first). Whatever is on top at that point gets it.
   */
  async click(selector: string): Promise<void> {
    const rect = await this.eval<{ x: number; y: number } | null>(
      `(() => { const e = document.querySelector(${JSON.stringify(selector)}); if (!e) return null; e.scrollIntoView({ block: 'center' }); const r = e.getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 }; })()`,
    )
    if (!rect) throw new Error(`nothing matches ${selector}`)
    const view = await this.window()
    const x = Math.round(view.viewX + rect.x)
    const y = Math.round(view.viewY + rect.y)
    await this.xdotool(['mousemove', '--sync', String(x), String(y), 'click', '1'])
  }

  /** Types `text` with real key presses into whatever has the keyboard focus. */
  async type(text: string): Promise<void> {
    await this.xdotool(['type', '--delay', '25', '--', text])
  }

  /**
   * Clicks the field matching `selector`, types `text` with real key presses and
   * waits until the field holds it: on a busy machine the key presses queue up
   * behind the web process, and a click on the next field before they land
   * would send the rest of the text there.
   */
  async fill(selector: string, text: string, timeoutMs = 20_000): Promise<void> {
    await this.click(selector)
    await this.type(text)
    await this.eval(waitFor(`document.querySelector(${JSON.stringify(selector)})?.value === ${JSON.stringify(text)}`, timeoutMs), timeoutMs + 10_000)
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
