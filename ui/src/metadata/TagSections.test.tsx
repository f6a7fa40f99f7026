import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { createInstance } from 'i18next';
import { I18nextProvider, initReactI18next } from 'react-i18next';
import { afterEach, describe, expect, it, vi } from 'vitest';
import enMetadata from '../../locales/en/metadata.json';
import type { NormalizedMediaDetails } from '../bridge/types';
import { isMultilineTag } from './fields';
import type { MetadataEditorServices } from './services';
import { useMetadataEditorStore } from './store';
import { TagSections } from './TagSections';

const i18n = createInstance();
void i18n.use(initReactI18next).init({
  lng: 'en',
  ns: ['metadata'],
  defaultNS: 'metadata',
  resources: { en: { metadata: enMetadata } },
  interpolation: { escapeValue: false },
});

const COMMENT = 'Recorded live\nsecond take';
const details: NormalizedMediaDetails = {
  path: '/m/song.flac',
  extension: 'flac',
  format: 'flac',
  format_names: 'flac',
  format_long_name: null,
  duration: 3,
  size: 1000,
  streams: [{ index: 0, codec_type: 'audio' } as NormalizedMediaDetails['streams'][number]],
  tags: { title: 'Song', comment: COMMENT, 'lyrics-eng': 'La la\nla' },
  stream_tags: [{}],
  resolution: '',
  title: 'Song',
};

/** The editor's tag boxes, bound to its store as the page binds them. */
function Editor() {
  const { metadata, streamTags, setTag } = useMetadataEditorStore();
  return <TagSections mediaType="audio" metadata={metadata} streamTags={streamTags} onChange={setTag} />;
}

afterEach(cleanup);

describe('multi-line tags', () => {
  it.each([
    ['comment', true],
    ['COMMENT', true],
    ['lyrics', true],
    ['lyrics-eng', true],
    ['Description', true],
    ['title', false],
    ['commentary', false],
    ['album_artist', false],
  ])('%s takes several lines: %s', (key, multiline) => {
    expect(isMultilineTag(key)).toBe(multiline);
  });

  it('keeps a two-line comment, and a line the user adds, from the file to the written copy', async () => {
    const services: MetadataEditorServices = {
      getMediaDetails: vi.fn(async () => details),
      chooseMediaFile: vi.fn(async () => null),
      chooseSavePath: vi.fn(async () => '/out/copy.flac'),
      writeMediaMetadata: vi.fn(async () => {}),
    };
    const t = (key: string) => key;
    await useMetadataEditorStore.getState().loadFile(details.path, services, t);
    render(
      <I18nextProvider i18n={i18n}>
        <Editor />
      </I18nextProvider>,
    );

    const comment = screen.getByRole('textbox', { name: /comment/i }) as HTMLTextAreaElement;
    expect(comment.tagName).toBe('TEXTAREA');
    expect(comment.value).toBe(COMMENT);
    // The All Tags box shows the lyrics on their own lines too.
    fireEvent.click(screen.getByTestId('section-all-toggle'));
    const lyrics = document.querySelector(
      '[data-testid="all-field"][data-key="lyrics-eng"] textarea',
    ) as HTMLTextAreaElement;
    expect(lyrics.value).toBe('La la\nla');

    // The user adds a line to what the field shows.
    fireEvent.change(comment, { target: { value: `${comment.value}\nmixed 2024` } });
    const title = document.querySelector('[data-testid="common-field"][data-key="title"] input')!;
    fireEvent.change(title, { target: { value: 'Song (live)' } });
    await useMetadataEditorStore.getState().saveAsCopy(services, t);
    expect(services.writeMediaMetadata).toHaveBeenCalledWith({
      input_path: '/m/song.flac',
      output_path: '/out/copy.flac',
      metadata: { title: 'Song (live)', comment: `${COMMENT}\nmixed 2024`, 'lyrics-eng': 'La la\nla' },
    });
  });
});
