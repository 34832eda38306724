// The language tag the chart library formats the time axis and the crosshair
// date with. The library's own default is navigator.language, which WebKitGTK
// takes from the process locale: under LANG=C or C.UTF-8 it is "C", which is
// no language tag, so every date label throws a RangeError inside the
// library's paint and the chart stays empty. Only a tag Intl accepts is used.

const LAST_RESORT = 'en-US'

/** The first of `candidates` that is a valid language tag (canonical form), or en-US. */
export function dateLocale(candidates: readonly (string | null | undefined)[]): string {
  for (const tag of candidates) {
    if (!tag) continue
    try {
      const [canonical] = Intl.getCanonicalLocales(tag)
      if (canonical) return canonical
    } catch {
      // Not a language tag (a POSIX locale name such as "C" or "en_US.UTF-8").
    }
  }
  return LAST_RESORT
}
