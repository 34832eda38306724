// The drawings as a series primitive: the chart asks it to update its views
// when anything moved (scroll, zoom, new data), the views rebuild the scenes,
// and the renderer draws them. The layer holds no drawing itself; it asks its
// owner for the scenes.
import type { IPrimitivePaneRenderer, IPrimitivePaneView, ISeriesPrimitive, SeriesAttachedParameter, Time } from 'lightweight-charts'
import { drawScene } from '../renderers/sceneRenderer'
import type { DrawingScene } from '../views/drawingView'
import type { ScenePrimitive } from '../views/scene'

export interface SceneSource {
  /** Scenes of every drawing, in drawing order, plus the preview of one being placed. */
  buildScenes(): { scenes: readonly DrawingScene[]; extra: readonly ScenePrimitive[] }
}

class SceneRenderer implements IPrimitivePaneRenderer {
  constructor(private readonly primitives: readonly ScenePrimitive[]) {}
  draw(target: Parameters<IPrimitivePaneRenderer['draw']>[0]): void {
    target.useMediaCoordinateSpace(({ context }) => drawScene(context, this.primitives))
  }
}

const NOTHING: readonly ScenePrimitive[] = []

export class DrawingLayer implements ISeriesPrimitive<Time> {
  private scenes: readonly DrawingScene[] = []
  private primitives: readonly ScenePrimitive[] = []
  private requestUpdate: (() => void) | null = null
  private readonly view: IPrimitivePaneView = {
    zOrder: () => 'top',
    // Most charts carry no drawing: the chart redraws at every live bar, and then there is nothing to build.
    renderer: () => (this.primitives.length === 0 ? null : new SceneRenderer(this.primitives)),
  }

  constructor(private readonly source: SceneSource) {}

  attached(param: SeriesAttachedParameter<Time>): void {
    this.requestUpdate = param.requestUpdate
  }

  detached(): void {
    this.requestUpdate = null
  }

  updateAllViews(): void {
    const { scenes, extra } = this.source.buildScenes()
    this.scenes = scenes
    this.primitives = scenes.length === 0 && extra.length === 0 ? NOTHING : [...scenes.flatMap((s) => [...s.body, ...s.handles]), ...extra]
  }

  paneViews(): readonly IPrimitivePaneView[] {
    return [this.view]
  }

  /** The scenes as last built (what is on screen), for hit testing. */
  currentScenes(): readonly DrawingScene[] {
    return this.scenes
  }

  invalidate(): void {
    this.updateAllViews()
    this.requestUpdate?.()
  }
}
