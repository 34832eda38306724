import { describe, expect, it, vi } from 'vitest'
import { ALL_VISIBLE, useModules, visibilityFromRows } from './index'

describe('module visibility', () => {
  it.each<[unknown, Partial<typeof ALL_VISIBLE>]>([
    [[{ module_key: 'tournaments', is_visible: false }], { tournaments: false, leaders: true }],
    [[{ module_key: 'casino', is_visible: false }], ALL_VISIBLE],
    [[{ module_key: 'support', is_visible: 'false' }], { support: true }],
    [[{ module_key: 'agent-ia', is_visible: false }, { module_key: 'agent-ia', is_visible: true }], { 'agent-ia': true }],
    [null, ALL_VISIBLE],
  ])('rows %j → %j', (rows, expected) => {
    expect(visibilityFromRows(rows)).toMatchObject(expected)
  })

  it('shows module buttons only once resolved, and keeps everything visible after a read error', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined)
    const modules = useModules({ source: { readModules: async () => ({ data: null, error: { message: 'down' } }) }, signedIn: () => true })
    expect(modules.isModuleVisible('support')).toBe(true)
    expect(modules.showModuleButton('support')).toBe(false)
    await modules.load()
    expect(modules.showModuleButton('support')).toBe(true)
    expect(modules.isModuleVisible('anything-else')).toBe(true)
  })

  it('hides a module switched off for the user, and resolves at once without a user', async () => {
    const readModules = vi.fn(async () => ({ data: [{ module_key: 'support', is_visible: false }], error: null }))
    const modules = useModules({ source: { readModules }, signedIn: () => true })
    await modules.load()
    expect(modules.showModuleButton('support')).toBe(false)

    const anonymous = useModules({ source: { readModules }, signedIn: () => false })
    await anonymous.load()
    expect(anonymous.resolved.value).toBe(true)
    expect(readModules).toHaveBeenCalledOnce()
  })
})
