// The fallback fonts of the text watermark.
#include <algorithm>
#include <memory>

#include <fontconfig/fontconfig.h>

#include "base/paths.h"
#include "imaging/watermark.h"

namespace nolu::imaging {
namespace {

// Debian's own files (fonts-noto-cjk, fonts-dejavu-core), for a system whose fontconfig
// finds nothing usable.
constexpr const char* kDebianFonts[] = {
    "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
};

// First what renders Chinese, then any sans-serif face.
constexpr const char* kFontconfigQueries[] = {"sans-serif:lang=zh-cn", "sans-serif"};

struct PatternCloser {
  void operator()(FcPattern* pattern) const { FcPatternDestroy(pattern); }
};
using PatternHandle = std::unique_ptr<FcPattern, PatternCloser>;

// Only outline fonts in an sfnt wrapper: the first candidate that reads is the one used,
// so a bitmap or Type 1 file must never be offered.
bool is_sfnt_outline(FcPattern* match) {
  FcChar8* format = nullptr;
  if (FcPatternGetString(match, FC_FONTFORMAT, 0, &format) != FcResultMatch) return false;
  const std::string_view name(reinterpret_cast<const char*>(format));
  FcBool scalable = FcFalse;
  FcPatternGetBool(match, FC_SCALABLE, 0, &scalable);
  return scalable && (name == "TrueType" || name == "CFF");
}

std::optional<std::string> fontconfig_match(const char* query) {
  PatternHandle pattern(FcNameParse(reinterpret_cast<const FcChar8*>(query)));
  if (!pattern) return std::nullopt;
  FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern);
  FcDefaultSubstitute(pattern.get());
  FcResult result = FcResultNoMatch;
  PatternHandle match(FcFontMatch(nullptr, pattern.get(), &result));
  if (!match || result != FcResultMatch || !is_sfnt_outline(match.get())) return std::nullopt;
  FcChar8* file = nullptr;
  if (FcPatternGetString(match.get(), FC_FILE, 0, &file) != FcResultMatch) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(file));
}

void add_once(std::vector<std::string>& list, std::string path) {
  if (std::find(list.begin(), list.end(), path) == list.end()) list.push_back(std::move(path));
}

}  // namespace

std::filesystem::path packaged_font_path(const std::filesystem::path& resource_dir) {
  return resource_dir / "resources" / "fonts" / "NotoSansSC-Regular.otf";
}

std::vector<std::string> system_font_candidates(const std::optional<std::filesystem::path>& resource_dir) {
  std::vector<std::string> list;
  if (resource_dir) list.push_back(packaged_font_path(*resource_dir).string());
  // The library's own configuration, loaded once per process and safe to share.
  if (FcInit())
    for (const char* query : kFontconfigQueries)
      if (auto path = fontconfig_match(query)) add_once(list, std::move(*path));
  for (const char* path : kDebianFonts) add_once(list, path);
  return list;
}

std::vector<std::string> system_font_candidates() {
  auto resource = paths::resource_dir();
  return system_font_candidates(resource.ok() ? std::optional<std::filesystem::path>(*resource) : std::nullopt);
}

}  // namespace nolu::imaging
