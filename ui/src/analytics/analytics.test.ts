import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { APP_VERSION } from '../lib/version';
import { AnalyticsManager, detectOs, type AnalyticsEnvironment } from './AnalyticsManager';
import { RecordingProvider, WebAnalyticsProvider } from './providers';

function memoryStorage(initial: Record<string, string> = {}) {
  const data = new Map(Object.entries(initial));
  return { getItem: (k: string) => data.get(k) ?? null, setItem: (k: string, v: string) => void data.set(k, v), data };
}

function manager(env: Partial<AnalyticsEnvironment>) {
  const recorder = new RecordingProvider();
  const m = new AnalyticsManager({ isDesktopShell: true, getDeviceId: async () => 'native-id', ...env }, () => [
    recorder,
  ]);
  return { m, recorder };
}

describe('usage analytics', () => {
  it('stores the generated identifier, then the native one, and sends the open event once with it', async () => {
    const storage = memoryStorage();
    const { m, recorder } = manager({ storage });
    const generated = m.context.device_id;
    const opening = m.init();
    expect(storage.data.get('analytics_device_id')).toBe(generated);
    await opening;
    await m.init();
    expect(storage.data.get('analytics_device_id')).toBe('native-id');
    const opens = recorder.tracked('desktop_app_open');
    expect(opens).toHaveLength(1);
    expect(opens[0]).toMatchObject({
      device_id: 'native-id',
      entry: 'main',
      platform: 'desktop',
      is_packaged: true,
      app_version: APP_VERSION,
    });
  });

  it('keeps the stored identifier when the lookup fails', async () => {
    const { m, recorder } = manager({
      storage: memoryStorage({ analytics_device_id: 'kept' }),
      getDeviceId: () => Promise.reject(new Error('x')),
    });
    await m.init();
    expect(recorder.tracked('desktop_app_open')[0].device_id).toBe('kept');
  });

  it('carries the user between identify and reset', async () => {
    const { m, recorder } = manager({});
    await m.init();
    m.identify('u1', { email: 'a@b.c', name: 'A' });
    m.track('tasks_submit', { task_meta: [] });
    m.reset();
    m.track('tasks_submit', { task_meta: [] });
    const submits = recorder.tracked('tasks_submit');
    expect(submits[0].user_id).toBe('u1');
    expect(submits[1]).not.toHaveProperty('user_id');
  });

  it.each([
    [{ platform: 'Win32' }, 'windows'],
    [{ userAgentData: { platform: 'macOS' } }, 'macos'],
    [{ platform: 'Linux x86_64' }, 'linux'],
    [{ userAgent: 'Mozilla/5.0 (iPhone; CPU iPhone OS 17_0)' }, 'ios'],
    [{ userAgent: 'Something else' }, 'unknown'],
    [undefined, 'unknown'],
  ])('operating system of %j is %s', (nav, os) => {
    expect(detectOs(nav)).toBe(os);
  });

  it('posts nothing without an address and one JSON POST per event with one', () => {
    const posts: [string, string][] = [];
    const post = async (url: string, body: string) => void posts.push([url, body]);
    const silent = new WebAnalyticsProvider('', 'G-TEST', post);
    silent.init();
    silent.track('desktop_app_open', {});
    expect(posts).toEqual([]);
    const web = new WebAnalyticsProvider('https://stats.example/collect', 'G-TEST', post);
    web.init();
    web.setContext({ device_id: 'd', user_id: undefined });
    web.track('tasks_submit', { task_meta: [{ type: 'watermark', has_watermark: true }] });
    expect(posts).toHaveLength(1);
    expect(posts[0][0]).toBe('https://stats.example/collect');
    expect(JSON.parse(posts[0][1])).toEqual({
      measurement_id: 'G-TEST',
      event: 'tasks_submit',
      params: { device_id: 'd', task_meta: [{ type: 'watermark', has_watermark: true }] },
      user_properties: { device_id: 'd' },
    });
  });

  it('carries the project version the native side is built with', () => {
    const project = readFileSync(join(process.cwd(), '..', 'CMakeLists.txt'), 'utf8');
    expect(project).toContain(`project(nolu VERSION ${APP_VERSION} `);
  });
});
