import { describe, expect, it, vi } from 'vitest'
import { chapterAt, chaptersOf, useTutorials, type LoadResult, type TutorialRow } from './index'
import { levelText, moduleText, titleText } from './labels'
import { embedAddress, isVideoServiceLink } from './video'

const row = (over: Partial<TutorialRow>): TutorialRow => ({
  id: 1,
  title: 'Lesson',
  description: null,
  module: null,
  lesson: null,
  level: null,
  video_url: 'http://127.0.0.1:1/storage/v1/object/public/tutorials/a.webm',
  thumbnail_url: null,
  duration_seconds: 10,
  sort_order: 0,
  ...over,
})

function deferred() {
  let resolve!: (r: LoadResult) => void
  const promise = new Promise<LoadResult>((r) => (resolve = r))
  return { promise, resolve }
}

describe('where a video plays', () => {
  it.each([
    ['https://youtu.be/dQw4w9WgXcQ', true, 'https://www.youtube.com/embed/dQw4w9WgXcQ?autoplay=1&rel=0'],
    ['https://www.YouTube.com/watch?v=abc_DEF-12&t=30', true, 'https://www.youtube.com/embed/abc_DEF-12?autoplay=1&rel=0'],
    // An id shorter than six characters is no YouTube id: the link is framed as it is.
    ['https://www.youtube.com/watch?v=abc', true, 'https://www.youtube.com/watch?v=abc'],
    ['https://player.vimeo.com/video/76979871', true, 'https://player.vimeo.com/video/76979871'],
    ['https://player.example.org/v/9', true, 'https://player.example.org/v/9'],
    ['http://127.0.0.1:5/storage/v1/object/public/tutorials/a.webm', false, null],
    // The service's name in a path or query of another host does not make it a service link.
    ['https://cdn.example.com/youtube.com/a.webm', false, null],
  ])('%s', (address, service, embed) => {
    expect(isVideoServiceLink(address)).toBe(service)
    if (embed) expect(embedAddress(address)).toBe(embed)
  })
})

describe('stored texts', () => {
  const t = (key: string) => `<${key}>`
  it('maps the known titles, modules and levels and shows any other as stored', () => {
    expect(titleText('Placing your first trade', t)).toBe('<tr.tut.titleFirstTrade>')
    expect(titleText('Stop loss and take profit', t)).toBe('Stop loss and take profit')
    expect(titleText('constructor', t)).toBe('constructor')
    expect(moduleText('Copy Trading', t)).toBe('<tr.tut.modCopyTrading>')
    expect(levelText('Pro', t)).toBe('<tr.tut.lvlPro>')
    expect(levelText(null, t)).toBe('—')
    expect(levelText('  ', t)).toBe('—')
  })
})

describe('chapters', () => {
  it('keeps well-formed chapters in time order and finds the one playing', () => {
    const chapters = chaptersOf([
      { at: 12, title: 'Charts' },
      { at: 0.5, title: 'Log in' },
      { at: -1, title: 'before the start' },
      { at: 3, title: '' },
      { at: '4', title: 'text time' },
      null,
    ])
    expect(chapters).toEqual([{ at: 0.5, title: 'Log in' }, { at: 12, title: 'Charts' }])
    expect(chaptersOf('not a list')).toEqual([])
    expect([0, 0.5, 11.9, 12, 99].map((s) => chapterAt(chapters, s))).toEqual([-1, 0, 0, 1, 1])
  })
})

describe('useTutorials', () => {
  it('loads once: a second opening while loading or after success sends no request', async () => {
    const pending = deferred()
    const load = vi.fn(() => pending.promise)
    const tut = useTutorials({ load })
    const first = tut.ensureLoaded()
    void tut.ensureLoaded()
    expect(tut.loading.value).toBe(true)
    pending.resolve({ data: [row({ id: 1, chapters: [{ at: 1, title: 'Log in' }] })], error: null })
    await first
    await tut.ensureLoaded()
    expect(load).toHaveBeenCalledTimes(1)
    expect(tut.loaded.value).toBe(true)
    expect(tut.tutorials.value[0]?.chapters).toEqual([{ at: 1, title: 'Log in' }])
  })

  it('a failed load is logged, leaves the list empty and is tried again on the next opening', async () => {
    const log = vi.fn()
    const load = vi
      .fn<() => Promise<LoadResult>>()
      .mockResolvedValueOnce({ data: null, error: { message: 'permission denied' } })
      .mockRejectedValueOnce(new Error('network down'))
      .mockResolvedValueOnce({ data: [row({})], error: null })
    const tut = useTutorials({ load, log })
    await tut.ensureLoaded()
    expect(log).toHaveBeenLastCalledWith('loadTutorials', 'permission denied')
    expect([tut.loaded.value, tut.loading.value, tut.tutorials.value.length]).toEqual([false, false, 0])
    await tut.ensureLoaded()
    expect(log).toHaveBeenLastCalledWith('loadTutorials', 'network down')
    await tut.ensureLoaded()
    expect(tut.tutorials.value).toHaveLength(1)
    expect(load).toHaveBeenCalledTimes(3)
  })

  it('groups cards by module in sort order, narrows them by level, and opens and closes the player', async () => {
    const rows = [
      row({ id: 6, title: 'First trade', module: 'Trading Basics', level: 'Amateur', sort_order: 60 }),
      row({ id: 1, title: 'Tour', module: 'Getting Started', level: 'Amateur', sort_order: 10 }),
      row({ id: 9, title: 'Loose', module: null, level: 'Expert', sort_order: 5 }),
      row({ id: 4, title: 'Grid', module: 'Getting Started', level: 'Advanced', sort_order: 40 }),
      row({ id: 7, title: 'Stops', module: 'Trading Basics', level: 'Beginner', sort_order: 70 }),
    ]
    const tut = useTutorials({ load: async () => ({ data: rows, error: null }) })
    await tut.ensureLoaded()
    const shape = () => tut.groups.value.map((g) => [g.module, g.tutorials.map((t) => t.id)])
    expect(shape()).toEqual([
      ['', [9]],
      ['Getting Started', [1, 4]],
      ['Trading Basics', [6, 7]],
    ])
    expect(tut.levels.value).toEqual(['Amateur', 'Beginner', 'Advanced', 'Expert'])
    tut.setLevel('Amateur')
    expect(shape()).toEqual([
      ['Getting Started', [1]],
      ['Trading Basics', [6]],
    ])
    tut.setLevel(null)

    tut.open(tut.tutorials.value[0]!)
    expect([tut.playerOpen.value, tut.selected.value?.id]).toEqual([true, 6])
    tut.close()
    expect([tut.playerOpen.value, tut.selected.value]).toEqual([false, null])
  })
})
