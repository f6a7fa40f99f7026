import { cleanup, render, screen } from '@testing-library/react';
import { createInstance } from 'i18next';
import { I18nextProvider, initReactI18next } from 'react-i18next';
import { afterEach, describe, expect, it, vi } from 'vitest';
import enTask from '../../locales/en/task.json';
import type { NormalizedMediaDetails } from '../bridge/types';
import { streamInfo } from '../test/records';
import { AudioSettingsPanel } from './SettingsPanels';

const i18n = createInstance();
void i18n.use(initReactI18next).init({
  lng: 'en',
  ns: ['task'],
  defaultNS: 'task',
  resources: { en: { task: enTask } },
  interpolation: { escapeValue: false },
});

const hires: NormalizedMediaDetails = {
  path: '/m/hires.flac',
  extension: 'flac',
  format: 'flac',
  format_names: 'flac',
  format_long_name: null,
  duration: 1,
  size: 1000,
  streams: [streamInfo({ index: 0, codec_type: 'audio', codec_name: 'flac', sample_rate: 96000, channels: 2 })],
  tags: {},
  stream_tags: [],
  title: 'hires',
  resolution: '',
};

afterEach(cleanup);

describe('audio panel', () => {
  it("opens on a track without rate or channels without writing any, and offers the source's 96 kHz", () => {
    const onArgs = vi.fn();
    const args = { format: 'flac', audio_tracks: [{ source_stream_index: 0, codec: 'flac', bitrate: 128 }] };
    render(
      <I18nextProvider i18n={i18n}>
        <AudioSettingsPanel args={args} details={hires} onArgs={onArgs} />
      </I18nextProvider>,
    );
    expect(onArgs).not.toHaveBeenCalled();
    expect((screen.getByRole('combobox', { name: 'Channels' }) as HTMLSelectElement).value).toBe('auto');
    expect(screen.getByText('96000 Hz')).toBeTruthy();
  });
});
