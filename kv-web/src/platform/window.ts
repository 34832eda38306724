// The window around the page: its title and the classes of the root element
// that select theme and language direction.

export function setWindowTitle(title: string): void {
  if (typeof document !== 'undefined') document.title = title
}

/** Dark theme on the root element (the stylesheet's tokens follow it). */
export function applyDarkClass(dark: boolean, root: HTMLElement | undefined = globalThis.document?.documentElement): void {
  root?.classList.toggle('dark', dark)
}

/** Writes text to the system clipboard; rejects where the host refuses. */
export function copyToClipboard(text: string): Promise<void> {
  const clipboard = globalThis.navigator?.clipboard
  return clipboard ? clipboard.writeText(text) : Promise.reject(new Error('clipboard unavailable'))
}
