import { expect } from '@playwright/test'
import { walkthrough } from '../lesson'
import { openRoom } from './steps'

walkthrough(
  {
    id: 3,
    slug: 'getting-started-03-deposit',
    title: 'Making a crypto deposit',
    description: 'Funding your account with crypto: the amount, the asset and its network, and the checkout with its address and QR code.',
    module: 'Getting Started',
    lesson: 3,
    level: 'Intermediate',
    sortOrder: 30,
    signIn: 'demo',
  },
  async (walk) => {
    const { page } = walk
    const funds = page.locator('[data-funds]')
    const checkout = page.locator('[data-checkout]')
    await openRoom(walk)

    await walk.chapter('Your balance')
    await walk.click(page.locator('[data-balance]'))
    await walk.hold(1200)
    await walk.chapter('Deposit to the master account')
    await walk.click(page.locator('.bm [data-row=master] button[aria-label="Deposit"]'))
    await expect(funds).toBeVisible()
    await walk.type(funds.locator('input[name=amount]'), '50')
    await walk.hold(800)
    await walk.click(funds.locator('[data-submit]'))

    await walk.chapter('Choose the asset and network')
    await expect(checkout).toBeVisible()
    const asset = checkout.locator('select[name=asset]')
    await expect(asset).not.toHaveValue('', { timeout: 15_000 })
    // A native list's popup is not filmed: the pointer rests on the field while the asset is chosen.
    await asset.hover()
    await walk.hold(600)
    await asset.selectOption((await asset.locator('option').first().getAttribute('value')) ?? '')
    await expect(checkout.locator('select[name=network]')).not.toHaveValue('')
    await walk.hold(1200)

    await walk.chapter('The checkout')
    await walk.click(checkout.locator('[data-generate]'))
    await expect(checkout.locator('[data-qr] svg')).toBeVisible({ timeout: 15_000 })
    await expect(checkout.locator('[data-address]')).not.toHaveText('—')
    await expect(checkout.locator('[data-status]')).toHaveText('Waiting for payment')
    await walk.hold(1500)
    await walk.thumbnail()
    await walk.chapter('Pay from your wallet, then minimise')
    await walk.hold(2000)
    await walk.click(checkout.locator('[data-minimize]'))
    await expect(checkout).toBeHidden()
    await walk.hold(1500)
  },
)
