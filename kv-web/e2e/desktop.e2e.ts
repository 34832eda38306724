// The same log-in inside the real desktop window (WebKitGTK under Xvfb): the
// shell's test build of the main build serves the scenarios' web build
// (--site) through the shipped resolver, and the user's clicks and key
// presses go through the X server.
import { existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { desktopBinary } from './support/asset-server'
import { E2E_OUT } from './support/build'
import { REPO_ROOT } from './support/sandbox'
import { TestDrive, waitFor } from './support/testdrive'
import { expect, test } from './fixtures'

const ARTIFACTS = resolve(REPO_ROOT, 'test-artifacts')

const form = 'form.acc-form'
const field = (name: string) => `${form} input[name=${name}]`
const value = (selector: string) => `document.querySelector(${JSON.stringify(selector)}).value`

test('the demo user logs in inside the desktop window', async ({ kv }) => {
  test.setTimeout(3 * 60_000)
  const binary = desktopBinary(process.env.KV_BUILD_DIR ?? resolve(REPO_ROOT, 'build'), 'kv-desktop-testdrive')
  const home = mkdtempSync(join(tmpdir(), 'kv-e2e-desktop-'))
  const drive = TestDrive.start(binary, home, ['--site', E2E_OUT])
  try {
    const ready = await drive.next(90_000)
    expect(ready.ok, drive.log.join('\n')).toBe(true)
    await drive.eval(waitFor(`document.querySelector(${JSON.stringify(field('password'))})`))
    await drive.activate()

    // Each field is focused by a click and filled by key presses; what the
    // page holds afterwards shows that focus and typing reached it.
    await drive.click(field('email'))
    expect(await drive.eval<string>(`document.activeElement.name`)).toBe('email')
    await drive.type(kv.sandbox.demoEmail)
    // Key presses can queue behind a busy web process: they land before focus moves.
    await drive.eval(waitFor(`${value(field('email'))} === ${JSON.stringify(kv.sandbox.demoEmail)}`))
    await drive.click(field('password'))
    expect(await drive.eval<string>(`document.activeElement.name`)).toBe('password')
    await drive.type(kv.sandbox.demoPassword)
    expect(await drive.eval<string>(value(field('email')))).toBe(kv.sandbox.demoEmail)
    expect(await drive.eval<string>(value(field('password')))).toBe(kv.sandbox.demoPassword)

    await drive.click(`${form} button[type=submit]`)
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
