import { describe, expect, it } from 'vitest'
import { ownIdentity, type OwnNames, type ProfileCountries } from './key'

const user = (metadata: Record<string, unknown> = {}) => ({ id: '0a1b2c3d-0000-4000-8000-00000abc1234', email: 'ann@x.test', metadata })
const names = (first = '', last = '', username = ''): OwnNames => ({ first_name: first, last_name: last, username })
const none: ProfileCountries = { profile: null, ranking: null }

describe("the user's own identity in rankings and leaderboards", () => {
  it.each([
    ['the profile names and username', user({ full_name: 'Signup Name' }), names(' Ann ', 'Lee', 'annlee'), none, { name: 'Ann Lee', handle: '@annlee', country: null }],
    ['the sign-up name before the profile is read', user({ full_name: 'Signup Name', country_code: 'ES' }), null, none, { name: 'Signup Name', handle: '@userbc1234', country: 'es' }],
    ['"User" with no name anywhere', user(), names(), none, { name: 'User', handle: '@userbc1234', country: null }],
    ["the ranking row's country when the profile has none", user({ country_code: 'fr' }), names('Ann'), { profile: null, ranking: 'mx' }, { name: 'Ann', handle: '@userbc1234', country: 'mx' }],
    ["the profile's country first", user(), names('Ann'), { profile: 'de', ranking: 'mx' }, { name: 'Ann', handle: '@userbc1234', country: 'de' }],
  ])('%s', (_case, u, n, countries, expected) => {
    expect(ownIdentity(u, n, countries)).toEqual(expected)
  })
})
