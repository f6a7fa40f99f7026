// The metadata editor's state: the loaded file, its tags being edited, its stream tags, and
// the alert under the page. It survives leaving the page while the interface runs, and the
// file and its tags being edited are kept for the window's session (stores/sessionKept.ts),
// so a reload of the page after its process ended gives the half-filled form back.
import { create, type StateCreator } from 'zustand';
import { keptForSession, SESSION_KEYS } from '../stores/sessionKept';
import type { NormalizedMediaDetails } from '../bridge/types';
import { failureText, loadedFileState, writeMetadataArgs, type MetadataFileInfo, type TagMap } from './fields';
import type { MetadataEditorServices } from './services';

export type MetadataMessage = { type: 'error'; text: string } | { type: 'success'; text: string; outputPath: string };

/** Turns a message key and its values into the text shown (the page's translator). */
export type Translate = (key: string, values: Record<string, string>) => string;

export interface MetadataEditorState {
  fileInfo: MetadataFileInfo | null;
  metadata: TagMap;
  streamTags: TagMap[];
  loading: boolean;
  message: MetadataMessage | null;
  details: NormalizedMediaDetails | null;
  loadFile: (path: string, services: MetadataEditorServices, t: Translate) => Promise<void>;
  setTag: (key: string, value: string) => void;
  saveAsCopy: (services: MetadataEditorServices, t: Translate) => Promise<void>;
}

const noFile = { fileInfo: null, details: null, metadata: {}, streamTags: [] };

const metadataEditorStore: StateCreator<MetadataEditorState> = (set, get) => ({
  ...noFile,
  loading: false,
  message: null,

  loadFile: async (path, services, t) => {
    set({ loading: true, message: null });
    try {
      set(loadedFileState(await services.getMediaDetails(path)));
    } catch (failure) {
      // The file shown before, if any, stays.
      set({ message: { type: 'error', text: t('loadError', { error: failureText(failure) }) } });
    } finally {
      set({ loading: false });
    }
  },

  setTag: (key, value) => set((s) => ({ metadata: { ...s.metadata, [key]: value } })),

  saveAsCopy: async (services, t) => {
    const { fileInfo } = get();
    if (!fileInfo) return;
    set({ loading: true, message: null });
    try {
      const outputPath = await services.chooseSavePath(fileInfo.path, fileInfo.format);
      if (!outputPath) return;
      await services.writeMediaMetadata(writeMetadataArgs(fileInfo.path, outputPath, get().metadata));
      set({ ...noFile, message: { type: 'success', text: t('saveSuccess', { path: outputPath }), outputPath } });
    } catch (failure) {
      console.error('Failed to save metadata:', failure);
      set({ message: { type: 'error', text: t('saveError', { error: failureText(failure) }) } });
    } finally {
      set({ loading: false });
    }
  },
});

type KeptForm = Pick<MetadataEditorState, 'fileInfo' | 'details' | 'metadata' | 'streamTags'>;

// The data kept for the window's session (stores/sessionKept.ts); the actions are the page's own.
export const useMetadataEditorStore = create<MetadataEditorState>()(
  keptForSession<MetadataEditorState, KeptForm>(SESSION_KEYS.metadata, metadataEditorStore, {
    pick: (s) => ({ fileInfo: s.fileInfo, details: s.details, metadata: s.metadata, streamTags: s.streamTags }),
  }),
);
