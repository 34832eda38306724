// A failed e-mail link or social log-in comes back with the reason in the
// address ("#error=access_denied&error_description=…"). The panel shows it
// once; the address is cleaned so that a reload does not show it again.

export function takeRedirectError(
  location: Pick<Location, 'href'>,
  history: Pick<History, 'replaceState' | 'state'>,
): string | null {
  const url = new URL(location.href)
  const params = new URLSearchParams(url.hash.replace(/^#/, ''))
  if (!params.has('error') && !params.has('error_description')) return null
  const text = params.get('error_description') || params.get('error') || ''
  history.replaceState(history.state, '', `${url.pathname}${url.search}`)
  return text.trim() || null
}
