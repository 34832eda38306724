// A service whose code arrives on first need rather than with the entry page.
// The terminal provides the holder at start; a panel that uses the service is
// drawn only after `load()` settled, so the panel can take it synchronously.
export interface LazyService<T> {
  /** Loads and creates the service on the first call; later calls share that promise. */
  load(): Promise<T>
  /** The service; throws while it is not created yet (a caller that may come first awaits `load()`). */
  get(): T
  /** The service once created, else null. Reactive where the holder is backed by reactive state. */
  readonly current: T | null
}
