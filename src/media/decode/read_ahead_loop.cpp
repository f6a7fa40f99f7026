/*
 * Sets up and ends the threads that read an input for another.
 */
#include "media/decode/read_ahead_loop.h"

#include <pthread.h>

#include "media/files/media_io.h"

namespace nolu::media {

void begin_reading_thread(const char* name) {
  pthread_setname_np(pthread_self(), name);
  mark_thread_as_reading_for_another();
}

void join_reading_thread(std::thread& thread, AVFormatContext* input, bool still_reading) {
  if (!thread.joinable()) return;
  // Must precede the join, which would otherwise wait for a blocked read to finish.
  if (still_reading) set_reads_interrupted(input, true);
  thread.join();
  if (still_reading) set_reads_interrupted(input, false);
}

}  // namespace nolu::media
