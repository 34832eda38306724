import { mount } from '@vue/test-utils'
import { describe, expect, it } from 'vitest'
import { createKvI18n, type MessageTree } from '../i18n'
import { MarkupMessage, renderMarkup } from './MarkupMessage'

const en = {
  tr: {
    settings: { deleteSubIntro: 'You are about to permanently delete <b>{target}</b>. This is only possible when:' },
    funds: { warnOnlyOver: 'Only send <b>{asset}</b> over the <b>{network}</b> network.' },
    tour: { timeLeftCaption: 'Time left<br>until the end' },
    x: { plain: 'Not <b>bold</b> here' },
  },
}
const fr = {
  tr: { funds: { warnOnlyOver: 'Envoyez <STRONG>{asset}</STRONG> <img src=x onerror=alert(1)> via {network}' } },
}
const catalogues = { en, fr } as unknown as Record<'en' | 'es' | 'fr' | 'pt' | 'ru' | 'zh' | 'ar', MessageTree>

function render(keypath: string, values: Record<string, unknown> = {}, lang: 'en' | 'fr' = 'en') {
  const i18n = createKvI18n(lang, catalogues)
  return mount(MarkupMessage, { props: { keypath, values, tag: 'p' }, global: { plugins: [i18n] } })
}

describe('markup messages', () => {
  it('renders bold targets and escapes the value', () => {
    const w = render('tr.settings.deleteSubIntro', { target: '#1001 <script>x</script>' })
    expect(w.element.tagName).toBe('P')
    expect(w.html()).toContain('<b>#1001 &lt;script&gt;x&lt;/script&gt;</b>')
    expect(w.find('script').exists()).toBe(false)
  })

  it('renders the line break', () => {
    const w = render('tr.tour.timeLeftCaption')
    expect(w.findAll('br')).toHaveLength(1)
    expect(w.text()).toContain('Time left')
  })

  it('keeps only the allowed tags of a translation', () => {
    const w = render('tr.funds.warnOnlyOver', { asset: 'USDT', network: 'Tron' }, 'fr')
    expect(w.find('strong').text()).toBe('USDT')
    expect(w.find('img').exists()).toBe(false)
    expect(w.text()).toContain('<img src=x onerror=alert(1)>')
  })

  it('shows any other message as plain text', () => {
    const w = render('tr.x.plain')
    expect(w.find('b').exists()).toBe(false)
    expect(w.text()).toBe('Not <b>bold</b> here')
  })

  it('treats placeholder-looking values as text', () => {
    const t = (_key: string, v: Record<string, unknown>) => `<b>${String(v.asset)}</b> ${String(v.network)}`
    expect(renderMarkup(t, 'tr.funds.warnOnlyOver', { asset: '\uE0001\uE001', network: '<i>' })).toBe(
      '<b>\uE0001\uE001</b> &lt;i&gt;',
    )
  })
})
