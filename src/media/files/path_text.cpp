/*
 * Splits a path into components once and answers for its name, stem, extension and parent from
 * that list. derived_output_path uses these answers to put a new ending on an input's stem in the
 * same folder. The file system is not consulted, so ".." is kept as a component and not resolved.
 */
#include "media/files/path_text.h"

#include "base/text.h"

namespace nolu::media {

PathText::PathText(std::string_view path) {
  absolute_ = !path.empty() && path.front() == '/';
  std::size_t at = 0;
  while (at <= path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(at, end - at);
    // A "." names the folder it stands in, so only a leading one says anything.
    bool leading = components_.empty() && !absolute_;
    // Doubled and trailing slashes give empty parts, which are dropped: "/a//b/./c/" becomes a, b,
    // c, while "./a" keeps its ".".
    if (!part.empty() && (part != "." || leading)) components_.push_back(part);
    at = end + 1;
  }
}

std::optional<std::string> PathText::file_name() const {
  if (components_.empty()) return std::nullopt;
  std::string_view last = components_.back();
  if (last == ".." || last == ".") return std::nullopt;
  return std::string(last);
}

std::optional<std::string> PathText::stem() const {
  auto name = file_name();
  if (!name) return std::nullopt;
  auto dot = name->rfind('.');
  if (dot == std::string::npos || dot == 0) return name;
  return name->substr(0, dot);
}

std::optional<std::string> PathText::extension() const {
  auto name = file_name();
  if (!name) return std::nullopt;
  auto dot = name->rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  return name->substr(dot + 1);
}

// "a" has the parent "" and "/a" has "/", but "/" and an empty path have none.
std::optional<std::string> PathText::parent() const {
  if (components_.empty()) return std::nullopt;
  std::string out = absolute_ ? "/" : "";
  for (std::size_t i = 0; i + 1 < components_.size(); ++i) {
    if (i > 0) out += '/';
    out += components_[i];
  }
  return out;
}

std::string derived_output_path(std::string_view input_path, std::string_view ending) {
  PathText input(input_path);
  // "a/.." has no usable name and leads to "a/output" plus the ending; "/" has no parent either
  // and leads to "./output" plus the ending.
  std::string stem = input.stem().value_or("output");
  if (!text::is_valid_utf8(stem)) stem = "output";
  std::string name = stem + std::string(ending);
  std::string folder = input.parent().value_or(".");
  std::string joined;
  // A slash after an empty folder would move the file to the root.
  if (folder.empty()) joined = name;
  else if (folder.back() == '/') joined = folder + name;
  else joined = folder + "/" + name;
  return text::to_valid_utf8(joined);
}

}  // namespace nolu::media
