import { describe, expect, it } from 'vitest'
import { landingOf } from './landing'
import { passwordProblem } from './passwordReset'

describe('landingOf', () => {
  it.each([
    ['', 'none'],
    ['#section-2', 'none'],
    ['#access_token=a&refresh_token=r&type=signup', 'trading-room'],
    ['#access_token=a&refresh_token=r&type=magiclink', 'trading-room'],
    ['#error=access_denied&error_description=The+user+denied', 'trading-room'],
    ['#access_token=a&refresh_token=r&type=recovery', 'recovery'],
    ['#type=recovery', 'none'],
  ])('%j → %s', (hash, landing) => expect(landingOf(hash)).toBe(landing))
})

describe('passwordProblem', () => {
  it.each([
    ['short', 'short', 'Use at least 8 characters.'],
    ['long-enough', 'long-enouhg', 'The two passwords do not match.'],
    ['long-enough', 'long-enough', null],
  ])('%j / %j → %j', (a, b, problem) => expect(passwordProblem(a, b)).toBe(problem))
})
