// Where a lesson's video plays: a video service's own player in a frame, or
// the platform's video element for a direct file. Pure.

const SERVICE_HOST = /(^|\.)(youtube\.com|youtu\.be|vimeo\.com)$/
const VIDEO_ID = /^[A-Za-z0-9_-]{6,}$/

function parse(address: string): URL | null {
  try {
    return new URL(address)
  } catch {
    return null
  }
}

/**
 * True for a YouTube, YouTube short-link or Vimeo address, or one whose host
 * begins with "player." (a hosted player page); such videos play in a frame.
 */
export function isVideoServiceLink(address: string): boolean {
  const url = parse(address.trim())
  if (url) {
    const host = url.hostname.toLowerCase()
    return SERVICE_HOST.test(host) || host.startsWith('player.')
  }
  // Not a full address: the names themselves decide, in any case.
  return /youtube\.com|youtu\.be|vimeo\.com|(^|\/\/)player\./i.test(address)
}

/** The YouTube video id of a watch or short link, else null. */
function youTubeId(url: URL): string | null {
  const host = url.hostname.toLowerCase().replace(/^www\.|^m\./, '')
  let id: string | null = null
  if (host === 'youtube.com' && url.pathname === '/watch') id = url.searchParams.get('v')
  else if (host === 'youtu.be') id = url.pathname.split('/')[1] ?? null
  return id !== null && VIDEO_ID.test(id) ? id : null
}

/** The address a frame shows: YouTube's embed player for its links, any other service link as it is. */
export function embedAddress(address: string): string {
  const url = parse(address.trim())
  const id = url ? youTubeId(url) : null
  return id ? `https://www.youtube.com/embed/${id}?autoplay=1&rel=0` : address
}
