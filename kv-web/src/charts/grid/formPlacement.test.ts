import { describe, expect, it } from 'vitest'
import { formPosAt, placeForm } from './formPlacement'

const form = { width: 200, height: 40 }

describe('order form placement', () => {
  it.each([
    ['default place', null, { width: 600, height: 400 }, { left: 48, top: 44 }],
    ['default place in a cell too small for it', null, { width: 220, height: 60 }, { left: 20, top: 20 }],
    ['bottom right corner', { x: 1, y: 1 }, { width: 600, height: 400 }, { left: 400, top: 360 }],
    ['the same fraction in a smaller cell stays whole', { x: 1, y: 0.5 }, { width: 300, height: 200 }, { left: 100, top: 80 }],
    ['a form wider than its cell sits at the left', { x: 0.7, y: 0 }, { width: 150, height: 200 }, { left: 0, top: 0 }],
  ])('%s', (_name, pos, cell, place) => {
    expect(placeForm(pos, cell, form)).toEqual(place)
  })

  it('a drop outside the cell is kept inside, and reads back where it was dropped', () => {
    const cell = { width: 600, height: 400 }
    expect(formPosAt(-50, 900, cell, form)).toEqual({ x: 0, y: 1 })
    const pos = formPosAt(123, 77, cell, form)
    expect(placeForm(pos, cell, form)).toEqual({ left: 123, top: 77 })
  })
})
