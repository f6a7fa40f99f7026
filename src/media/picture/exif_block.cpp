#include "media/picture/exif_block.h"

extern "C" {
#include <libexif/exif-loader.h>
}

#include <exiv2/bmffimage.hpp>
#include <exiv2/error.hpp>
#include <exiv2/exif.hpp>
#include <exiv2/image.hpp>
#include <exiv2/xmp_exiv2.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>

#include "media/files/media_io.h"

namespace nolu::media {
namespace {

using namespace std::string_view_literals;
using Bytes = std::span<const std::uint8_t>;

Bytes bytes_of(const std::string& s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

bool starts_with(Bytes data, std::string_view magic) {
  return data.size() >= magic.size() && std::memcmp(data.data(), magic.data(), magic.size()) == 0;
}

// Reads ranges of a file, each checked to lie inside it before anything is allocated.
class FileWindow {
 public:
  // Only a regular file is read (a FIFO would block the open, a device never end).
  explicit FileWindow(const std::string& path) {
    auto opened = open_user_file_for_reading(path);
    if (!opened.ok()) return;
    file_ = std::move(opened).value();
    struct stat st {};
    if (::fstat(::fileno(file_.get()), &st) == 0) size_ = static_cast<std::uint64_t>(st.st_size);
  }

  std::uint64_t size() const { return size_; }

  // A name that opens this very file again, whatever is now at the path it was opened by.
  std::string descriptor_path() const {
    return file_ ? "/proc/self/fd/" + std::to_string(::fileno(file_.get())) : std::string();
  }

  std::optional<std::string> read(std::uint64_t offset, std::uint64_t length) {
    if (!file_ || offset > size_ || length > size_ - offset) return std::nullopt;
    std::string out(static_cast<std::size_t>(length), '\0');
    if (::fseeko(file_.get(), static_cast<off_t>(offset), SEEK_SET) != 0 ||
        std::fread(out.data(), 1, out.size(), file_.get()) != out.size())
      return std::nullopt;
    return out;
  }

 private:
  StdioFilePtr file_;
  std::uint64_t size_ = 0;
};

// ---------------------------------------------------------------- PNG, WebP and HEIF

// Exiv2's process-wide settings, made once before its first use: its warnings about
// damaged files would go to stderr, its HEIF reader is off until asked for, and the XMP
// toolkit it parses PNG and WebP packets with is not safe from several threads without a
// lock of its own.
void prepare_exiv2() {
  static const bool prepared = [] {
    static std::mutex xmp_mutex;
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    Exiv2::enableBMFF(true);
    Exiv2::XmpParser::initialize(
        [](void* data, bool lock) {
          auto* mutex = static_cast<std::mutex*>(data);
          if (lock) {
            mutex->lock();
          } else {
            mutex->unlock();
          }
        },
        &xmp_mutex);
    return true;
  }();
  (void)prepared;
}

// Exiv2 finds the block inside the container and decodes it; the directories it kept are
// written back as one TIFF structure in the block's own byte order, which is what our
// field reader takes. Exiv2 reads the file we opened (through its descriptor's name), so
// the regular-file check cannot be sidestepped by a name swapped in between. Anything it
// throws (damaged or truncated container, lengths past the end, unknown type) is no block.
std::optional<std::string> exiv2_exif_block(const FileWindow& file) {
  prepare_exiv2();
  try {
    auto image = Exiv2::ImageFactory::open(file.descriptor_path());
    image->readMetadata();
    const Exiv2::ExifData& exif = image->exifData();
    if (exif.empty()) return std::nullopt;
    const Exiv2::ByteOrder order =
        image->byteOrder() == Exiv2::invalidByteOrder ? Exiv2::littleEndian : image->byteOrder();
    Exiv2::Blob blob;
    Exiv2::ExifParser::encode(blob, order, exif);
    if (blob.empty()) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(blob.data()), blob.size());
  } catch (const std::exception&) {  // Exiv2::AnyError derives from std::exception
    return std::nullopt;
  }
}

// ---------------------------------------------------------------- JPEG

struct ExifLoaderDeleter {
  void operator()(ExifLoader* l) const { exif_loader_unref(l); }
};

// libexif is fed from our own open: its loader would fopen the name itself.
std::optional<std::string> jpeg_exif_block(FileWindow& file) {
  std::unique_ptr<ExifLoader, ExifLoaderDeleter> loader(exif_loader_new());
  if (!loader) return std::nullopt;
  constexpr std::uint64_t kBlock = 65536;
  for (std::uint64_t offset = 0; offset < file.size(); offset += kBlock) {
    auto part = file.read(offset, std::min(kBlock, file.size() - offset));
    if (!part) break;
    if (!exif_loader_write(loader.get(), reinterpret_cast<unsigned char*>(part->data()),
                           static_cast<unsigned int>(part->size())))
      break;
  }
  const unsigned char* buffer = nullptr;
  unsigned int size = 0;
  exif_loader_get_buf(loader.get(), &buffer, &size);
  if (!buffer || size == 0) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(buffer), size);
}

}  // namespace

std::optional<std::string> exif_block_of_file(const std::string& path) {
  FileWindow file(path);
  const auto head_text = file.read(0, std::min<std::uint64_t>(16, file.size()));
  if (!head_text) return std::nullopt;
  const Bytes head = bytes_of(*head_text);
  if (starts_with(head, "II*\0"sv) || starts_with(head, "MM\0*"sv)) return file.read(0, file.size());
  if (starts_with(head, "\xff\xd8")) return jpeg_exif_block(file);
  const bool png = starts_with(head, "\x89PNG\r\n\x1a\n");
  const bool webp = starts_with(head, "RIFF") && head.size() >= 12 && std::memcmp(head.data() + 8, "WEBP", 4) == 0;
  const bool heif = head.size() >= 8 && std::memcmp(head.data() + 4, "ftyp", 4) == 0;
  if (png || webp || heif) return exiv2_exif_block(file);
  return std::nullopt;
}

}  // namespace nolu::media
