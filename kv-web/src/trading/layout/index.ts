// Table or cards for the bottom panel's trading tabs. Narrow screens (a window
// under the desktop width) get cards; so does a panel squeezed so far by the
// side panels that the table would show only its first few columns. The
// default desktop layout (a panel of about 650 px between both side panels)
// keeps the table, scrolling sideways.
import { onBeforeUnmount, onMounted, shallowRef, type Ref } from 'vue'

export const DESKTOP_MIN_WIDTH = 1024
export const TABLE_MIN_PANEL_WIDTH = 480

export type TableLayout = 'table' | 'cards'

export function tableLayout(windowWidth: number, panelWidth: number): TableLayout {
  if (windowWidth < DESKTOP_MIN_WIDTH) return 'cards'
  // Width 0: not laid out yet (hidden tab); keep the table rather than flicker.
  if (panelWidth > 0 && panelWidth < TABLE_MIN_PANEL_WIDTH) return 'cards'
  return 'table'
}

/** The layout for the element `el`, following the window and the element's own width. */
export function useTableLayout(el: Readonly<Ref<HTMLElement | null>>): Readonly<Ref<TableLayout>> {
  const layout = shallowRef<TableLayout>('table')
  const update = () => {
    layout.value = tableLayout(window.innerWidth, el.value?.clientWidth ?? 0)
  }
  let observer: ResizeObserver | null = null
  onMounted(() => {
    update()
    window.addEventListener('resize', update)
    if (typeof ResizeObserver === 'function' && el.value) {
      observer = new ResizeObserver(update)
      observer.observe(el.value)
    }
  })
  onBeforeUnmount(() => {
    window.removeEventListener('resize', update)
    observer?.disconnect()
  })
  return layout
}
