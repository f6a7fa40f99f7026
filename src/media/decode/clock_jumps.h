// Clocks that jump: recordings joined end to end (`cat a.ts b.ts`), a broadcast whose
// clock wraps or restarts. FFmpeg marks the containers that may hold them
// (AVFMT_TS_DISCONT: transport and program streams, FLV and their kin); the ffmpeg
// program glues such a clock back together, and the jobs do it the same way.
#pragma once

struct AVFormatContext;

namespace nolu::media {

// True when the opened input's container may restart or leap its clock.
bool clock_may_jump(const AVFormatContext* input);

// The ffmpeg program's rule, in seconds: a time more than 0.1 s before the last one, or
// more than 10 s after the time the last one leads to, is a jump. Pictures that merely
// come faster than the ones before (a variable frame rate) are not.
bool is_clock_jump(double time, double last_time, double expected_time);

// Whether one damaged time stamp flung a picture far beyond the input's end (a flipped
// bit puts it days ahead): it leaps there from the picture before, both far in the rule
// above. Times are seconds from the input's start, `duration` the container's; without
// one (not above 0) nothing is stray. The gaps of a variable frame rate stay within the
// input's length and are never stray. Every container, not only those whose clock may jump.
bool is_stray_picture_time(double time, double last_time, double duration);

}  // namespace nolu::media
