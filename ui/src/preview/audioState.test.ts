import { describe, expect, it } from 'vitest';
import {
  clampVolume,
  formatPlayTime,
  guardSeek,
  isForeignEvent,
  noGuard,
  passesSeekGuard,
  volumeAfterMuteToggle,
} from './audioState';

describe('seek guard', () => {
  it('drops far events until one comes within 0.8 s of the target', () => {
    const guard = guardSeek(30, 1000);
    expect(passesSeekGuard(guard, 5, 1100)).toBe(false);
    expect(passesSeekGuard(guard, 5.2, 2100)).toBe(false);
    expect(guard.target).toBe(30);
    expect(passesSeekGuard(guard, 29.3, 2150)).toBe(true);
    expect(guard.target).toBeUndefined();
    expect(passesSeekGuard(guard, 5, 2200)).toBe(true);
  });

  it('lets the first event after 1.2 s through and ends the guard', () => {
    const guard = guardSeek(30, 1000);
    expect(passesSeekGuard(guard, 5, 2200)).toBe(true);
    expect(guard.target).toBeUndefined();
    expect(passesSeekGuard(noGuard(), 99, 0)).toBe(true);
  });
});

describe('audio preview helpers', () => {
  it('filters events of other player instances only when bound', () => {
    expect(isForeignEvent({ instance_id: 'audio-player-1' }, 'audio-player-2')).toBe(true);
    expect(isForeignEvent({ instance_id: 'audio-player-2' }, 'audio-player-2')).toBe(false);
    expect(isForeignEvent({ instance_id: 'audio-player-1' }, '')).toBe(false);
    expect(isForeignEvent({}, 'audio-player-2')).toBe(false);
  });

  it.each([
    [0, '0:00'],
    [65.9, '1:05'],
    [3600, '60:00'],
    [-1, '0:00'],
    [Number.POSITIVE_INFINITY, '0:00'],
  ])('%s s reads %s', (s, text) => expect(formatPlayTime(s)).toBe(text));

  it('clamps the volume and restores half volume after a mute at 0', () => {
    expect(clampVolume(1.5001)).toBe(1.5);
    expect(clampVolume(-0.1)).toBe(0);
    expect(volumeAfterMuteToggle(false, 1)).toBe(0);
    expect(volumeAfterMuteToggle(true, 0)).toBe(0.5);
    expect(volumeAfterMuteToggle(true, 1.2)).toBe(1.2);
  });
});
