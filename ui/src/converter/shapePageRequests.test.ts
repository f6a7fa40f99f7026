// The picture-shape and frame-rate table (tests/transcode/page_shape_requests.json) runs the
// requests the page itself sends: built here with the page's own builders from the media
// details our probe gives for its fixtures (tests/transcode/picture_shape_test.cpp makes them).
import type { NormalizedMediaDetails } from '../bridge/types';
import { audio, describeVideoTable, detailsOf, pageBuilders, video } from '../test/videoPageRequests';

const FIXTURES: Record<string, NormalizedMediaDetails> = {
  // The container names 16:11 pixels, the H.263 inside 12:11.
  'aspect.3gp': detailsOf(
    '/in/aspect.3gp',
    [video(0, 'h263', 352, 288, '15.00', 809_016), audio(1, 'aac', 28_553, 1, 8000)],
    106_598,
    1,
  ),
  // 16:9 PAL, pixels 64:45.
  'pal_wide.mkv': detailsOf('/in/pal_wide.mkv', [video(0, 'h264', 720, 576, '25.00', 0)], 89_698, 0.2),
  // 4:3 stored at 1280x720, pixels 3:4.
  'narrow_43.mp4': detailsOf('/in/narrow_43.mp4', [video(0, 'h264', 1280, 720, '25.00', 6_715_480)], 168_762, 0.2),
  'rate_540_97.mkv': detailsOf('/in/rate_540_97.mkv', [video(0, 'h264', 160, 120, '5.57', 0)], 32_629, 2.156),
};

const { converted, compressed, denoised } = pageBuilders(FIXTURES);

const BUILT: Record<string, () => object> = {
  'h263 with the container aspect denoised': () => denoised('aspect.3gp'),
  'h263 with the container aspect compressed': () => compressed('aspect.3gp'),
  'h263 with the container aspect to mp4': () => converted('aspect.3gp', 'mp4', 'video'),
  'pal 16:9 to webm': () => converted('pal_wide.mkv', 'webm', 'video'),
  '4:3 at 1280x720 to webm': () => converted('narrow_43.mp4', 'webm', 'video'),
  'pal 16:9 to gif': () => converted('pal_wide.mkv', 'gif', 'image'),
  '4:3 at 1280x720 to gif': () => converted('narrow_43.mp4', 'gif', 'image'),
  'pal 16:9 to apng': () => converted('pal_wide.mkv', 'apng', 'image'),
  '4:3 at 1280x720 to apng': () => converted('narrow_43.mp4', 'apng', 'image'),
  '540/97 fps to mpg': () => converted('rate_540_97.mkv', 'mpg', 'video'),
  '540/97 fps to vob': () => converted('rate_540_97.mkv', 'vob', 'video'),
};

describeVideoTable('the picture shape table runs the page requests', 'page_shape_requests.json', BUILT);
