import { describe, expect, it } from 'vitest'
import { initialOf, maskEmail } from './identity'

describe('maskEmail', () => {
  it.each([
    ['ab@example.com', 'a••@example.com'],
    ['a@x.io', 'a••@x.io'],
    ['abc@x.io', 'a••@x.io'],
    ['abcdefg@korvane.com', 'ab••••g@korvane.com'],
    ['ana.maria@a@b.com', 'an••••a@b.com'],
    ['@nolocal.com', '@nolocal.com'],
    ['plain-text', 'plain-text'],
  ])('%s → %s', (email, masked) => {
    expect(maskEmail(email)).toBe(masked)
  })
})

describe('initialOf', () => {
  it.each([
    ['ana@x.io', 'A'],
    ['  émile', 'É'],
    ['', '?'],
  ])('%j → %s', (name, initial) => expect(initialOf(name)).toBe(initial))
})
