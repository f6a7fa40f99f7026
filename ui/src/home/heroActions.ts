// The large cards' buttons: pick files, queue them in the tool's list and open the tool. Each
// tool's store module is loaded the first time it is needed.
import { homeInputExtensions, homeImageExtensions, homeVideoExtensions, type HeroActionId } from './cards';

interface ToolStore {
  getState: () => { addTasksByPaths: (paths: string[]) => void };
}

interface HeroAction {
  filterName: string;
  extensions: string[];
  route: string;
  loadStore: () => Promise<ToolStore>;
  /** Loaded before the dialog opens rather than after a pick. */
  storeFirst?: boolean;
}

export const heroActions: Record<HeroActionId, HeroAction> = {
  converter: {
    filterName: 'Converter',
    extensions: homeInputExtensions,
    route: '/converter',
    loadStore: async () => (await import('../converter')).useConverterStore,
  },
  'compressor-add': {
    filterName: 'Compressor',
    extensions: homeInputExtensions,
    route: '/compressor',
    loadStore: async () => (await import('../compressor')).useCompressorStore,
  },
  'watermark-add': {
    filterName: 'Watermark',
    extensions: [...homeVideoExtensions, ...homeImageExtensions],
    route: '/watermark',
    loadStore: async () => (await import('../watermark')).useWatermarkStore,
    storeFirst: true,
  },
};

export interface HeroActionDeps {
  /** Files only, several at once; empty when the dialog is cancelled. */
  pickFiles: (filterName: string, extensions: string[]) => Promise<string[]>;
  navigate: (route: string) => void;
}

/** A cancelled dialog changes nothing and stays on the home page. */
export async function runHeroAction(id: HeroActionId, { pickFiles, navigate }: HeroActionDeps): Promise<void> {
  const action = heroActions[id];
  const early = action.storeFirst ? await action.loadStore() : undefined;
  const paths = await pickFiles(action.filterName, action.extensions);
  if (paths.length === 0) return;
  const store = early ?? (await action.loadStore());
  store.getState().addTasksByPaths(paths);
  navigate(action.route);
}
