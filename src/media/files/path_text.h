// Names taken from the text of a path, with "/" as the only separator. Nothing here looks at
// the disk. The rules differ from std::filesystem on purpose where the output names need it:
// "a/b/" and "a/b/." name the file "b", the parent of "/" is none, and ".bashrc" has no
// extension.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nolu::media {

class PathText {
 public:
  explicit PathText(std::string_view path);

  // The last component when it is a plain name; none for "", "/", ".." and a leading ".".
  std::optional<std::string> file_name() const;
  // The file name without its extension ("clip.tar.gz" -> "clip.tar", ".bashrc" -> ".bashrc").
  std::optional<std::string> stem() const;
  // The text after the last dot of the file name; none without a dot or when the only dot
  // leads the name; "a." has the empty extension.
  std::optional<std::string> extension() const;
  // The path without its last component: "x.mp4" -> "", "/x.mp4" -> "/", "a/b/" -> "a";
  // none for "" and "/".
  std::optional<std::string> parent() const;

 private:
  bool absolute_ = false;
  std::vector<std::string_view> components_;
};

// The folder of `input_path` (none becomes ".") joined with `stem + ending`, where the stem
// is the input's ("output" without a file name). A bare input name gives the bare new name.
// Bytes that are not UTF-8 become U+FFFD.
std::string derived_output_path(std::string_view input_path, std::string_view ending);

}  // namespace nolu::media
