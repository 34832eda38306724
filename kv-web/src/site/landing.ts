// Where a visitor of the website shell goes, from what the address carries.
export type Landing = 'none' | 'recovery' | 'trading-room'

export function landingOf(hash: string): Landing {
  const params = new URLSearchParams(hash.replace(/^#/, ''))
  if (params.get('type') === 'recovery' && params.has('access_token')) return 'recovery'
  if (params.has('access_token') || params.has('error_description')) return 'trading-room'
  return 'none'
}
