import { describe, expect, it } from 'vitest'
import { forSubAccount, type CopyCard, type SocialLists, type UserRow } from './index'

const row = (id: string): UserRow => ({ user_id: id, display_name: id, avatar_url: null, country_code: null, rank_position: null, is_following: false })
const card = (user: string, provider: string, follower: string) =>
  ({ user_id: user, provider_sub_account_id: provider, follower_sub_account_id: follower }) as unknown as CopyCard

// The user's sub-accounts S1 and S2: S1 copies Ann and Bob, S2 copies Bob; Cid copies S1's strategy, Dan copies S2's.
const all: SocialLists = {
  copying: [row('ann'), row('bob')],
  copiers: [row('cid'), row('dan')],
  followers: [row('eve')],
  following: [row('ann'), row('fay')],
  copying_cards: [card('ann', 'PA', 'S1'), card('bob', 'PB', 'S1'), card('bob', 'PB', 'S2')],
  copier_cards: [card('cid', 'S1', 'C1'), card('dan', 'S2', 'D1')],
}
const counts = { copying: 2, copiers: 2, followers: 1, following: 2 }

describe('the social overview of the active sub-account', () => {
  it.each([
    ['S1', ['ann', 'bob'], 2, ['cid'], { copying: 2, copiers: 1, followers: 1, following: 2 }],
    ['S2', ['bob'], 1, ['dan'], { copying: 1, copiers: 1, followers: 1, following: 2 }],
    ['S3 (copies nobody, publishes nothing)', [], 0, [], { copying: 0, copiers: 0, followers: 1, following: 2 }],
  ])('%s: its Copying list, its copiers and their counts; followers stay the user\'s', (sub, copying, cards, copiers, expected) => {
    const shown = forSubAccount(all, counts, sub.slice(0, 2))
    expect(shown.lists.copying.map((r) => r.user_id)).toEqual(copying)
    expect(shown.lists.copying_cards).toHaveLength(cards)
    expect(shown.lists.copiers.map((r) => r.user_id)).toEqual(copiers)
    expect(shown.lists.followers).toBe(all.followers)
    expect(shown.counts).toEqual(expected)
  })

  it('leaves the overview whole without an active sub-account', () => {
    expect(forSubAccount(all, counts, null)).toEqual({ lists: all, counts })
  })
})
