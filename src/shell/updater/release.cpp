/*
 * Parses the update server's answer and decides whether a signed package may be installed as the
 * offered version. Reading an answer validates its version, strips a leading "v" and picks the
 * package for this platform. The release check takes the version out of the signature's trusted
 * comment, requires it to equal the offered text, and then orders that against the installed
 * version. Parsing and ordering share one version parser whose results are views into the caller's
 * text.
 */
#include "shell/updater/release.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cstdint>
#include <vector>

#include "ipc/json.h"

namespace nolu::shell::updater {
namespace {

using nlohmann::json;

std::optional<std::string> optional_text(const json& object, const char* key) {
  auto it = object.find(key);
  // A missing key, a null and a value of another type all count as absent, so a malformed optional
  // field does not fail the whole answer.
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<ReleasePackage> package_in(const json& object) {
  auto url = optional_text(object, "url");
  auto signature = optional_text(object, "signature");
  // A package needs both its address and its signature; with either missing or empty there is no
  // package.
  if (!url || !signature || url->empty() || signature->empty()) return std::nullopt;
  return ReleasePackage{std::move(*url), std::move(*signature)};
}

std::optional<ReleasePackage> platform_package(const json& answer) {
  auto platforms = answer.find("platforms");
  if (platforms != answer.end() && platforms->is_object()) {
    auto entry = platforms->find(std::string(kPlatformKey));
    // Once `platforms` is an object it alone decides: top-level `url` and `signature` are not a
    // fallback for a platform it lacks. They are used only when `platforms` is absent or not an
    // object.
    if (entry == platforms->end() || !entry->is_object()) return std::nullopt;
    return package_in(*entry);
  }
  return package_in(answer);
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    std::size_t at = text.find(separator);
    // Empty parts are kept, so "1..2" gives "1", "" and "2", and the caller can reject the gap.
    // Empty text gives one empty part.
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

bool all_digits(std::string_view part) {
  return !part.empty() && part.find_first_not_of("0123456789") == std::string_view::npos;
}

std::optional<std::uint64_t> number_of(std::string_view part) {
  // "0" is a number but "01" is not, since version numbers have no leading zeros.
  if (!all_digits(part) || (part.size() > 1 && part.front() == '0')) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  // A number beyond 64 bits, such as 18446744073709551616, reports an error here instead of
  // wrapping round.
  if (ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
  return value;
}

struct Version {
  std::uint64_t core[3] = {};
  // Views into the parsed text, which must outlive this object; empty for a plain release.
  std::vector<std::string_view> prerelease;
};

std::optional<Version> parse_version(std::string_view text) {
  // Build data is cut first because it may contain a dash: "1.2.3+a-b" must not be read as a
  // pre-release.
  text = text.substr(0, text.find('+'));
  std::string_view pre;
  // Only the first dash separates, so "1.2.3-rc-1" has the pre-release "rc-1"; "1.2.3-" with
  // nothing after it is refused.
  if (std::size_t dash = text.find('-'); dash != std::string_view::npos) {
    pre = text.substr(dash + 1);
    text = text.substr(0, dash);
    if (pre.empty()) return std::nullopt;
  }
  auto parts = split(text, '.');
  if (parts.size() != 3) return std::nullopt;
  Version version;
  for (int i = 0; i < 3; ++i) {
    auto n = number_of(parts[i]);
    if (!n) return std::nullopt;
    version.core[i] = *n;
  }
  if (!pre.empty()) version.prerelease = split(pre, '.');
  for (auto id : version.prerelease)
    if (id.empty()) return std::nullopt;
  return version;
}

int compare_identifiers(std::string_view a, std::string_view b) {
  const bool na = all_digits(a), nb = all_digits(b);
  if (na && nb) {
    // Digits are compared without conversion, so long ones cannot overflow: "9" is shorter than
    // "10" and sorts first, and at equal length text order is numeric order.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : a.compare(b) > 0 ? 1 : 0;
  }
  if (na != nb) return na ? -1 : 1;  // numeric identifiers sort first
  return a.compare(b) < 0 ? -1 : a.compare(b) > 0 ? 1 : 0;
}

int compare_prerelease(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) {
  // An empty list means a release, which sorts after any pre-release of the same core: 1.0.0 is
  // above 1.0.0-rc.
  if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : a.empty() ? 1 : -1;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
    if (int c = compare_identifiers(a[i], b[i])) return c;
  // When all shared identifiers are equal the longer list is the later one: "alpha" comes before
  // "alpha.1".
  return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

}  // namespace

Result<Release> read_release(std::string_view json_text) {
  auto answer = ipc::parse_json_text(json_text);
  if (!answer.ok()) return err("the update server's answer is not JSON: " + answer.error());
  if (!answer->is_object()) return err(std::string("the update server's answer is not a JSON object"));
  auto version = optional_text(*answer, "version");
  if (!version) return err(std::string("the update server's answer has no `version`"));
  std::string_view bare = *version;
  if (!bare.empty() && bare.front() == 'v') bare.remove_prefix(1);
  if (!parse_version(bare)) return err("the update server's `version` is not a version: " + *version);
  Release release;
  // Stored without the "v", the form check_signed_release compares as text with the signed
  // version.
  release.version = std::string(bare);
  release.notes = optional_text(*answer, "notes");
  release.pub_date = optional_text(*answer, "pub_date");
  release.package = platform_package(*answer);
  release.raw_json = ipc::write_json(*answer);
  return release;
}

std::optional<int> compare_versions(std::string_view a, std::string_view b) {
  auto va = parse_version(a), vb = parse_version(b);
  // No "v" is stripped here, so "v1.2.3" gives nothing; callers pass the bare form.
  if (!va || !vb) return std::nullopt;
  for (int i = 0; i < 3; ++i)
    if (va->core[i] != vb->core[i]) return va->core[i] < vb->core[i] ? -1 : 1;
  return compare_prerelease(va->prerelease, vb->prerelease);
}

}  // namespace nolu::shell::updater

namespace nolu::shell::updater {
namespace {

constexpr std::string_view kVersionField = "version=";

// The values of every "version=" field of the comment.
std::vector<std::string_view> signed_versions(std::string_view comment) {
  std::vector<std::string_view> found;
  std::size_t at = 0;
  while (at < comment.size()) {
    const std::size_t start = comment.find_first_not_of(" \t", at);
    if (start == std::string_view::npos) break;
    std::size_t end = comment.find_first_of(" \t", start);
    if (end == std::string_view::npos) end = comment.size();
    const std::string_view field = comment.substr(start, end - start);
    // The field must begin with the name, so "myversion=1.0.0" does not count.
    if (field.substr(0, kVersionField.size()) == kVersionField) {
      std::string_view version = field.substr(kVersionField.size());
      if (!version.empty() && version.front() == 'v') version.remove_prefix(1);
      // Repeated and empty values are kept too, so that the caller sees every claim and can refuse
      // an ambiguous comment.
      found.push_back(version);
    }
    at = end;
  }
  return found;
}

}  // namespace

Status check_signed_release(std::string_view trusted_comment, std::string_view offered_version,
                            std::string_view installed_version) {
  const auto versions = signed_versions(trusted_comment);
  if (versions.size() != 1)
    return err("the update package's signature does not name exactly one version: the package is refused");
  // Compared as text, so signed "1.2.3+a" does not match offered "1.2.3+b" although the two rank
  // as equal.
  if (versions.front() != offered_version)
    return err("the update package is signed as version " + std::string(versions.front()) + ", not the offered " +
               std::string(offered_version) + ": the package is refused");
  auto order = compare_versions(offered_version, installed_version);
  // Equal and older versions are refused, and so is a pair that cannot be ordered because either
  // text is not a version.
  if (!order || *order <= 0)
    return err("the offered version " + std::string(offered_version) + " is not newer than the installed " +
               std::string(installed_version) + ": the package is refused");
  return {};
}

}  // namespace nolu::shell::updater
