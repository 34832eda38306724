// A walkthrough is one recorded lesson: a Playwright scenario whose page is
// filmed, with the chapters it marks on the way and a picture for its card.
// Each finished walkthrough leaves in $KV_TUTORIALS_OUT/lessons/:
//   <slug>.webm   the video (VP9 in WebM, as Playwright records it)
//   <slug>.jpg    the card picture, taken at the moment the walkthrough names
//   <slug>.json   the tutorials row it fills, its chapters and duration
// record.sh gathers the rows into the manifest the local broker publishes.
import { expect, test, type Browser, type BrowserContext, type Locator, type Page } from '@playwright/test'
import { createHash } from 'node:crypto'
import { copyFileSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { resolve } from 'node:path'
import type { SandboxInfo } from '../e2e/support/sandbox'

/** The tutorials row a walkthrough fills (stored texts are English, as the broker keeps them). */
export interface LessonRow {
  id: number
  slug: string
  title: string
  description: string
  module: string
  lesson: number
  level: string
  sortOrder: number
  /**
   * 'fresh': the lesson starts signed in as a new client with a funded demo account;
   * 'demo': signed in as the broker's demo client, whose real account is funded and verified
   * (money and copy trading need one). The sign-in itself is not filmed.
   */
  signIn?: 'fresh' | 'demo'
}

export interface Chapter {
  /** Seconds from the start of the video. */
  at: number
  title: string
}

export interface Walk {
  page: Page
  room: string
  sandbox: SandboxInfo
  /** Marks a chapter starting now; the viewer sees its title for a moment. */
  chapter(title: string): Promise<void>
  /** Takes the card picture now (otherwise the last frame is used). */
  thumbnail(): Promise<void>
  /** Glides the pointer to the element, then clicks it, so the viewer sees where. */
  click(target: Locator, options?: { dblclick?: boolean }): Promise<void>
  /** Types at a readable pace into a field. */
  type(target: Locator, text: string): Promise<void>
  /** Leaves the viewer time to look. */
  hold(ms?: number): Promise<void>
}

const VIEW = { width: 1280, height: 720 }
const OUT = process.env.KV_TUTORIALS_OUT ?? resolve(import.meta.dirname, '../../build/tutorials')
const LESSONS = resolve(OUT, 'lessons')

// A visible pointer and a chapter caption: headless pages draw neither, and a
// lesson where things change without a pointer is hard to follow.
const OVERLAY = `(() => {
  const style = document.createElement('style');
  style.textContent = \`
    #kv-tut-pointer { position: fixed; z-index: 2147483647; left: 0; top: 0; width: 20px; height: 20px;
      margin: -10px 0 0 -10px; border-radius: 50%; background: rgba(255, 196, 0, 0.55);
      border: 2px solid rgba(255, 255, 255, 0.9); pointer-events: none; transition: transform 0.15s; }
    #kv-tut-pointer.down { transform: scale(0.6); background: rgba(255, 140, 0, 0.8); }
    #kv-tut-caption { position: fixed; z-index: 2147483646; left: 50%; bottom: 28px; transform: translateX(-50%);
      padding: 8px 18px; border-radius: 6px; background: rgba(10, 14, 24, 0.82); color: #fff;
      font: 600 16px/1.3 system-ui, sans-serif; pointer-events: none; transition: opacity 0.3s; opacity: 0; }\`;
  const pointer = document.createElement('div');
  pointer.id = 'kv-tut-pointer';
  const caption = document.createElement('div');
  caption.id = 'kv-tut-caption';
  const mount = () => { document.documentElement.append(style, pointer, caption); };
  if (document.documentElement) mount(); else addEventListener('DOMContentLoaded', mount);
  addEventListener('mousemove', (e) => { pointer.style.left = e.clientX + 'px'; pointer.style.top = e.clientY + 'px'; }, true);
  addEventListener('mousedown', () => pointer.classList.add('down'), true);
  addEventListener('mouseup', () => pointer.classList.remove('down'), true);
  let timer = 0;
  window.__kvTutCaption = (text) => {
    caption.textContent = text;
    caption.style.opacity = '1';
    clearTimeout(timer);
    timer = setTimeout(() => { caption.style.opacity = '0'; }, 2200);
  };
})()`

function shortHash(path: string): string {
  return createHash('sha256').update(readFileSync(path)).digest('hex').slice(0, 10)
}

type StorageState = Awaited<ReturnType<BrowserContext['storageState']>>

/** Signs a new client up through the local broker's simulated Google account, off camera. */
async function freshClient(browser: Browser, room: string, slug: string): Promise<StorageState> {
  const context = await browser.newContext({ viewport: VIEW, locale: 'en-US' })
  try {
    const page = await context.newPage()
    await page.goto(room)
    await page.locator('form.acc-form').getByRole('button', { name: 'Continue with Google' }).click()
    await page.getByLabel('E-mail').fill(`${slug}-${Date.now().toString(36)}@korvane.test`)
    await page.getByLabel('Full name').fill('Alex Morgan')
    await page.getByRole('button', { name: 'Continue' }).click()
    // A new social sign-in asks for a country and a username before the terminal.
    const profile = page.locator('[data-complete-profile]')
    await expect(profile).toBeVisible({ timeout: 30_000 })
    await profile.locator('.cp__country').click()
    await profile.getByPlaceholder('Search country').fill('mx')
    await profile.getByRole('option', { name: 'México' }).click()
    await profile.locator('input[name=username]').fill(`alex${Date.now().toString(36)}`)
    await profile.getByRole('button', { name: 'Continue' }).click()
    await expect(profile).toBeHidden({ timeout: 15_000 })
    await expect(page.locator('.kv-terminal [data-balance] [data-login]')).toHaveText(/^#\d+$/, { timeout: 30_000 })
    return await context.storageState()
  } finally {
    await context.close()
  }
}

/** Signs the broker's demo client in, off camera. */
async function demoClient(browser: Browser, room: string, info: SandboxInfo): Promise<StorageState> {
  const context = await browser.newContext({ viewport: VIEW, locale: 'en-US' })
  try {
    const page = await context.newPage()
    await page.goto(room)
    const form = page.locator('form.acc-form')
    await form.locator('input[name=email]').fill(info.demoEmail)
    await form.locator('input[name=password]').fill(info.demoPassword)
    await form.locator('button[type=submit]').click()
    await expect(page.locator('.kv-terminal [data-balance] [data-login]')).toHaveText(/^#\d+$/, { timeout: 30_000 })
    return await context.storageState()
  } finally {
    await context.close()
  }
}

/** Registers the walkthrough of one lesson. */
export function walkthrough(row: LessonRow, body: (walk: Walk) => Promise<void>): void {
  test(row.title, async ({ browser }) => {
    const info = JSON.parse(process.env.KV_TUTORIALS_SANDBOX ?? 'null') as SandboxInfo | null
    const room = process.env.KV_TUTORIALS_ROOM
    if (!info || !room) throw new Error('the recorder set-up did not run')
    const videoDir = resolve(OUT, 'raw', row.slug)
    rmSync(videoDir, { recursive: true, force: true })
    const storageState =
      row.signIn === 'fresh' ? await freshClient(browser, room, row.slug)
      : row.signIn === 'demo' ? await demoClient(browser, room, info)
      : undefined
    const context = await browser.newContext({
      storageState,
      viewport: VIEW,
      locale: 'en-US',
      colorScheme: 'dark',
      recordVideo: { dir: videoDir, size: VIEW },
    })
    await context.addInitScript(OVERLAY)
    const page = await context.newPage()
    const started = Date.now()
    const seconds = () => Math.round((Date.now() - started) / 100) / 10
    const chapters: Chapter[] = []
    let picture: Buffer | null = null
    let pointer = { x: VIEW.width / 2, y: VIEW.height / 2 }
    const glide = async (target: Locator) => {
      await target.scrollIntoViewIfNeeded()
      const box = await target.boundingBox()
      if (!box) throw new Error(`${target} has no box to point at`)
      const to = { x: box.x + box.width / 2, y: box.y + box.height / 2 }
      await page.mouse.move(to.x, to.y, { steps: 12 })
      pointer = to
    }
    const walk: Walk = {
      page,
      room,
      sandbox: info,
      async chapter(title) {
        chapters.push({ at: seconds(), title })
        await page.evaluate((t) => (window as unknown as { __kvTutCaption?: (t: string) => void }).__kvTutCaption?.(t), title).catch(() => undefined)
      },
      async thumbnail() {
        picture = await page.screenshot({ type: 'jpeg', quality: 82 })
      },
      async click(target, options) {
        await glide(target)
        await page.waitForTimeout(150)
        if (options?.dblclick) await target.dblclick()
        else await target.click()
        await page.waitForTimeout(250)
      },
      async type(target, text) {
        await walk.click(target)
        await target.fill('')
        await target.pressSequentially(text, { delay: 45 })
      },
      hold: (ms = 1200) => page.waitForTimeout(ms),
    }
    await page.mouse.move(pointer.x, pointer.y)
    await body(walk)
    await walk.hold(1500)
    picture ??= await page.screenshot({ type: 'jpeg', quality: 82 })
    const duration = Math.max(1, Math.round((Date.now() - started) / 1000))
    await context.close()
    const recorded = await page.video()?.path()
    if (!recorded) throw new Error('no video was recorded')

    mkdirSync(LESSONS, { recursive: true })
    const tag = shortHash(recorded)
    const video = `${row.slug}-${tag}.webm`
    const thumbnail = `${row.slug}-${tag}.jpg`
    copyFileSync(recorded, resolve(LESSONS, video))
    writeFileSync(resolve(LESSONS, thumbnail), picture)
    rmSync(videoDir, { recursive: true, force: true })
    const lesson = { ...row, video, thumbnail, durationSeconds: duration, chapters }
    writeFileSync(resolve(LESSONS, `${row.slug}.json`), `${JSON.stringify(lesson, null, 2)}\n`)
  })
}
