import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { effectScope } from 'vue'
import { useProfile, useUsernameCheck, weekStart, type KycDocument, type ProfileSource } from '.'

beforeEach(() => vi.useFakeTimers())
afterEach(() => vi.useRealTimers())

const answer = <T>(data: T, error: unknown = null) => Promise.resolve({ data, error }) as never

describe('live username check', () => {
  it('sanitises, waits 400 ms, and keeps only the answer for the text still in the field', async () => {
    const available = vi.fn(async (name: string) => name === 'traderone')
    const check = effectScope().run(() => useUsernameCheck(available, () => null))!
    expect(check.input('Trader.One!')).toBe('traderone')
    expect(check.state.value).toBe('checking')
    await vi.advanceTimersByTimeAsync(399)
    expect(available).not.toHaveBeenCalled()
    await vi.advanceTimersByTimeAsync(1)
    expect(check.state.value).toBe('available')
    check.input('taken_name')
    await vi.advanceTimersByTimeAsync(400)
    expect(check.state.value).toBe('taken')
    check.input('ab')
    expect(check.state.value).toBe('invalid')
    expect(available).toHaveBeenCalledTimes(2)
  })

  it('counts a failing service as taken', async () => {
    const check = effectScope().run(() => useUsernameCheck(async () => Promise.reject(new Error('down')), () => null))!
    check.input('someone')
    await vi.advanceTimersByTimeAsync(400)
    expect(check.state.value).toBe('taken')
  })
})

function source(over: Partial<ProfileSource> = {}): ProfileSource {
  return {
    readProfile: () => answer({ first_name: 'Ana', last_name: null, username: null, country_code: 'México' }),
    updateProfile: vi.fn(() => answer(null)),
    usernameAvailable: () => answer(true),
    upload: vi.fn(() => answer({})),
    publicUrl: (_b, path) => `https://cdn/${path}`,
    signedUrl: () => answer({ signedUrl: 'https://signed' }),
    readDocuments: () => answer([]),
    insertDocument: vi.fn(() => answer(null)),
    updateDocument: vi.fn(() => answer(null)),
    readOwnRanking: () => answer(null),
    ...over,
  }
}
const make = (src: ProfileSource, avatar = vi.fn()) =>
  effectScope().run(() => useProfile({ source: src, userId: () => 'U1', masterId: () => 'M1', onAvatar: avatar, t: (k) => k }, { now: () => 1700 }))!

describe('the "Show Real Name" choice', () => {
  it('is saved only when it changes and no save is running, and a failed save keeps the saved value', async () => {
    let settle: (v: unknown) => void = () => {}
    const update = vi.fn(() => new Promise((resolve) => (settle = resolve)) as never)
    const p = make(source({ readProfile: () => answer({ show_real_name: true }), updateProfile: update }))
    await p.reloadShowRealName()
    await p.setShowRealName(true) // the saved value: nothing to save
    expect(update).not.toHaveBeenCalled()
    const first = p.setShowRealName(false)
    await p.setShowRealName(true) // made while the first save runs: not saved
    expect(update).toHaveBeenCalledTimes(1)
    expect(update).toHaveBeenCalledWith('U1', { show_real_name: false })
    settle({ data: null, error: null })
    await first
    expect(p.showRealName.value).toBe(false)

    const failing = make(source({ readProfile: () => answer({ show_real_name: false }), updateProfile: () => answer(null, { message: 'denied' }) }))
    const log = vi.spyOn(console, 'error').mockImplementation(() => {})
    await failing.reloadShowRealName()
    await failing.setShowRealName(true)
    expect(failing.showRealName.value).toBe(false)
    expect(log).toHaveBeenCalled()
    log.mockRestore()
  })
})

describe("the user's own ranking row", () => {
  it.each([
    ['a VIP ranking row', answer({ is_vip: true, country_code: 'MX' }), true, 'mx'],
    ['an ordinary ranking row', answer({ is_vip: false, country_code: null }), false, null],
    ['no ranking row', answer(null), false, null],
    ['a failed read', answer(null, { message: 'down' }), false, null],
  ])('%s: VIP badge and flag country', async (_case, row, vip, country) => {
    const onVip = vi.fn()
    const onCountry = vi.fn()
    const read = vi.fn(() => row)
    const log = vi.spyOn(console, 'error').mockImplementation(() => {})
    const p = effectScope().run(() =>
      useProfile({ source: source({ readOwnRanking: read }), userId: () => 'U1', masterId: () => 'M1', onAvatar: vi.fn(), onVip, onCountry, t: (k) => k },
        { now: () => Date.parse('2026-03-05T22:00:00Z') }))!
    await p.loadVip()
    // One row per period: this week's, which starts on Monday (UTC).
    expect(read).toHaveBeenCalledWith('U1', '2026-03-02')
    expect(onVip).toHaveBeenCalledWith(vip)
    expect(onCountry).toHaveBeenCalledWith('ranking', country)
    log.mockRestore()
  })

  it.each([
    ['2026-03-02T00:00:00Z', '2026-03-02'],
    ['2026-03-08T23:59:59Z', '2026-03-02'],
    ['2026-01-01T12:00:00Z', '2025-12-29'],
  ])('the week of %s starts on %s', (at, monday) => {
    expect(weekStart(new Date(at))).toBe(monday)
  })
})

describe('profile', () => {
  it('opens the completion dialog pre-filled, and Continue waits for both names, a country and a free username', async () => {
    const src = source()
    const p = make(src)
    expect(await p.checkCompletion((c) => (c === 'México' ? 'mx' : ''))).toBe(true)
    expect(p.completion.value).toEqual({ first_name: 'Ana', last_name: '', country_code: 'mx' })
    p.setCompletionUsername('ana_r')
    await vi.advanceTimersByTimeAsync(400)
    expect(p.canContinue.value).toBe(false)
    p.setCompletionField('last_name', 'Ruiz')
    expect(p.canContinue.value).toBe(true)
    expect(await p.completeProfile()).toBe(true)
    // The country stored at sign-up is kept, not rewritten (the database refuses a change).
    expect(src.updateProfile).toHaveBeenCalledWith('U1', { first_name: 'Ana', last_name: 'Ruiz', username: 'ana_r', display_name: 'Ana Ruiz' })
    expect(p.completionOpen.value).toBe(false)
  })

  it.each([
    ['a country stored at sign-up is locked and never sent', 'cl', true, undefined],
    ['a profile without a country asks for one and sends it', '', false, 'ar'],
  ])('%s', async (_case, stored, locked, sent) => {
    const src = source({ readProfile: () => answer({ first_name: 'Ana', last_name: 'Ruiz', username: null, country_code: stored }) })
    const p = make(src)
    await p.checkCompletion((c) => c)
    expect(p.completionCountryLocked.value).toBe(locked)
    p.setCompletionField('country_code', 'ar')
    expect(p.completion.value.country_code).toBe(locked ? 'cl' : 'ar')
    p.setCompletionUsername('ana_r')
    await vi.advanceTimersByTimeAsync(400)
    expect(await p.completeProfile()).toBe(true)
    const update = (src.updateProfile as ReturnType<typeof vi.fn>).mock.calls[0]![1] as Record<string, unknown>
    expect(update.country_code).toBe(sent)
  })

  it('shows a name taken at save time (23505) and marks the username taken', async () => {
    const p = make(source({ updateProfile: () => answer(null, { code: '23505', message: 'duplicate key' }) }))
    await p.checkCompletion(() => 'mx')
    p.setCompletionField('last_name', 'Ruiz')
    p.setCompletionUsername('ana_r')
    await vi.advanceTimersByTimeAsync(400)
    expect(await p.completeProfile()).toBe(false)
    expect(p.completionError.value).toBe('tr.account.usernameTaken')
    expect(p.completionUsernameState.value).toBe('taken')
  })

  it('uploads the avatar to the user folder and hands the public URL to the header', async () => {
    const avatar = vi.fn()
    const src = source()
    const p = make(src, avatar)
    await p.uploadAvatar(new File(['x'], 'me.png', { type: 'image/png' }))
    expect(src.upload).toHaveBeenCalledWith('avatars', 'U1/avatar_1700.png', expect.any(File))
    expect(src.updateProfile).toHaveBeenCalledWith('U1', { avatar_url: 'https://cdn/U1/avatar_1700.png' })
    expect(avatar).toHaveBeenLastCalledWith('https://cdn/U1/avatar_1700.png')
  })

  it('inserts a first document and sets a replaced one back to pending', async () => {
    const docs: KycDocument[] = []
    const src = source({ readDocuments: () => answer([...docs]) })
    const p = make(src)
    await p.uploadDocument('id_front', new File(['x'], 'front.jpg'))
    expect(src.insertDocument).toHaveBeenCalledWith({ master_account_id: 'M1', document_type: 'id_front', file_url: 'kyc/M1/id_front_1700.jpg' })
    docs.push({ id: 'D1', master_account_id: 'M1', document_type: 'id_front', file_url: 'old', status: 'rejected', created_at: null, updated_at: null })
    await p.loadDocuments()
    await p.uploadDocument('id_front', new File(['x'], 'front2.jpg'))
    expect(src.updateDocument).toHaveBeenCalledWith('D1', { file_url: 'kyc/M1/id_front_1700.jpg', status: 'pending', updated_at: new Date(1700).toISOString() })
  })
})
