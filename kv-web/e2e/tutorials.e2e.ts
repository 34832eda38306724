// The tutorials panel against a local broker that published the recorded
// lessons (build/tutorials, made by ./kv build): the cards, the player with
// a real video that plays and its chapters, and how both look.
import { existsSync, mkdirSync, readFileSync } from 'node:fs'
import { resolve } from 'node:path'
import type { Page } from '@playwright/test'
import { expect, logInDemo, test, text } from './fixtures'
import { REPO_ROOT } from './support/sandbox'

const ARTIFACTS = resolve(REPO_ROOT, 'test-artifacts')
const MANIFEST = resolve(process.env.KV_BUILD_DIR ?? resolve(REPO_ROOT, 'build'), 'tutorials/manifest.json')

interface Lesson {
  title: string
  module: string
  chapters: { at: number; title: string }[]
}

function recordedLessons(): Lesson[] {
  if (!existsSync(MANIFEST)) throw new Error(`${MANIFEST} is missing: ./kv build records the lessons`)
  const lessons = (JSON.parse(readFileSync(MANIFEST, 'utf8')) as { lessons: Lesson[] }).lessons
  if (!lessons.length) throw new Error(`${MANIFEST} holds no lesson: the recording failed`)
  return lessons
}

const panel = (page: Page) => page.getByTestId('tutorials-panel')
const player = (page: Page) => page.getByTestId('tutorial-player')
const video = (page: Page) => page.getByTestId('tutorial-video')
const currentTime = (page: Page) => video(page).evaluate((v: HTMLVideoElement) => v.currentTime)

async function openPanel(page: Page): Promise<void> {
  await page.locator('nav .kv-rail-btn[data-panel="tutorials"]').click()
  await expect(panel(page)).toBeVisible()
}

async function shot(page: Page, name: string): Promise<void> {
  mkdirSync(ARTIFACTS, { recursive: true })
  await page.screenshot({ path: resolve(ARTIFACTS, name) })
}

test('the recorded lessons are cards by module; one plays with its chapters and the list loads once', async ({ page, kv }) => {
  test.setTimeout(120_000)
  const lessons = recordedLessons()
  const reads: string[] = []
  page.on('request', (r) => {
    if (r.url().includes('/rest/v1/tutorials')) reads.push(r.url())
  })
  await page.setViewportSize({ width: 1440, height: 900 })
  await logInDemo(page, kv)
  await openPanel(page)

  // Only lessons with a real video are listed, each under its module, with its picture.
  const cards = page.getByTestId('tutorial-card')
  await expect(cards).toHaveCount(lessons.length)
  for (const lesson of lessons) {
    const card = cards.filter({ hasText: lesson.title === 'Placing your first trade' ? text('en', 'tr.tut.titleFirstTrade') : lesson.title })
    await expect(card).toHaveCount(1)
    await expect(panel(page).locator(`[data-module="${lesson.module}"]`)).toContainText(lesson.title)
  }
  await expect
    .poll(() => cards.locator('img').evaluateAll((imgs: HTMLImageElement[]) => imgs.every((i) => i.complete && i.naturalWidth > 0)))
    .toBe(true)
  await shot(page, 'tutorials-panel.png')

  // A level narrows the cards; "all levels" brings them back.
  await panel(page).locator('.tut-chip[data-level="Amateur"]').click()
  await expect(cards).toHaveCount(lessons.filter((l) => (l as Lesson & { level: string }).level === 'Amateur').length)
  await panel(page).locator('.tut-chip').first().click()
  await expect(cards).toHaveCount(lessons.length)

  // The longest lesson: a real video that plays, with its chapters beside it.
  const lesson = [...lessons].sort((a, b) => b.chapters.length - a.chapters.length)[0]!
  await cards.filter({ hasText: lesson.title }).press('Enter')
  await expect(player(page)).toBeVisible()
  await expect(page.getByTestId('tutorial-chapter')).toHaveText(lesson.chapters.map((c) => new RegExp(c.title)))
  await expect.poll(() => currentTime(page), { timeout: 20_000 }).toBeGreaterThan(1.5)
  expect(await video(page).evaluate((v: HTMLVideoElement) => [v.videoWidth, v.videoHeight, v.error])).toEqual([1280, 720, null])

  // A chapter jumps there and is marked as the one playing.
  const last = lesson.chapters.length - 1
  await page.getByTestId('tutorial-chapter').nth(last).click()
  await expect.poll(() => currentTime(page)).toBeGreaterThanOrEqual(lesson.chapters[last]!.at)
  await expect(page.getByTestId('tutorial-chapter').nth(last)).toHaveAttribute('aria-current', 'step')
  for (const theme of ['dark', 'light'] as const) {
    await page.evaluate((t) => document.documentElement.classList.toggle('dark', t === 'dark'), theme)
    await shot(page, `tutorials-player-${theme}.png`)
  }

  // Escape closes the player and stops the video; a click beside it closes it too.
  await page.keyboard.press('Escape')
  await expect(player(page)).toHaveCount(0)
  await cards.first().click()
  await expect(player(page)).toBeVisible()
  await page.mouse.click(8, 8)
  await expect(player(page)).toHaveCount(0)

  // Closing and opening the panel shows the list again without asking twice.
  await page.locator('nav .kv-rail-btn[data-panel="tutorials"]').click()
  await expect(panel(page)).toHaveCount(0)
  await openPanel(page)
  await expect(cards).toHaveCount(lessons.length)
  expect(reads).toHaveLength(1)

  await page.setViewportSize({ width: 1024, height: 640 })
  await cards.first().click()
  await expect(player(page)).toBeVisible()
  await shot(page, 'tutorials-player-1024.png')
})
