/*
 * Serves a window of an open file as a GInputStream subclass, written in C++ on GObject's C type
 * system. file_range_stream creates the object, then fills in descriptor, start and end; each read
 * moves the offset towards the end, and close gives up the descriptor. GObject knows nothing of
 * C++ lifetimes, so init and finalize build and destroy the descriptor member by hand.
 */
#include "shell/gtk/file_stream.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>

namespace nolu::shell::gtk {
namespace {

struct NoluFileRangeStream {
  GInputStream parent;
  UniqueFd fd;  // constructed in init, destroyed in finalize
  std::uint64_t offset;
  std::uint64_t end;
};

struct NoluFileRangeStreamClass {
  GInputStreamClass parent_class;
};

GType nolu_file_range_stream_get_type();
#define NOLU_FILE_RANGE_STREAM(o) \
  (G_TYPE_CHECK_INSTANCE_CAST((o), nolu_file_range_stream_get_type(), NoluFileRangeStream))

G_DEFINE_TYPE(NoluFileRangeStream, nolu_file_range_stream, G_TYPE_INPUT_STREAM)

gssize nolu_file_range_stream_read(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable,
                                   GError** error) {
  auto* self = NOLU_FILE_RANGE_STREAM(stream);
  if (g_cancellable_set_error_if_cancelled(cancellable, error)) return -1;
  // The offset never passes the end, so the subtraction cannot wrap. With first 100 and length 50,
  // a read of 64 bytes asks for 50, and the next returns 0, which GIO takes as end of stream.
  const std::uint64_t wanted = std::min<std::uint64_t>(count, self->end - self->offset);
  if (wanted == 0) return 0;
  ssize_t n;
  do {
    n = ::pread(self->fd.get(), buffer, wanted, static_cast<off_t>(self->offset));
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    int code = errno;
    g_set_error_literal(error, G_IO_ERROR, g_io_error_from_errno(code), g_strerror(code));
    return -1;
  }
  // Pulling the end back makes it final: later reads return 0 without asking the file, even if it
  // grows again.
  if (n == 0) self->end = self->offset;  // the file is shorter than it was
  self->offset += static_cast<std::uint64_t>(n);
  return n;
}

gboolean nolu_file_range_stream_close(GInputStream* stream, GCancellable*, GError**) {
  NOLU_FILE_RANGE_STREAM(stream)->fd.reset();
  return TRUE;
}

void nolu_file_range_stream_finalize(GObject* object) {
  // GObject frees the instance without running C++ destructors, so the member's runs here, before
  // the parent's finalize.
  NOLU_FILE_RANGE_STREAM(object)->fd.~UniqueFd();
  G_OBJECT_CLASS(nolu_file_range_stream_parent_class)->finalize(object);
}

void nolu_file_range_stream_class_init(NoluFileRangeStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = nolu_file_range_stream_finalize;
  G_INPUT_STREAM_CLASS(klass)->read_fn = nolu_file_range_stream_read;
  G_INPUT_STREAM_CLASS(klass)->close_fn = nolu_file_range_stream_close;
}

void nolu_file_range_stream_init(NoluFileRangeStream* self) {
  // No constructor has run on this memory, and the move assignment in file_range_stream needs a
  // live object to assign to.
  new (&self->fd) UniqueFd();
  self->offset = 0;
  self->end = 0;
}

}  // namespace

ObjectRef<GInputStream> file_range_stream(UniqueFd fd, std::uint64_t first, std::uint64_t length) {
  auto* self = NOLU_FILE_RANGE_STREAM(g_object_new(nolu_file_range_stream_get_type(), nullptr));
  self->fd = std::move(fd);
  self->offset = first;
  self->end = first + length;
  return ObjectRef<GInputStream>::adopt(G_INPUT_STREAM(self));
}

}  // namespace nolu::shell::gtk
