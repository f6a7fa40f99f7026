// The native calls of the metadata editor, behind one small interface so the editor's state
// can be driven without a shell.
import { CommandBridge } from '../bridge/CommandBridge';
import { withoutUnnamed } from '../intake';
import type { NormalizedMediaDetails, WriteMetadataArgs } from '../bridge/types';
import { freeCopyPath } from './copyPath';

export interface MetadataEditorServices {
  getMediaDetails: (path: string) => Promise<NormalizedMediaDetails>;
  /** One file from the open dialog, null when cancelled. */
  chooseMediaFile: (extensions: string[]) => Promise<string | null>;
  /** The path the user chose in the save dialog (proposing a free copy name beside the source), null when cancelled. */
  chooseSavePath: (sourcePath: string, format: string) => Promise<string | null>;
  writeMediaMetadata: (args: WriteMetadataArgs) => Promise<void>;
}

export function bridgeMetadataServices(bridge: CommandBridge = CommandBridge.getInstance()): MetadataEditorServices {
  return {
    getMediaDetails: (path) => bridge.getMediaDetails(path),
    chooseMediaFile: async (extensions) => {
      const [path] = withoutUnnamed(
        await bridge.addFilesOrFolders({ name: 'Media Files', multiple: false, extensions }),
      );
      return path ?? null;
    },
    chooseSavePath: async (sourcePath, format) => {
      // A path that cannot be examined is taken to be free: the dialog still asks before overwriting.
      const exists = (path: string) =>
        bridge.invoke('plugin:fs|stat', { path }).then(
          () => true,
          () => false,
        );
      const defaultPath = await freeCopyPath(sourcePath, exists);
      const chosen = await bridge.invoke<string | null>('plugin:dialog|save', {
        options: { defaultPath, filters: [{ name: 'Media File', extensions: [format] }] },
      });
      return chosen || null;
    },
    writeMediaMetadata: (args) => bridge.writeMediaMetadata(args),
  };
}
