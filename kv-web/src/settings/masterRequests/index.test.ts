import { describe, expect, it, vi } from 'vitest'
import { useMasterRequests, type MasterRequestsSource } from './index'

const source = (error: { code?: string; message?: string } | null | 'throw'): MasterRequestsSource => ({
  insert: vi.fn(async () => {
    if (error === 'throw') throw new Error('network down')
    return { error }
  }),
})

describe('master account requests', () => {
  vi.spyOn(console, 'error').mockImplementation(() => {})

  it.each([
    ['stored', null, { status: 'received' }],
    ['one already open (unique violation)', { code: '23505', message: 'duplicate' }, { status: 'alreadyOpen' }],
    ['refused', { code: '42501', message: 'permission denied' }, { status: 'failed', message: 'permission denied' }],
    ['a network failure', 'throw' as const, { status: 'failed', message: 'network down' }],
  ])('%s', async (_case, error, expected) => {
    const src = source(error)
    const r = useMasterRequests({ source: src, masterId: () => 'M1' })
    expect(await r.send('delete')).toEqual({ kind: 'delete', ...expected })
    expect(src.insert).toHaveBeenCalledWith({ master_account_id: 'M1', kind: 'delete' })
    expect(r.busy.value).toBeNull()
  })

  it('sends nothing without a master account, and one request at a time', async () => {
    const src = source(null)
    expect(await useMasterRequests({ source: src, masterId: () => null }).send('deactivate')).toMatchObject({ status: 'failed' })
    expect(src.insert).not.toHaveBeenCalled()
    const r = useMasterRequests({ source: src, masterId: () => 'M1' })
    const first = r.send('deactivate')
    expect(await r.send('delete')).toBeNull()
    await first
    expect(src.insert).toHaveBeenCalledTimes(1)
  })
})
