// Chosen folders become the media files directly inside them; the shell's file-system and
// dialog facilities do the looking.
import { fileExtension, isUnnamedPath } from '../lib/path';
import type { PluginCommand } from './types';

type Call = <T>(command: PluginCommand, args?: Record<string, unknown>) => Promise<T>;

interface PathKind {
  isFile: boolean;
  isDirectory: boolean;
}

interface DirEntry {
  name: string;
  /** Set when the name is not UTF-8: the name then holds "\uFFFD", and this names the file. */
  fileUrl?: string;
}

export interface FilePickOptions {
  name?: string;
  multiple?: boolean;
  extensions?: string[];
  directory?: boolean;
  /** Hears of each file found in a picked folder that is not taken (see getDirectoryToFiles). */
  onRefused?: (path: string) => void;
}

const FOLDER_DEPTH = 1;

function matches(path: string, extensions: string[]): boolean {
  const ext = fileExtension(path);
  return ext !== undefined && extensions.includes(ext);
}

export class FileSelection {
  constructor(private readonly call: Call) {}

  /**
   * `onRefused` hears of each file whose extension is not listed, and of each whose name is not
   * UTF-8 (answered as a "file://" URL, see isUnnamedPath): a given one, or one found in a given
   * folder (hidden entries aside: a folder's ".DS_Store" was never the user's choice).
   */
  async getDirectoryToFiles(
    paths: string[],
    extensions: string[],
    onRefused?: (path: string) => void,
  ): Promise<string[]> {
    if (paths.length === 0) return [];
    const wanted = extensions.map((e) => e.toLowerCase());
    try {
      const files: string[] = [];
      for (const path of paths) {
        if (isUnnamedPath(path)) {
          onRefused?.(path);
          continue;
        }
        const kind = await this.kindOf(path).catch((failure) => {
          console.warn(`Failed to stat ${path}, treating as file:`, failure);
          return { isFile: true, isDirectory: false };
        });
        if (kind.isDirectory) files.push(...(await this.collect(path, wanted, 0, onRefused)));
        else if (kind.isFile && matches(path, wanted)) files.push(path);
        else if (kind.isFile) onRefused?.(path);
      }
      return files;
    } catch (failure) {
      console.error('Error selecting files:', failure);
      return [];
    }
  }

  async addFilesOrFolders({
    name = '',
    multiple = false,
    extensions = [],
    directory = false,
    onRefused,
  }: FilePickOptions = {}) {
    const chosen = await this.call<string | string[] | null>('plugin:dialog|open', {
      options: { multiple, directory, filters: [{ name, extensions }] },
    });
    if (!chosen) return [];
    const paths = Array.isArray(chosen) ? chosen : [chosen];
    return directory ? this.getDirectoryToFiles(paths, extensions, onRefused) : paths;
  }

  private kindOf(path: string): Promise<PathKind> {
    return this.call<PathKind>('plugin:fs|stat', { path });
  }

  private async collect(
    folder: string,
    extensions: string[],
    depth: number,
    onRefused?: (path: string) => void,
  ): Promise<string[]> {
    if (depth >= FOLDER_DEPTH) return [];
    let entries: DirEntry[];
    try {
      entries = await this.call<DirEntry[]>('plugin:fs|read_dir', { path: folder });
    } catch (failure) {
      console.error(`Failed to read directory ${folder}:`, failure);
      return [];
    }
    const separator = folder.includes('\\') ? '\\' : '/';
    const files: string[] = [];
    for (const entry of entries) {
      if (entry.fileUrl) {
        if (!entry.name.startsWith('.')) onRefused?.(entry.fileUrl);
        continue;
      }
      const path = `${folder}${separator}${entry.name}`;
      try {
        const kind = await this.kindOf(path);
        if (kind.isDirectory) files.push(...(await this.collect(path, extensions, depth + 1, onRefused)));
        else if (kind.isFile && matches(path, extensions)) files.push(path);
        else if (kind.isFile && !entry.name.startsWith('.')) onRefused?.(path);
      } catch (failure) {
        console.warn(`Failed to read entry ${path}:`, failure);
      }
    }
    return files;
  }
}
