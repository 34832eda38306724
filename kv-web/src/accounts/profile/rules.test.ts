import { describe, expect, it } from 'vitest'
import { countryCodeFor, isProfileComplete, kycPath, profileUpdate, sanitizeUsername, saveErrorKind, usernameState } from './rules'

describe('username', () => {
  it.each([
    ['Trader.One!', 'traderone'],
    ['ÀBC def', 'bcdef'],
    ['a'.repeat(25), 'a'.repeat(20)],
  ])('sanitises %j to %j', (typed, clean) => expect(sanitizeUsername(typed)).toBe(clean))

  it.each([
    ['traderone', null, 'check'],
    ['ab', null, 'invalid'],
    ['1abc', null, 'invalid'],
    ['', null, 'idle'],
    ['saved_name', 'saved_name', 'idle'],
    ['abc', null, 'check'],
    ['a' + 'b'.repeat(19), null, 'check'],
  ])('%j (saved %j) → %s', (text, saved, state) => expect(usernameState(text, saved)).toBe(state))
})

describe('profile', () => {
  it.each([
    [{ first_name: 'Ana', last_name: '', username: 'ana_1' }, false],
    [{ first_name: 'Ana', last_name: 'Ruiz', username: '1ana' }, false],
    [{ first_name: ' Ana ', last_name: 'Ruiz', username: 'ana_1' }, true],
  ])('complete: %j → %s', (p, complete) => expect(isProfileComplete(p)).toBe(complete))

  it('saves the other fields and keeps the stored username when the typed one breaks the rule', () => {
    const update = profileUpdate({ first_name: 'Ana', last_name: 'Ruiz', username: '1bad', date_of_birth: '', phone: ' 555 ', address: '', country_code: 'mx' })
    expect(update).toEqual({ first_name: 'Ana', last_name: 'Ruiz', date_of_birth: null, phone: '555', address: null, display_name: 'Ana Ruiz' })
  })

  it.each([
    [{ code: '23505', message: '' }, 'taken'],
    [{ message: 'duplicate key value violates unique constraint' }, 'taken'],
    [{ code: '23514' }, 'rule'],
    [{ message: 'violates check constraint "username_format"' }, 'rule'],
    [{ message: 'network down' }, null],
  ])('save error %j → %s', (error, kind) => expect(saveErrorKind(error)).toBe(kind))

  it('matches a stored country by code or by its name without accents', () => {
    const list = [{ code: 'mx', name: 'México' }, { code: 'pe', name: 'Perú' }]
    expect(countryCodeFor('MX', list)).toBe('mx')
    expect(countryCodeFor('peru', list)).toBe('pe')
    expect(countryCodeFor('Narnia', list)).toBe('')
  })

  it('names document paths under the master account', () => {
    expect(kycPath('M1', 'id_front', 'scan.front.PDF', 1700)).toBe('kyc/M1/id_front_1700.PDF')
  })
})
