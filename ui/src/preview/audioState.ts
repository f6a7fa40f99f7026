// How the audio preview follows the native player's state events while a seek it asked for
// is still on its way (the player keeps reporting the old position for a moment).

export const SEEK_GUARD_MS = 1200;
export const SEEK_GUARD_DISTANCE_S = 0.8;

export interface AudioStateUpdate {
  instance_id?: string;
  position?: number;
  duration?: number;
  state?: string;
  volume?: number;
}

export interface SeekGuard {
  target: number | undefined;
  deadline: number;
}

export const noGuard = (): SeekGuard => ({ target: undefined, deadline: 0 });

export const guardSeek = (target: number, now: number): SeekGuard => ({ target, deadline: now + SEEK_GUARD_MS });

/** Whether the event is taken; updates the guard in place (a near event or an expired deadline ends it). */
export function passesSeekGuard(guard: SeekGuard, position: number, now: number): boolean {
  if (guard.target === undefined) return true;
  if (now < guard.deadline) {
    if (Math.abs(position - guard.target) > SEEK_GUARD_DISTANCE_S) return false;
  }
  guard.target = undefined;
  guard.deadline = 0;
  return true;
}

/** An event of another player instance is not this view's. */
export function isForeignEvent(update: AudioStateUpdate, boundId: string): boolean {
  return !!update.instance_id && !!boundId && update.instance_id !== boundId;
}

/** Whole minutes, a colon and two-digit seconds; "0:00" for negative or non-finite times. */
export function formatPlayTime(seconds: number): string {
  if (!Number.isFinite(seconds) || seconds < 0) return '0:00';
  const whole = Math.floor(seconds);
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}`;
}

export const clampVolume = (v: number) => Math.min(1.5, Math.max(0, Number.isFinite(v) ? v : 0));

/** Unmuting restores the stored volume, or half volume when it was 0. */
export const volumeAfterMuteToggle = (muted: boolean, stored: number) => (muted ? (stored === 0 ? 0.5 : stored) : 0);

/** The volume slider runs from 0 to 150 (the native player's 1.5). */
export const VOLUME_SLIDER_MAX = 150;
/** Width of the slider's knob (styles/index.css `.volume-range`). */
export const VOLUME_KNOB_PX = 12;

/**
 * Where on the slider the knob's centre stands for a value: the knob travels the track less
 * its own width, so 100 sits at 6 px + two thirds of the rest, not at two thirds of the track.
 */
export function volumeKnobAt(value: number): string {
  const share = Math.min(1, Math.max(0, value / VOLUME_SLIDER_MAX));
  return `calc(${VOLUME_KNOB_PX / 2}px + (100% - ${VOLUME_KNOB_PX}px) * ${Number(share.toFixed(4))})`;
}
