// Which optional modules the user is offered. Everything is visible until the
// backend says otherwise; module buttons appear only once the answer is in,
// so a hidden module's button never flashes.
import { computed, inject, readonly, shallowRef, type ComputedRef, type DeepReadonly, type InjectionKey, type ShallowRef } from 'vue'

export const MODULE_KEYS = ['leaders', 'social', 'tournaments', 'tutorials', 'support', 'agent-ia'] as const
export type ModuleKey = (typeof MODULE_KEYS)[number]
export type ModuleVisibility = Readonly<Record<ModuleKey, boolean>>

export function isModuleKey(v: unknown): v is ModuleKey {
  return typeof v === 'string' && (MODULE_KEYS as readonly string[]).includes(v)
}

export const ALL_VISIBLE: ModuleVisibility = Object.freeze({
  leaders: true,
  social: true,
  tournaments: true,
  tutorials: true,
  support: true,
  'agent-ia': true,
})

/** Rows of my_dozezevud_modules: a known key with a boolean sets that module; anything else is ignored. */
export function visibilityFromRows(rows: unknown): ModuleVisibility {
  const out: Record<ModuleKey, boolean> = { ...ALL_VISIBLE }
  if (!Array.isArray(rows)) return out
  for (const row of rows) {
    if (typeof row !== 'object' || row === null) continue
    const { module_key: key, is_visible: shown } = row as Record<string, unknown>
    if (isModuleKey(key) && typeof shown === 'boolean') out[key] = shown
  }
  return Object.freeze(out)
}

export interface ModulesSource {
  /** Reads module_key and is_visible of the signed-in user's rows. */
  readModules(): PromiseLike<{ data: unknown; error: unknown }>
}

export interface UseModulesInputs {
  source: ModulesSource
  /** Whether a user is signed in; without one the modules resolve at once. */
  signedIn: () => boolean
}

export interface Modules {
  readonly visibility: DeepReadonly<ShallowRef<ModuleVisibility>>
  readonly resolved: ComputedRef<boolean>
  load(): Promise<void>
  /** True for a key outside the six; otherwise unless the module is explicitly off. */
  isModuleVisible(key: string): boolean
  /** Visible and resolved: module buttons appear only after the load. */
  showModuleButton(key: string): boolean
}

export const ModulesKey: InjectionKey<Modules> = Symbol('modules')

export function useModules(inputs: UseModulesInputs): Modules {
  const visibility = shallowRef<ModuleVisibility>(ALL_VISIBLE)
  const resolved = shallowRef(false)

  async function load(): Promise<void> {
    try {
      if (!inputs.signedIn()) return
      const { data, error } = await inputs.source.readModules()
      if (error) {
        console.error('Error loading modules', error)
        return
      }
      visibility.value = visibilityFromRows(data)
    } catch (e) {
      // A read error leaves every module visible.
      console.error('Error loading modules', e)
    } finally {
      resolved.value = true
    }
  }

  function isModuleVisible(key: string): boolean {
    return isModuleKey(key) ? visibility.value[key] : true
  }

  return {
    visibility: readonly(visibility),
    resolved: computed(() => resolved.value),
    load,
    isModuleVisible,
    showModuleButton: (key) => isModuleVisible(key) && resolved.value,
  }
}

export function injectModules(): Modules {
  const modules = inject(ModulesKey)
  if (!modules) throw new Error('modules not provided')
  return modules
}
