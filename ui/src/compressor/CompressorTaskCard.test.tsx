// The numbers and the hint on a compressor row, for entries planned as the page plans them.
import { cleanup, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import type { MediaStreamInfo, NormalizedMediaDetails } from '../bridge/types';
import { createCompressorTaskByPath } from '../intake/entries';
import { installShell, renderPage, settle } from '../test/pageHarness';
import { streamInfo } from '../test/records';
import type { TaskItem } from '../tasks/types';
import { buildCompressorEntry } from './builders';
import { CompressorTaskCard } from './CompressorTaskCard';

installShell();
afterEach(cleanup);

const stream = (fields: Partial<MediaStreamInfo>): MediaStreamInfo => streamInfo({ codec_type: 'video', ...fields });

function details(path: string, size: number, streams: MediaStreamInfo[]): NormalizedMediaDetails {
  const extension = path.split('.').pop()!;
  return {
    path,
    extension,
    format: extension,
    format_names: extension,
    title: 'clip',
    format_long_name: null,
    duration: 10,
    size,
    streams,
    tags: {},
    stream_tags: streams.map(() => ({})),
    resolution: '320*240',
  };
}

/** An entry after the page's probing pass, at the footer's ratio. */
function planned(path: string, media: NormalizedMediaDetails, ratio: number): TaskItem {
  const entry = createCompressorTaskByPath(path, { args: { ratio, quality: ratio } })!;
  const built = buildCompressorEntry(entry, media);
  return { ...entry, ...built, args: built.args as TaskItem['args'] };
}

async function showRow(task: TaskItem) {
  renderPage(<CompressorTaskCard task={task} probe={{ status: 'idle' }} onRetry={() => {}} />);
  await settle();
}

// An H.264 at 1.5 Mbit/s in 320x240 scores low by its codec and rate alone (27 points), and
// its 10 s take 2,035,000 bytes: what the plan saves decides whether there is room.
const SMALL_H264 = details('/m/clip.mp4', 2_035_000, [
  stream({ index: 0, codec_name: 'h264', width: 320, height: 240, bit_rate: 1_500_000, frame_rate: '25/1' }),
  stream({ index: 1, codec_type: 'audio', codec_name: 'aac', bit_rate: 128_000, sample_rate: 44100, channels: 2 }),
]);

describe('a compressor row', () => {
  it.each([
    // Planned at 547 + 86 kbit/s: 791,250 bytes, 61 % less than the source.
    [50, '~772.71 KB', 'Good compression potential'],
    // Planned at 1098 + 120 kbit/s: 25 % less, and the hint keeps what the source says.
    [90, '~1.45 MB', 'Little room to compress'],
  ])('at ratio %d shows %s and says "%s"', async (ratio, estimate, hint) => {
    await showRow(planned('/m/clip.mp4', SMALL_H264, ratio));
    expect(screen.getByTestId('target-facts').textContent).toContain(estimate);
    expect(screen.getByTestId('score').textContent).toBe(hint);
  });

  it('estimates a GIF near what the GIF job writes, not at its quality in percent', async () => {
    // A 160x120 testsrc GIF of 26,202 bytes; the job wrote 23,510 bytes of it at quality 50.
    const gif = details('/m/anim.gif', 26_202, [
      stream({ codec_name: 'gif', width: 160, height: 120, pix_fmt: 'bgra', frame_rate: '10/1' }),
    ]);
    await showRow(planned('/m/anim.gif', gif, 50));
    expect(screen.getByTestId('target-facts').textContent).toContain('~19.19 KB');
  });
});
