// The output folder and the speed switches sent with every task; one local-storage key per
// setting ("settings:" + name), each holding the JSON text of its value.
import { create } from 'zustand';
import { downloadDir } from '../shell';
import { folderOf } from '../lib/path';
import { localStore, STORAGE_KEYS } from './storageKeys';

export const SETTING_NAMES = {
  outputPath: 'outputPath',
  useHardwareAcceleration: 'use_hardware_acceleration',
  useUltraFastSpeed: 'use_ultra_fast_speed',
  deleteOutputOnRemove: 'delete_output_on_remove',
} as const;

export interface SettingsState {
  outputPath: string;
  useHardwareAcceleration: boolean;
  useUltraFastSpeed: boolean;
  deleteOutputOnRemove: boolean;
  isLoading: boolean;
}

export interface SettingsActions {
  init: () => Promise<void>;
  setOutputPath: (path: string) => void;
  toggleHardwareAcceleration: (value: boolean) => void;
  toggleUltraFastSpeed: (value: boolean) => void;
  setDeleteOutputOnRemove: (value: boolean) => void;
  getOutputDir: (inputPath: string) => string;
}

export function readSetting(name: string): unknown {
  const storage = localStore();
  if (!storage) return undefined;
  const text = storage.getItem(STORAGE_KEYS.settingsPrefix + name);
  if (text === null || text === '') return undefined;
  try {
    return JSON.parse(text) as unknown;
  } catch (failure) {
    console.warn('Failed to parse setting:', name, failure);
    return undefined;
  }
}

export function writeSetting(name: string, value: unknown): void {
  localStore()?.setItem(STORAGE_KEYS.settingsPrefix + name, JSON.stringify(value));
}

/** Where the Downloads folder comes from; replaced in tests. */
export const settingsDeps = { downloadDir: (): Promise<string> => downloadDir() };

export const useSettingsStore = create<SettingsState & SettingsActions>()((set, get) => ({
  outputPath: '',
  useHardwareAcceleration: false,
  useUltraFastSpeed: false,
  deleteOutputOnRemove: false,
  isLoading: true,

  init: async () => {
    try {
      const hardware = readSetting(SETTING_NAMES.useHardwareAcceleration);
      const ultraFast = readSetting(SETTING_NAMES.useUltraFastSpeed);
      const deleteOutput = readSetting(SETTING_NAMES.deleteOutputOnRemove);
      let outputPath = readSetting(SETTING_NAMES.outputPath);
      if (!outputPath) {
        outputPath = await settingsDeps.downloadDir();
        writeSetting(SETTING_NAMES.outputPath, outputPath);
      }
      set({
        outputPath: String(outputPath),
        useHardwareAcceleration: !!hardware,
        useUltraFastSpeed: !!ultraFast,
        deleteOutputOnRemove: !!deleteOutput,
        isLoading: false,
      });
    } catch (failure) {
      console.error('Failed to load settings:', failure);
      set({ isLoading: false });
    }
  },

  setOutputPath: (path) => {
    try {
      writeSetting(SETTING_NAMES.outputPath, path);
    } catch (failure) {
      console.error('Failed to save output path:', failure);
      return;
    }
    set({ outputPath: path });
  },
  toggleHardwareAcceleration: (value) => {
    set({ useHardwareAcceleration: value });
    writeSetting(SETTING_NAMES.useHardwareAcceleration, value);
  },
  toggleUltraFastSpeed: (value) => {
    set({ useUltraFastSpeed: value });
    writeSetting(SETTING_NAMES.useUltraFastSpeed, value);
  },
  setDeleteOutputOnRemove: (value) => {
    set({ deleteOutputOnRemove: value });
    writeSetting(SETTING_NAMES.deleteOutputOnRemove, value);
  },

  getOutputDir: (inputPath) => get().outputPath || folderOf(inputPath),
}));
