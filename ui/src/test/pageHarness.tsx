// Page tests in jsdom: a whole page rendered with the language packs of one language, the
// page's bridge on a FakeShell (answering the batch probe with cards of the given media), and
// the stores following the queue's events as after the page's start-up.
import { act, render } from '@testing-library/react';
import { createInstance, type i18n as I18n } from 'i18next';
import { Suspense, type ReactElement } from 'react';
import { I18nextProvider, initReactI18next } from 'react-i18next';
import type { MediaCard, MediaTaskEvent } from '../bridge/types';
import { setTransport } from '../shell';
import { FakeShell, flush } from './fakeShell';

const packs = import.meta.glob('../../locales/*/*.json', { eager: true, import: 'default' }) as Record<
  string,
  Record<string, unknown>
>;

export type Language = 'en' | 'zh';

export function pageI18n(lng: Language): I18n {
  const resources: Record<string, Record<string, Record<string, unknown>>> = {};
  for (const [file, pack] of Object.entries(packs)) {
    const [, language, namespace] = /locales\/(\w+)\/(\w+)\.json$/.exec(file) ?? [];
    (resources[language] ??= {})[namespace] = pack;
  }
  const i18n = createInstance();
  void i18n.use(initReactI18next).init({
    lng,
    fallbackLng: 'en',
    ns: Object.keys(resources.en),
    defaultNS: 'common',
    resources,
    interpolation: { escapeValue: false },
    react: { useSuspense: false },
  });
  return i18n;
}

/** Installs a FakeShell as the page's transport; call before the bridge is first used. */
export function installShell(downloads = '/out'): FakeShell {
  const shell = new FakeShell();
  setTransport(shell);
  // The settings store's first-run output folder.
  shell.handle('plugin:path|resolve_directory', () => downloads);
  shell.handle('media_task_submit', () => null);
  shell.handle('media_task_has_running_by_type', () => false);
  shell.handle('media_task_clear_by_type_with_stop', () => null);
  shell.handle('media_task_cancel_task', () => null);
  return shell;
}

export interface FakeMedia {
  path: string;
  kind: 'video' | 'audio' | 'image';
  size?: number;
  width?: number;
  height?: number;
  broken?: boolean;
}

/** A card as the native batch probe answers it. */
export function mediaCard(media: FakeMedia): MediaCard {
  const extension = media.path.split('.').pop() ?? '';
  const streams: Record<string, unknown>[] = [];
  if (media.kind !== 'audio') {
    streams.push({
      index: 0,
      codec_type: 'video',
      codec_name: media.kind === 'image' ? 'png' : 'h264',
      width: media.width ?? 320,
      height: media.height ?? 240,
      frame_rate: '25.00',
      bit_rate: 500_000,
    });
  }
  if (media.kind !== 'image')
    streams.push({
      index: streams.length,
      codec_type: 'audio',
      codec_name: 'aac',
      channels: 2,
      sample_rate: 44100,
      bit_rate: 128_000,
    });
  return {
    probe: {
      kind: media.kind,
      base: { path: media.path, extension, size: media.size ?? 100_000, format_name: extension, duration: 2 },
      details: { kind: media.kind, details: { streams } },
    },
    thumbnail: null,
  } as unknown as MediaCard;
}

/** Answers the batch probe as the native side does: the first broken path fails the call. */
export function answerCards(shell: FakeShell, media: FakeMedia[]): void {
  const byPath = new Map(media.map((m) => [m.path, m]));
  shell.handle('probe_media_card_batch', (args) => {
    const paths = (args?.paths ?? []) as string[];
    const broken = paths.find((p) => byPath.get(p)?.broken || !byPath.has(p));
    if (broken) throw { code: 'PROBE_FAILED', message: `无法打开输入文件: ${broken}` };
    return paths.map((p) => mediaCard(byPath.get(p)!));
  });
}

export function renderPage(page: ReactElement, lng: Language = 'en') {
  const i18n = pageI18n(lng);
  return render(
    <I18nextProvider i18n={i18n}>
      <Suspense fallback={null}>{page}</Suspense>
    </I18nextProvider>,
  );
}

/** Lets the page's pending answers and renders settle. */
export async function settle(rounds = 3): Promise<void> {
  for (let n = 0; n < rounds; n++) await act(flush);
}

export function taskEvent(task_id: string, e: Partial<MediaTaskEvent>): MediaTaskEvent {
  return {
    task_id,
    task_type: 'convert-to-video',
    file_type: 'video',
    event_type: 'progress',
    progress: null,
    output_path: null,
    output_size: null,
    error_message: null,
    ...e,
  };
}
