// How the user is shown in the header: the masked e-mail and the initial.

/**
 * The local part shortened so that the address can be on screen while the
 * screen is shared: up to 3 characters → first + bullets (at least two);
 * longer → first two + "••••" + last. Without "@" after the first character
 * the address is shown unchanged.
 */
export function maskEmail(email: string): string {
  const at = email.lastIndexOf('@')
  if (at < 1) return email
  const local = email.slice(0, at)
  const domain = email.slice(at)
  const chars = [...local]
  const masked = chars.length <= 3 ? chars[0] + '•'.repeat(Math.max(2, chars.length - 1)) : chars.slice(0, 2).join('') + '••••' + chars[chars.length - 1]
  return masked + domain
}

/** The letter in the round avatar when there is no picture. */
export function initialOf(name: string): string {
  const first = [...name.trim()][0]
  return first ? first.toUpperCase() : '?'
}
