import { expect } from '@playwright/test'
import { walkthrough } from '../lesson'
import { buyAtMarket, chooseOpenSymbol, openBottom, openLeft, openRoom, priceAway, setVolume } from './steps'

walkthrough(
  {
    id: 7,
    slug: 'trading-basics-02-stop-loss',
    title: 'Stop loss and take profit',
    description: 'Protecting a position: setting a stop loss and a take profit on an open trade and seeing them on the row.',
    module: 'Trading Basics',
    lesson: 2,
    level: 'Beginner',
    sortOrder: 70,
    signIn: 'fresh',
  },
  async (walk) => {
    const { page } = walk
    await openRoom(walk)
    await walk.chapter('Open a position')
    await openLeft(walk, 'tradingForm')
    await openBottom(walk, 'positions')
    await chooseOpenSymbol(walk)
    await setVolume(walk, '0.1')
    await buyAtMarket(walk)
    const [sl, tp] = [await priceAway(page, -0.01), await priceAway(page, 0.01)]

    await walk.chapter('Edit the position')
    const row = page.getByTestId('position-row')
    await walk.click(row, { dblclick: true })
    await expect(page.getByTestId('edit-position')).toBeVisible()
    await walk.chapter('Set the stop loss and take profit')
    await walk.type(page.locator('#kv-edit-sl'), sl)
    await walk.type(page.locator('#kv-edit-tp'), tp)
    await walk.thumbnail()
    await walk.click(page.getByTestId('edit-modify'))
    await walk.chapter('The levels on your position')
    await expect(row.getByLabel('Stop Loss')).toHaveValue(sl, { timeout: 15_000 })
    await walk.hold(2500)
  },
)
