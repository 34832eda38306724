// Notifications outside the window: the page's Notification API, which the
// desktop shell turns into the system's own (its origin is granted up front;
// a browser asks the user once). Shown only while the user is away from the
// window — minimised, hidden, or another application focused; inside it the
// toasts already speak.

export interface DesktopNotice {
  /** Same tag again replaces the earlier notice instead of stacking. */
  readonly tag: string
  readonly title: string
  readonly body: string
}

/** The part of the Notification API used here (tests pass a fake). */
export interface NotificationLike {
  onclick: ((ev: unknown) => void) | null
  close(): void
}
export interface NotificationCtor {
  new (title: string, options: { body: string; tag: string; icon?: string }): NotificationLike
  readonly permission: string
  requestPermission(): Promise<string>
}

export interface DesktopNotifierHost {
  Notification?: NotificationCtor
  document?: Pick<Document, 'visibilityState' | 'hasFocus'>
  focus?: () => void
}

export interface DesktopNotifier {
  /** Whether the window is out of the user's sight or focus. */
  isAway(): boolean
  /** Shows the notice; `onClick` runs after the window is brought forward. False when it cannot be shown. */
  show(notice: DesktopNotice, onClick: () => void): boolean
  /** Asks for permission where the host has not decided yet (call from a user gesture). */
  requestPermission(): Promise<boolean>
}

// In a browser the page's own icon; the shell sends the application's.
const ICON = '/img/icon-192-v2.png'

export function createDesktopNotifier(host: DesktopNotifierHost = globalThis as unknown as DesktopNotifierHost): DesktopNotifier {
  const ctor = () => host.Notification
  return {
    isAway() {
      const doc = host.document
      if (!doc) return false
      if (doc.visibilityState === 'hidden') return true
      try {
        return !doc.hasFocus()
      } catch {
        return false
      }
    },
    show(notice, onClick) {
      const Ctor = ctor()
      if (!Ctor || Ctor.permission !== 'granted') return false
      try {
        const n = new Ctor(notice.title, { body: notice.body, tag: notice.tag, icon: ICON })
        n.onclick = () => {
          try {
            host.focus?.()
          } catch {
            // the shell brings its window forward itself
          }
          onClick()
          n.close()
        }
        return true
      } catch {
        // A host that refuses (no notification service, a policy) shows nothing.
        return false
      }
    },
    async requestPermission() {
      const Ctor = ctor()
      if (!Ctor) return false
      if (Ctor.permission !== 'default') return Ctor.permission === 'granted'
      try {
        return (await Ctor.requestPermission()) === 'granted'
      } catch {
        return false
      }
    },
  }
}
