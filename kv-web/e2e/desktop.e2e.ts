// The same log-in inside the real desktop window (WebKitGTK under Xvfb),
// with the shell's test build embedding the scenarios' web build.
import { spawnSync } from 'node:child_process'
import { existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { E2E_OUT } from './support/build'
import { REPO_ROOT } from './support/sandbox'
import { TestDrive, waitFor } from './support/testdrive'
import { expect, test } from './fixtures'

const ARTIFACTS = resolve(REPO_ROOT, 'test-artifacts')

function run(cmd: string, args: string[]): void {
  const r = spawnSync(cmd, args, { cwd: REPO_ROOT, stdio: ['ignore', 'inherit', 'inherit'] })
  if (r.status !== 0) throw new Error(`${cmd} ${args.join(' ')} failed (${r.status ?? r.signal})`)
}

/** Configures (once) and builds the shell's test binary against the scenarios' web build. */
function buildTestDrive(): string {
  const buildRoot = process.env.KV_BUILD_DIR ?? resolve(REPO_ROOT, 'build')
  const dir = resolve(buildRoot, 'kv-web-e2e-desktop')
  if (!existsSync(join(dir, 'CMakeCache.txt'))) {
    const generator = spawnSync('ninja', ['--version']).status === 0 ? ['-G', 'Ninja'] : []
    run('cmake', ['-S', resolve(REPO_ROOT, 'kv-desktop'), '-B', dir, ...generator, `-DKV_WEB_DIST=${E2E_OUT}`, '-DCMAKE_BUILD_TYPE=RelWithDebInfo'])
  }
  run('cmake', ['--build', dir, '--target', 'kv-desktop-testdrive', '--parallel', '2'])
  const binary = [join(dir, 'kv-desktop-testdrive'), join(dir, 'tests', 'kv-desktop-testdrive')].find((p) => existsSync(p))
  if (!binary) throw new Error(`kv-desktop-testdrive was not built in ${dir}`)
  return binary
}

test('the demo user logs in inside the desktop window', async ({ kv }) => {
  test.setTimeout(8 * 60_000)
  const binary = buildTestDrive()
  const home = mkdtempSync(join(tmpdir(), 'kv-e2e-desktop-'))
  const drive = TestDrive.start(binary, home)
  try {
    const ready = await drive.next(90_000)
    expect(ready.ok, drive.log.join('\n')).toBe(true)

    await drive.eval(waitFor(`document.querySelector('form.acc-form input[name=password]')`))
    const email = JSON.stringify(kv.sandbox.demoEmail)
    const password = JSON.stringify(kv.sandbox.demoPassword)
    // Vue's v-model listens to "input" events.
    await drive.eval(
      `(() => { const f = document.querySelector('form.acc-form'); for (const [n, v] of [['email', ${email}], ['password', ${password}]]) { const i = f.querySelector('input[name=' + n + ']'); i.value = v; i.dispatchEvent(new Event('input', { bubbles: true })); } f.querySelector('button[type=submit]').click(); return true; })()`,
    )
    const shown = await drive.eval<string>(
      waitFor(`(document.querySelector('.kv-terminal .kv-account-email') || {}).textContent`, 30_000),
      40_000,
    )
    expect(shown.trim()).toBe(kv.sandbox.demoEmail)
    expect(await drive.eval<string>('location.origin')).toBe('kv://localhost')

    mkdirSync(ARTIFACTS, { recursive: true })
    const shot = join(ARTIFACTS, 'desktop-login.png')
    const answer = await drive.send(`:screenshot ${shot}`)
    expect(answer.ok, JSON.stringify(answer)).toBe(true)
    expect(existsSync(shot)).toBe(true)
  } finally {
    await drive.stop()
    rmSync(home, { recursive: true, force: true })
  }
})
