import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Scope } from './scope';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('a scope that ended', () => {
  it('drops its timers, listeners, guarded calls and late answers, and ends its children', async () => {
    const parent = new Scope();
    const child = new Scope(parent);
    const target = new EventTarget();
    const seen: string[] = [];
    child.timer(100, () => seen.push('timer'));
    child.listen(target, 'ping', () => seen.push('listener'));
    const guarded = child.guard(() => seen.push('guarded'));
    void child.settle(Promise.resolve('late')).then((v) => seen.push(v));
    void child.settle(Promise.reject(new Error('late'))).catch(() => seen.push('failure'));
    child.onEnd(() => seen.push('cleanup'));
    parent.end();
    target.dispatchEvent(new Event('ping'));
    guarded();
    await vi.advanceTimersByTimeAsync(1000);
    expect([child.ended, seen]).toEqual([true, ['cleanup']]);
    // A child made of an ended scope is ended at once; a cleanup given late runs at once.
    const late = new Scope(parent);
    late.onEnd(() => seen.push('late cleanup'));
    expect([late.ended, seen]).toEqual([true, ['cleanup', 'late cleanup']]);
  });

  it('leaves its parent running, and a living scope answers as the promise does', async () => {
    const parent = new Scope();
    const child = new Scope(parent);
    child.end();
    await expect(parent.settle(Promise.resolve(7))).resolves.toBe(7);
    await expect(parent.settle(Promise.reject(new Error('no')))).rejects.toThrow('no');
    const fired = vi.fn();
    parent.timer(10, fired).cancel();
    parent.timer(10, fired);
    await vi.advanceTimersByTimeAsync(10);
    expect([parent.ended, fired.mock.calls.length]).toEqual([false, 1]);
  });
});
