import { expect } from '@playwright/test'
import { walkthrough } from '../lesson'
import { buyAtMarket, chooseOpenSymbol, openBottom, openLeft, openRoom, setVolume } from './steps'

walkthrough(
  {
    id: 6,
    slug: 'trading-basics-01-first-trade',
    title: 'Placing your first trade',
    description: 'A market order step by step: choosing the instrument and the volume, confirming, and the new position.',
    module: 'Trading Basics',
    lesson: 1,
    level: 'Amateur',
    sortOrder: 60,
    signIn: 'fresh',
  },
  async (walk) => {
    const { page } = walk
    await openRoom(walk)
    await walk.chapter('Open the order ticket')
    await openLeft(walk, 'tradingForm')
    await openBottom(walk, 'positions')
    await walk.chapter('Choose the instrument')
    await chooseOpenSymbol(walk)
    await walk.hold()
    await walk.chapter('Set the volume')
    await setVolume(walk, '0.1')
    await walk.hold()
    await walk.chapter('Buy and confirm')
    await buyAtMarket(walk)
    await walk.chapter('Your open position')
    await expect(page.getByTestId('position-profit')).toHaveText(/\d/)
    await walk.thumbnail()
    await walk.hold(2500)
  },
)
