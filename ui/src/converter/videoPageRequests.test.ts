// The video jobs' table test (tests/transcode/page_requests.json) runs the requests the
// page itself sends. This test builds each of them with the page's own builders from the
// media details of its fixture and checks the table still holds exactly those requests.
import type { NormalizedMediaDetails } from '../bridge/types';
import { streamInfo } from '../test/records';
import { audio, describeVideoTable, detailsOf, pageBuilders, video } from '../test/videoPageRequests';
import { defaultWatermarkConfig } from '../watermark/watermarkStore';

// The media details our probe gives for each fixture (tests/transcode/page_requests_test.cpp makes them).
const FIXTURES: Record<string, NormalizedMediaDetails> = {
  'rate_25.mp4': detailsOf(
    '/in/rate_25.mp4',
    [video(0, 'h264', 160, 120, '25.00', 265_800), audio(1, 'aac', 69_671)],
    86_763,
    2,
  ),
  'rate_23976.mkv': detailsOf(
    '/in/rate_23976.mkv',
    [video(0, 'h264', 160, 120, '23.98', 0), audio(1, 'aac', 0)],
    90_621,
    2.025,
  ),
  'rate_5994.mp4': detailsOf(
    '/in/rate_5994.mp4',
    [video(0, 'h264', 160, 120, '59.94', 626_949), audio(1, 'aac', 69_671)],
    178_250,
    2.002,
  ),
  'variable.mkv': detailsOf('/in/variable.mkv', [video(0, 'h264', 160, 120, '25.00', 0)], 53_419, 2),
  'stampless.avi': detailsOf(
    '/in/stampless.avi',
    [video(0, 'h264', 160, 120, '25.00', 0), audio(1, 'mp3', 64_000)],
    91_446,
    2.115918,
  ),
  'tracks.mkv': detailsOf(
    '/in/tracks.mkv',
    [
      video(0, 'h264', 160, 120, '25.00', 0),
      audio(1, 'aac', 0),
      audio(2, 'aac', 0),
      streamInfo({ index: 3, codec_type: 'subtitle', codec_name: 'subrip' }),
    ],
    104_223,
    2.023,
  ),
  // A phone clip: stored 160x120, shown turned a quarter.
  'portrait.mp4': detailsOf(
    '/in/portrait.mp4',
    [video(0, 'h264', 160, 120, '25.00', 265_800), audio(1, 'aac', 69_671)],
    86_763,
    2,
  ),
  'theora.ogg': detailsOf('/in/theora.ogg', [video(0, 'theora', 160, 120, '25.00', 0)], 40_000, 1),
  'low.webm': detailsOf('/in/low.webm', [video(0, 'vp8', 320, 240, '25.00', 0), audio(1, 'opus', 0)], 26_471, 2.008),
  'full_range.webm': detailsOf('/in/full_range.webm', [video(0, 'vp9', 160, 120, '25.00', 0)], 175_441, 2),
  'square_43.mp4': detailsOf('/in/square_43.mp4', [video(0, 'h264', 160, 120, '25.00', 295_864)], 37_935, 1),
  // The MPEG-1 header's "variable" marker is no rate: our probe gives none for it.
  'variable_marker.mpg': detailsOf(
    '/in/variable_marker.mpg',
    [video(0, 'mpeg1video', 160, 120, '25.00', 0), audio(1, 'mp2', 384_000)],
    223_232,
    2.010911,
  ),
  // Header lengths claiming 18 days; the second also has its clock damaged (every frame 11.6 h).
  'days.avi': detailsOf('/in/days.avi', [video(0, 'mpeg4', 160, 120, '25.00', 380_804)], 100_286, 1_555_200),
  'days_slow_clock.avi': detailsOf(
    '/in/days_slow_clock.avi',
    [video(0, 'mpeg4', 160, 120, '0.00', 0)],
    100_286,
    1_630_746_950_400,
  ),
  // Pictures at 0 s and 15 s of a 16 s clip.
  'long_still.mkv': detailsOf('/in/long_still.mkv', [video(0, 'h264', 160, 120, '1.00', 0)], 9_916, 16),
  'mjpeg.mov': detailsOf(
    '/in/mjpeg.mov',
    [video(0, 'mjpeg', 160, 120, '25.00', 1_199_864), audio(1, 'aac', 69_671)],
    320_273,
    2,
  ),
  'h263.3gp': detailsOf(
    '/in/h263.3gp',
    [video(0, 'h263', 176, 144, '25.00', 790_168), audio(1, 'aac', 26_954, 1, 8000)],
    206_465,
    2,
  ),
  'theora.ogv': detailsOf(
    '/in/theora.ogv',
    [video(0, 'theora', 160, 120, '25.00', 0), audio(1, 'vorbis', 80_000)],
    829_429,
    2,
  ),
  'theora_voice.ogg': detailsOf(
    '/in/theora_voice.ogg',
    [video(0, 'theora', 160, 120, '25.00', 0), audio(1, 'vorbis', 80_000)],
    111_527,
    2,
  ),
  'surround.mp4': detailsOf(
    '/in/surround.mp4',
    [video(0, 'h264', 160, 120, '25.00', 265_800), audio(1, 'aac', 190_013, 6, 48000)],
    117_013,
    2,
  ),
  'still.mp4': detailsOf('/in/still.mp4', [video(0, 'h264', 160, 120, '25.00', 4_644)], 2_214, 2),
  // Every third frame left out, every other one late: the average rate is no frame's step.
  'variable.mp4': detailsOf('/in/variable.mp4', [video(0, 'h264', 160, 120, '16.84', 525_571)], 130_016, 2),
  // A camcorder's AVCHD clip: H.264 and AC-3 5.1 in a transport stream named ".mts".
  'camcorder.mts': detailsOf(
    '/in/camcorder.mts',
    [video(0, 'h264', 160, 120, '25.00', 0), audio(1, 'ac3', 384_000, 6, 48000)],
    187_624,
    2.016,
  ),
  // Broadcast H.264 with MPEG audio in a transport stream named ".ts".
  'broadcast.ts': detailsOf(
    '/in/broadcast.ts',
    [video(0, 'h264', 160, 120, '25.00', 0), audio(1, 'mp2', 384_000, 1, 48000)],
    242_896,
    2.010022,
  ),
  // Pictures at 0 s and 15 s (each of one 25 fps frame) with 20 s of sound: the average rate is 2 in 15 s.
  'stills_0_15.mp4': detailsOf(
    '/in/stills_0_15.mp4',
    [video(0, 'h264', 160, 120, '0.13', 415), audio(1, 'aac', 69_202)],
    178_914,
    20,
  ),
  // A still picture in Theora with Vorbis sound: libtheora codes each repeated picture as an empty packet.
  'still_voice.ogg': detailsOf(
    '/in/still_voice.ogg',
    [video(0, 'theora', 160, 120, '25.00', 0), audio(1, 'vorbis', 80_000)],
    10_800,
    2,
  ),
};

const { converted, compressed, denoised, watermarked } = pageBuilders(FIXTURES);

// The picture the user picked; the table test puts its own in its place.
const imageWatermark = { ...defaultWatermarkConfig, type: 'image' as const, imagePath: '{image}' };

const BUILT: Record<string, () => object> = {
  '25 fps to mp4': () => converted('rate_25.mp4', 'mp4', 'video'),
  '25 fps to mkv': () => converted('rate_25.mp4', 'mkv', 'video'),
  '23.976 fps to mp4': () => converted('rate_23976.mkv', 'mp4', 'video'),
  '23.976 fps to mkv': () => converted('rate_23976.mkv', 'mkv', 'video'),
  '59.94 fps to mp4': () => converted('rate_5994.mp4', 'mp4', 'video'),
  '59.94 fps to mkv': () => converted('rate_5994.mp4', 'mkv', 'video'),
  'variable rate to mp4': () => converted('variable.mkv', 'mp4', 'video'),
  'stampless avi to mp4': () => converted('stampless.avi', 'mp4', 'video'),
  'stampless avi at 30': () => converted('stampless.avi', 'mp4', 'video', { frame_rate: '30' }),
  'stampless avi to gif': () => converted('stampless.avi', 'gif', 'image'),
  'low webm compressed': () => compressed('low.webm'),
  'portrait clip denoised': () => denoised('portrait.mp4'),
  'portrait clip to gif': () => converted('portrait.mp4', 'gif', 'image'),
  'theora ogg to gif': () => converted('theora.ogg', 'gif', 'image'),
  'two tracks compressed': () => compressed('tracks.mkv'),
  'two tracks and chapters to mkv': () => converted('tracks.mkv', 'mkv', 'video'),
  'two tracks and chapters to mp4': () => converted('tracks.mkv', 'mp4', 'video'),
  'two tracks and a subtitle to webm': () => converted('tracks.mkv', 'webm', 'video'),
  'two tracks and a subtitle to avi': () => converted('tracks.mkv', 'avi', 'video'),
  'full range vp9 to mp4': () => converted('full_range.webm', 'mp4', 'video'),
  'full range vp9 compressed': () => compressed('full_range.webm'),
  'square 4:3 clip at 1280x720': () => converted('square_43.mp4', 'mp4', 'video', { resolution: '1280x720' }),
  'variable marker mpeg-1 to mp4': () => converted('variable_marker.mpg', 'mp4', 'video'),
  'variable marker mpeg-1 watermarked': () => watermarked('variable_marker.mpg'),
  'damaged avi to gif': () => converted('days.avi', 'gif', 'image'),
  'damaged avi with a slow clock to gif': () => converted('days_slow_clock.avi', 'gif', 'image'),
  'long still mkv to gif': () => converted('long_still.mkv', 'gif', 'image'),
  'mjpeg mov compressed': () => compressed('mjpeg.mov'),
  'mjpeg mov compressed at 10': () => compressed('mjpeg.mov', 10),
  'h263 3gp compressed': () => compressed('h263.3gp'),
  'h263 3gp compressed at 10': () => compressed('h263.3gp', 10),
  'theora ogv compressed': () => compressed('theora.ogv'),
  'theora ogv compressed at 10': () => compressed('theora.ogv', 10),
  'theora ogg denoised': () => denoised('theora_voice.ogg'),
  'theora ogg compressed': () => compressed('theora_voice.ogg'),
  '5.1 sound compressed': () => compressed('surround.mp4'),
  'variable rate mp4 compressed': () => compressed('variable.mp4'),
  // The settings dialog's encoder choice on a probed entry.
  'h264 clip compressed as h265': () => ({ ...compressed('rate_25.mp4'), codec: 'h265' }),
  'still h264 clip compressed as h265': () => ({ ...compressed('still.mp4'), codec: 'h265' }),
  'camcorder 5.1 mts compressed': () => compressed('camcorder.mts'),
  'still h264 clip to ogv': () => converted('still.mp4', 'ogv', 'video'),
  'still theora ogg with an image watermark': () => watermarked('still_voice.ogg', imageWatermark),
  'two tracks to flv': () => converted('tracks.mkv', 'flv', 'video'),
  '5.1 sound to wmv': () => converted('surround.mp4', 'wmv', 'video'),
  // FFmpeg's AC-3 decoder calls its 5.1 "5.1(side)", which Opus opens only as the standard 5.1.
  'camcorder 5.1 mts to webm': () => converted('camcorder.mts', 'webm', 'video'),
  'camcorder 5.1 mts denoised': () => denoised('camcorder.mts'),
  'broadcast ts denoised': () => denoised('broadcast.ts'),
  'stills at 0 s and 15 s to gif': () => converted('stills_0_15.mp4', 'gif', 'image'),
  'stills at 0 s and 15 s to apng': () => converted('stills_0_15.mp4', 'apng', 'image'),
  'stills at 0 s and 15 s to mpg': () => converted('stills_0_15.mp4', 'mpg', 'video'),
  'stills at 0 s and 15 s to vob': () => converted('stills_0_15.mp4', 'vob', 'video'),
};

describeVideoTable('the video jobs table runs the page requests', 'page_requests.json', BUILT);
