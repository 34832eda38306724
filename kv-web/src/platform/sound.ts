// A short beep per shown notification. One audio context for the page, created on the
// first beep (browsers only allow it after a user gesture anyway) and resumed
// when the browser suspended it.

type AudioContextCtor = new () => AudioContext

let context: AudioContext | null = null

export function toneFrequency(kind: string): number {
  if (kind === 'success') return 880
  if (kind === 'error') return 440
  return 660
}

function audioContextCtor(): AudioContextCtor | undefined {
  const g = globalThis as typeof globalThis & { webkitAudioContext?: AudioContextCtor }
  return g.AudioContext ?? g.webkitAudioContext
}

export function playToastTone(kind: string): void {
  try {
    const Ctor = audioContextCtor()
    if (!Ctor) return
    context ??= new Ctor()
    const ctx = context
    if (ctx.state === 'suspended') void ctx.resume().catch(() => {})
    const oscillator = ctx.createOscillator()
    const gain = ctx.createGain()
    oscillator.type = 'sine'
    oscillator.frequency.value = toneFrequency(kind)
    gain.gain.value = 0.1
    oscillator.connect(gain)
    gain.connect(ctx.destination)
    const start = ctx.currentTime
    oscillator.start(start)
    oscillator.stop(start + 0.12)
    oscillator.onended = () => {
      oscillator.disconnect()
      gain.disconnect()
    }
  } catch {
    // No audio device, autoplay refused…: a notification without sound is fine.
  }
}
