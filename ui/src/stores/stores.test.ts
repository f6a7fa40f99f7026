import { beforeEach, describe, expect, it, vi } from 'vitest';
import { initialAppState, useAppStore } from './useAppStore';
import { settingsDeps, useSettingsStore } from './useSettingsStore';

const stored = (key: string) => localStorage.getItem(key);

describe('application store', () => {
  beforeEach(() => {
    localStorage.clear();
    useAppStore.setState(initialAppState);
  });

  it('writes the stored form exactly', () => {
    const s = useAppStore.getState();
    s.recordRecentQuickAccess('/denoise');
    for (let i = 0; i < 3; i++) s.recordRecentQuickAccess('/converter');
    s.pinQuickAccess('/converter');
    s.incrementUnreadFinishedCount();
    s.incrementUnreadFinishedCount();
    expect(stored('app_store')).toBe(
      '{"state":{"pinnedPaths":["/converter"],"recentPaths":["/converter","/denoise"],"usageCounts":{"/denoise":1,"/converter":3},"unreadFinishedCount":2},"version":0}',
    );
    expect(useAppStore.getState().getSortedUsage()).toEqual([
      { path: '/converter', count: 3 },
      { path: '/denoise', count: 1 },
    ]);
  });

  it('keeps the ten most recent without repeats and moves a pinned path to the end', () => {
    const s = useAppStore.getState();
    for (let i = 1; i <= 11; i++) s.recordRecentQuickAccess(`/t${i}`);
    s.recordRecentQuickAccess('/t9');
    const { recentPaths, usageCounts } = useAppStore.getState();
    expect(recentPaths).toEqual(['/t9', '/t11', '/t10', '/t8', '/t7', '/t6', '/t5', '/t4', '/t3', '/t2']);
    expect(usageCounts['/t9']).toBe(2);
    s.pinQuickAccess('/a');
    s.pinQuickAccess('/b');
    s.pinQuickAccess('/a');
    s.togglePinQuickAccess('/b');
    s.togglePinQuickAccess('');
    expect(useAppStore.getState().pinnedPaths).toEqual(['/a']);
    s.resetUnreadFinishedCount();
    expect(useAppStore.getState().unreadFinishedCount).toBe(0);
  });

  it('reads a stored form of version 0 and ignores any other', async () => {
    localStorage.setItem('app_store', '{"state":{"pinnedPaths":["/watermark"]},"version":0}');
    await useAppStore.persist.rehydrate();
    expect(useAppStore.getState()).toMatchObject({
      pinnedPaths: ['/watermark'],
      recentPaths: [],
      unreadFinishedCount: 0,
    });

    useAppStore.setState(initialAppState);
    const later = '{"state":{"pinnedPaths":["/x"]},"version":1}';
    localStorage.setItem('app_store', later);
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    await useAppStore.persist.rehydrate();
    error.mockRestore();
    expect(useAppStore.getState().pinnedPaths).toEqual([]);
    expect(stored('app_store')).toBe(later);

    localStorage.setItem('app_store', 'not json');
    await useAppStore.persist.rehydrate();
    expect(useAppStore.getState().pinnedPaths).toEqual([]);
  });
});

describe('settings store', () => {
  beforeEach(() => {
    localStorage.clear();
    useSettingsStore.setState({
      outputPath: '',
      useHardwareAcceleration: false,
      useUltraFastSpeed: false,
      deleteOutputOnRemove: false,
      isLoading: true,
    });
  });

  it('stores the Downloads folder on the first init, as JSON text under mixed-case keys', async () => {
    settingsDeps.downloadDir = async () => '/home/u/Downloads';
    await useSettingsStore.getState().init();
    expect(useSettingsStore.getState()).toMatchObject({
      outputPath: '/home/u/Downloads',
      useHardwareAcceleration: false,
      isLoading: false,
    });
    expect(stored('settings:outputPath')).toBe('"/home/u/Downloads"');
    const s = useSettingsStore.getState();
    s.toggleHardwareAcceleration(true);
    s.toggleUltraFastSpeed(true);
    s.setDeleteOutputOnRemove(false);
    s.setOutputPath('/media/out');
    expect([
      stored('settings:use_hardware_acceleration'),
      stored('settings:use_ultra_fast_speed'),
      stored('settings:delete_output_on_remove'),
      stored('settings:outputPath'),
    ]).toEqual(['true', 'true', 'false', '"/media/out"']);
  });

  it('reads stored values, warning about text that is not JSON', async () => {
    localStorage.setItem('settings:outputPath', '"/kept"');
    localStorage.setItem('settings:use_ultra_fast_speed', 'true');
    localStorage.setItem('settings:use_hardware_acceleration', 'yes please');
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    settingsDeps.downloadDir = () => Promise.reject(new Error('not asked'));
    await useSettingsStore.getState().init();
    expect(warn).toHaveBeenCalledWith('Failed to parse setting:', 'use_hardware_acceleration', expect.anything());
    warn.mockRestore();
    expect(useSettingsStore.getState()).toMatchObject({
      outputPath: '/kept',
      useUltraFastSpeed: true,
      useHardwareAcceleration: false,
    });
  });

  it('keeps its fields when the Downloads folder cannot be found', async () => {
    settingsDeps.downloadDir = () => Promise.reject(new Error('unknown path'));
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    await useSettingsStore.getState().init();
    expect(error).toHaveBeenCalledWith('Failed to load settings:', expect.any(Error));
    error.mockRestore();
    expect(useSettingsStore.getState()).toMatchObject({ outputPath: '', isLoading: false });
  });

  it.each([
    ['', 'C:\\Users\\u\\Videos\\a.mp4', 'C:\\Users\\u\\Videos'],
    ['', '/home/u/a.mp4', '/home/u'],
    ['', 'a.mp4', ''],
    ['/out', 'C:\\x\\a.mp4', '/out'],
  ])('output folder %j for %s', (outputPath, input, folder) => {
    useSettingsStore.setState({ outputPath });
    expect(useSettingsStore.getState().getOutputDir(input)).toBe(folder);
  });
});
