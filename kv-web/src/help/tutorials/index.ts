// The tutorials panel's lessons: the broker's active tutorials, loaded the
// first time the panel opens, grouped into course modules, and the lesson
// playing in the player.
import { computed, readonly, shallowRef } from 'vue'

/** A row of `tutorials` as the terminal reads it. */
export interface TutorialRow {
  id: number | string
  title: string
  description: string | null
  module: string | null
  lesson: number | null
  level: string | null
  video_url: string
  thumbnail_url: string | null
  duration_seconds: number | null
  sort_order: number
  chapters?: unknown
}

export interface Chapter {
  /** Seconds from the start of the video. */
  at: number
  title: string
}

export interface Tutorial extends TutorialRow {
  chapters: readonly Chapter[]
}

export interface ModuleGroup {
  /** The stored module name; '' for lessons without one. */
  module: string
  tutorials: readonly Tutorial[]
}

export const TUTORIAL_COLUMNS =
  'id, title, description, module, lesson, level, video_url, thumbnail_url, duration_seconds, sort_order, chapters'

export type LoadResult = { data: TutorialRow[] | null; error: { message?: string | null } | null }

export interface TutorialsOptions {
  /** Reads the active rows ordered by sort_order. */
  load: () => PromiseLike<LoadResult>
  log?: (label: string, message: string) => void
}

/** The chapters of a row: well-formed entries only, in time order. */
export function chaptersOf(value: unknown): Chapter[] {
  if (!Array.isArray(value)) return []
  return value
    .filter((c): c is Chapter => {
      const entry = c as Partial<Chapter> | null
      return typeof entry?.at === 'number' && Number.isFinite(entry.at) && entry.at >= 0 && typeof entry.title === 'string' && entry.title.trim() !== ''
    })
    .map((c) => ({ at: c.at, title: c.title }))
    .sort((a, b) => a.at - b.at)
}

/** The chapter playing at `seconds`, or -1 before the first. */
export function chapterAt(chapters: readonly Chapter[], seconds: number): number {
  let index = -1
  chapters.forEach((c, i) => {
    if (c.at <= seconds) index = i
  })
  return index
}

/** Lessons by module, modules in the order of their first lesson, lessons by sort order. */
export function groupByModule(tutorials: readonly Tutorial[]): ModuleGroup[] {
  const groups = new Map<string, Tutorial[]>()
  const sorted = [...tutorials].sort((a, b) => a.sort_order - b.sort_order)
  for (const t of sorted) {
    const key = t.module?.trim() ?? ''
    groups.set(key, [...(groups.get(key) ?? []), t])
  }
  return [...groups].map(([module, list]) => ({ module, tutorials: list }))
}

/** The levels present, in the order of the courses' ladder, unknown ones after. */
export function levelsOf(tutorials: readonly Tutorial[]): string[] {
  const ladder = ['Amateur', 'Beginner', 'Intermediate', 'Advanced', 'Pro']
  const present = [...new Set(tutorials.map((t) => t.level?.trim() ?? '').filter((l) => l !== ''))]
  const rank = (l: string) => (ladder.includes(l) ? ladder.indexOf(l) : ladder.length)
  return present.sort((a, b) => rank(a) - rank(b))
}

export function useTutorials(options: TutorialsOptions) {
  const log = options.log ?? ((label, message) => console.error(label, message))
  const tutorials = shallowRef<readonly Tutorial[]>([])
  const loading = shallowRef(false)
  const loaded = shallowRef(false)
  const selected = shallowRef<Tutorial | null>(null)
  const level = shallowRef<string | null>(null)

  /** The first opening loads the list; later ones show it. A failed load is tried again next time. */
  async function ensureLoaded(): Promise<void> {
    if (loaded.value || loading.value) return
    loading.value = true
    try {
      const { data, error } = await options.load()
      if (error || !data) {
        log('loadTutorials', error?.message ?? 'no data')
        return
      }
      tutorials.value = data.map((row) => ({ ...row, chapters: chaptersOf(row.chapters) }))
      loaded.value = true
    } catch (e) {
      log('loadTutorials', e instanceof Error ? e.message : String(e))
    } finally {
      loading.value = false
    }
  }

  const shown = computed(() => (level.value === null ? tutorials.value : tutorials.value.filter((t) => t.level === level.value)))

  return {
    tutorials: readonly(tutorials),
    loading: readonly(loading),
    loaded: readonly(loaded),
    selected: readonly(selected),
    playerOpen: computed(() => selected.value !== null),
    levels: computed(() => levelsOf(tutorials.value)),
    /** The level the cards are narrowed to; null shows every level. */
    level: readonly(level),
    groups: computed(() => groupByModule(shown.value)),
    ensureLoaded,
    setLevel(value: string | null) {
      level.value = value
    },
    open(tutorial: Tutorial) {
      selected.value = tutorial
    },
    close() {
      selected.value = null
    },
  }
}

export type Tutorials = ReturnType<typeof useTutorials>
