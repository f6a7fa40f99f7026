// Internal: the one record-description mechanism and the codecs that read (from JSON text or
// from a value), write (text or value) and describe every field type. A record is described by
// RecordInfo<R>: its name, whether it has an array form, and its fields in order (key, member,
// codec, default yes/no, or a flattened member).
//
// Two sources feed the readers with the same interface:
// - TextSource: the pull reader over JSON text; members in document order, errors positioned.
// - ContentSource: a value (members in ascending key order) or a kept-aside buffer (document
//   order, duplicates kept); errors carry no position.
#pragma once

#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/result.h"
#include "ipc/json.h"
#include "ipc/json_text.h"

namespace nolu::ipc::detail {

// ---------------------------------------------------------------- sources

class TextSource {
 public:
  static constexpr bool kIsText = true;
  explicit TextSource(TextReader* reader) : r_(reader) {}

  Result<Scalar> scalar() { return r_->scalar(); }
  Result<bool> take_null() { return r_->take_null(); }
  std::string fail(std::string_view message) const { return r_->error_here(message); }
  Result<Content> capture() { return r_->capture(); }
  Result<Json> any() { return r_->parse_json(false); }
  TextReader& reader() { return *r_; }

  class MapAccess {
   public:
    explicit MapAccess(TextReader* r) : r_(r) {}
    Result<std::optional<std::string>> next_key() { return r_->next_key(first_); }
    Result<TextSource> value() {
      NOLU_TRY(r_->colon());
      return TextSource(r_);
    }
    Status skip() {
      NOLU_TRY(r_->colon());
      return r_->skip_value();
    }
    Result<Content> capture() {
      NOLU_TRY(r_->colon());
      return r_->capture();
    }
    // A record error met inside this object: positioned where the reader stops.
    std::string end_error(std::string_view message) {
      r_->settle('}');
      return r_->error_here(message);
    }
    Status end() { return r_->end_object(); }

   private:
    TextReader* r_;
    bool first_ = true;
  };

  class SeqAccess {
   public:
    explicit SeqAccess(TextReader* r) : r_(r) {}
    Result<bool> has_next() { return r_->next_element(first_); }
    TextSource element() { return TextSource(r_); }
    std::string end_error(std::string_view message) {
      r_->settle(']');
      return r_->error_here(message);
    }
    Status end() { return r_->end_array(); }

   private:
    TextReader* r_;
    bool first_ = true;
  };

  Result<MapAccess> open_map() {
    NOLU_TRY(r_->open_container());
    return MapAccess(r_);
  }
  Result<SeqAccess> open_seq() {
    NOLU_TRY(r_->open_container());
    return SeqAccess(r_);
  }

 private:
  TextReader* r_;
};

class ContentSource {
 public:
  static constexpr bool kIsText = false;
  // kept: this value is the argument record kept aside from JSON text or from a value for later
  // reading; an array with elements left over then reads "expected M elements in sequence". The
  // records nested in it are read with the normal message.
  ContentSource(const Content* content, bool kept) : c_(content), kept_(kept) {}

  Result<Scalar> scalar() { return c_->scalar; }
  Result<bool> take_null() { return c_->scalar.kind == Kind::kNull; }
  std::string fail(std::string_view message) const { return std::string(message); }
  Result<Content> capture() { return *c_; }
  Result<Json> any() { return json_from_content(*c_); }
  const Content& content() const { return *c_; }
  bool kept() const { return kept_; }

  class MapAccess {
   public:
    MapAccess(const Content* c, bool kept) : c_(c), kept_(kept) {}
    Result<std::optional<std::string>> next_key() {
      if (next_ >= c_->members.size()) return std::optional<std::string>{};
      current_ = &c_->members[next_++];
      return std::optional<std::string>{current_->first};
    }
    Result<ContentSource> value() { return ContentSource(&current_->second, false); }
    Status skip() { return {}; }
    Result<Content> capture() { return current_->second; }
    std::string end_error(std::string_view message) { return std::string(message); }
    Status end() { return {}; }

   private:
    const Content* c_;
    bool kept_;
    std::size_t next_ = 0;
    const std::pair<std::string, Content>* current_ = nullptr;
  };

  class SeqAccess {
   public:
    SeqAccess(const Content* c, bool kept) : c_(c), kept_(kept) {}
    Result<bool> has_next() { return next_ < c_->items.size(); }
    ContentSource element() { return ContentSource(&c_->items[next_++], false); }
    std::string end_error(std::string_view message) { return std::string(message); }
    Status end();

   private:
    const Content* c_;
    bool kept_;
    std::size_t next_ = 0;
  };

  Result<MapAccess> open_map() { return MapAccess(c_, kept_); }
  Result<SeqAccess> open_seq() { return SeqAccess(c_, kept_); }

 private:
  const Content* c_;
  bool kept_;
};

std::string invalid_length(std::size_t n, std::string_view expected);
std::string struct_length_expectation(std::string_view name, std::size_t fields);

// ---------------------------------------------------------------- writing

struct Out {
  std::string text;
  // "KEY of NAME" of the first required float that was not finite (written as null).
  std::string nonfinite_required;
};

void debug_quoted(std::string& out, std::string_view text);

// ---------------------------------------------------------------- codecs

template <class T, class Enable = void>
struct DefaultCodec;  // chosen per C++ type below
template <class T>
using CodecOf = typename DefaultCodec<T>::type;

struct StringCodec {
  using value_type = std::string;
  static constexpr bool kIsFloat = false;
  template <class S>
  static Status read(S& src, std::string& out) {
    NOLU_ASSIGN_OR_RETURN(Scalar v, src.scalar());
    if (v.kind != Kind::kString) return err(src.fail(invalid_type(v, "a string")));
    out = std::move(v.s);
    return {};
  }
  static void write(Out& o, const std::string& v) { append_quoted(o.text, v); }
  static Json value(const std::string& v) { return v; }
  static void debug(std::string& o, const std::string& v) { debug_quoted(o, v); }
};

struct BoolCodec {
  using value_type = bool;
  static constexpr bool kIsFloat = false;
  template <class S>
  static Status read(S& src, bool& out) {
    NOLU_ASSIGN_OR_RETURN(Scalar v, src.scalar());
    if (v.kind != Kind::kBool) return err(src.fail(invalid_type(v, "a boolean")));
    out = v.b;
    return {};
  }
  static void write(Out& o, bool v) { o.text += v ? "true" : "false"; }
  static Json value(bool v) { return v; }
  static void debug(std::string& o, bool v) { o += v ? "true" : "false"; }
};

struct WordU16 { static constexpr std::string_view kWord = "u16"; };
struct WordU32 { static constexpr std::string_view kWord = "u32"; };
struct WordU64 { static constexpr std::string_view kWord = "u64"; };
struct WordUsize { static constexpr std::string_view kWord = "usize"; };
struct WordI32 { static constexpr std::string_view kWord = "i32"; };
struct WordI64 { static constexpr std::string_view kWord = "i64"; };

template <class T, class Word>
struct IntCodec {
  using value_type = T;
  static constexpr bool kIsFloat = false;
  template <class S>
  static Status read(S& src, T& out) {
    NOLU_ASSIGN_OR_RETURN(Scalar v, src.scalar());
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<T>::max());
    constexpr auto kMin = static_cast<std::int64_t>(std::numeric_limits<T>::min());
    switch (v.kind) {
      case Kind::kU64:
        if (v.u > kMax) return err(src.fail(invalid_value(v, Word::kWord)));
        out = static_cast<T>(v.u);
        return {};
      case Kind::kI64:
        if (std::is_unsigned_v<T> || v.i < kMin) return err(src.fail(invalid_value(v, Word::kWord)));
        out = static_cast<T>(v.i);
        return {};
      default: return err(src.fail(invalid_type(v, Word::kWord)));
    }
  }
  static void write(Out& o, T v) { o.text += std::to_string(v); }
  static Json value(T v) { return v; }
  static void debug(std::string& o, T v) { o += std::to_string(v); }
};

float narrow_to_f32(double v);

template <class T>
struct FloatCodec {
  using value_type = T;
  static constexpr bool kIsFloat = true;
  static constexpr std::string_view kWord = std::is_same_v<T, float> ? "f32" : "f64";
  template <class S>
  static Status read(S& src, T& out) {
    NOLU_ASSIGN_OR_RETURN(Scalar v, src.scalar());
    double d = 0;
    switch (v.kind) {
      case Kind::kU64: d = static_cast<double>(v.u); break;
      case Kind::kI64: d = static_cast<double>(v.i); break;
      case Kind::kF64: d = v.f; break;
      default: return err(src.fail(invalid_type(v, kWord)));
    }
    if constexpr (std::is_same_v<T, float>) {
      out = narrow_to_f32(d);
    } else {
      out = d;
    }
    return {};
  }
  static std::string text(T v) {
    if constexpr (std::is_same_v<T, float>) {
      return format_f32(v);
    } else {
      return format_f64(v);
    }
  }
  static void write(Out& o, T v) { o.text += text(v); }
  static Json value(T v) {
    if (!std::isfinite(v)) return nullptr;
    return static_cast<double>(v);
  }
  static void debug(std::string& o, T v) {
    if (std::isnan(v)) {
      o += "NaN";
    } else if (std::isinf(v)) {
      o += v < 0 ? "-inf" : "inf";
    } else {
      o += text(v);
    }
  }
};

struct AnyCodec {
  using value_type = Json;
  static constexpr bool kIsFloat = false;
  template <class S>
  static Status read(S& src, Json& out) {
    NOLU_ASSIGN_OR_RETURN(out, src.any());
    return {};
  }
  static void write(Out& o, const Json& v) { append_json(o.text, v); }
  static Json value(const Json& v) { return v; }
  static void debug(std::string& o, const Json& v) { append_json(o, v); }
};

// Object of text values.
struct TagMapCodec {
  using value_type = std::map<std::string, std::string>;
  static constexpr bool kIsFloat = false;
  template <class S>
  static Status read(S& src, value_type& out) {
    NOLU_ASSIGN_OR_RETURN(Scalar v, src.scalar());
    if (v.kind != Kind::kMap) return err(src.fail(invalid_type(v, "a map")));
    NOLU_ASSIGN_OR_RETURN(auto map, src.open_map());
    while (true) {
      NOLU_ASSIGN_OR_RETURN(auto key, map.next_key());
      if (!key) break;
      NOLU_ASSIGN_OR_RETURN(auto member, map.value());
      std::string text;
      NOLU_TRY(StringCodec::read(member, text));
      out[*key] = std::move(text);
    }
    return map.end();
  }
  static void write(Out& o, const value_type& v) {
    o.text += '{';
    bool first = true;
    for (const auto& [key, text] : v) {
      if (!first) o.text += ',';
      first = false;
      append_quoted(o.text, key);
      o.text += ':';
      append_quoted(o.text, text);
    }
    o.text += '}';
  }
  static Json value(const value_type& v) {
    Json out = Json::object();
    for (const auto& [key, text] : v) out[key] = text;
    return out;
  }
  static void debug(std::string& o, const value_type& v) {
    o += '{';
    bool first = true;
    for (const auto& [key, text] : v) {
      if (!first) o += ", ";
      first = false;
      debug_quoted(o, key);
      o += ": ";
      debug_quoted(o, text);
    }
    o += '}';
  }
};

template <class C>
struct VecCodec {
  using value_type = std::vector<typename C::value_type>;
  static constexpr bool kIsFloat = false;
  template <class S>
  static Status read(S& src, value_type& out) {
    NOLU_ASSIGN_OR_RETURN(Scalar v, src.scalar());
    if (v.kind != Kind::kSeq) return err(src.fail(invalid_type(v, "a sequence")));
    NOLU_ASSIGN_OR_RETURN(auto seq, src.open_seq());
    while (true) {
      NOLU_ASSIGN_OR_RETURN(bool more, seq.has_next());
      if (!more) break;
      auto element = seq.element();
      typename C::value_type item{};
      NOLU_TRY(C::read(element, item));
      out.push_back(std::move(item));
    }
    return seq.end();
  }
  static void write(Out& o, const value_type& v) {
    o.text += '[';
    bool first = true;
    for (const auto& item : v) {
      if (!first) o.text += ',';
      first = false;
      C::write(o, item);
    }
    o.text += ']';
  }
  static Json value(const value_type& v) {
    Json out = Json::array();
    for (const auto& item : v) out.push_back(C::value(item));
    return out;
  }
  static void debug(std::string& o, const value_type& v) {
    o += '[';
    bool first = true;
    for (const auto& item : v) {
      if (!first) o += ", ";
      first = false;
      C::debug(o, item);
    }
    o += ']';
  }
};

template <class C>
struct OptCodec {
  using value_type = std::optional<typename C::value_type>;
  static constexpr bool kIsFloat = false;
  template <class S>
  static Status read(S& src, value_type& out) {
    NOLU_ASSIGN_OR_RETURN(bool is_null, src.take_null());
    if (is_null) {
      out.reset();
      return {};
    }
    typename C::value_type item{};
    NOLU_TRY(C::read(src, item));
    out = std::move(item);
    return {};
  }
  static void write(Out& o, const value_type& v) {
    if (v) {
      C::write(o, *v);
    } else {
      o.text += "null";
    }
  }
  static Json value(const value_type& v) { return v ? C::value(*v) : Json(nullptr); }
  static void debug(std::string& o, const value_type& v) {
    if (!v) {
      o += "None";
      return;
    }
    o += "Some(";
    C::debug(o, *v);
    o += ')';
  }
};

// ---------------------------------------------------------------- records

template <class R>
struct RecordInfo;  // specialised for every record: kName, kArrayForm, fields()

template <class R, class M, class C>
struct FieldDef {
  static constexpr bool kFlattened = false;
  using codec = C;
  std::string_view key;
  M R::*member;
  bool has_default;
};

template <class R, class M>
struct FlatDef {
  static constexpr bool kFlattened = true;
  std::string_view name;  // for the diagnostic text only
  M R::*member;
};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class R, class M>
constexpr FieldDef<R, M, CodecOf<M>> field(std::string_view key, M R::*member) {
  return {key, member, false};
}
// A field that takes its default (the member's initial value) when not given.
template <class R, class M>
constexpr FieldDef<R, M, CodecOf<M>> field_default(std::string_view key, M R::*member) {
  return {key, member, true};
}
template <class C, class R, class M>
constexpr FieldDef<R, M, C> field_with(std::string_view key, M R::*member) {
  return {key, member, false};
}
template <class R, class M>
constexpr FlatDef<R, M> flatten(std::string_view name, M R::*member) {
  return {name, member};
}

template <class Tuple, class F>
void for_each_indexed(const Tuple& t, F&& f) {
  std::apply(
      [&](const auto&... e) {
        std::size_t i = 0;
        (f(e, i++), ...);
      },
      t);
}

template <class R>
struct RecordCodec {
  using value_type = R;
  using Info = RecordInfo<R>;
  static constexpr bool kIsFloat = false;

  static auto fields() { return Info::fields(); }
  static constexpr std::size_t count() { return std::tuple_size_v<decltype(Info::fields())>; }
  static constexpr bool has_flatten() {
    return std::apply([](const auto&... e) { return (std::decay_t<decltype(e)>::kFlattened || ...); },
                      decltype(Info::fields()){});
  }

  template <class S>
  static Status read(S& src, R& out) {
    NOLU_ASSIGN_OR_RETURN(Scalar v, src.scalar());
    if (v.kind == Kind::kMap) return read_object(src, out);
    if (v.kind == Kind::kSeq && Info::kArrayForm && !has_flatten()) return read_array(src, out);
    return err(src.fail(invalid_type(v, "struct " + std::string(Info::kName))));
  }

  // Whether `key` is one of this record's keys (flattened members' keys included).
  static bool has_key(std::string_view key) {
    bool found = false;
    for_each_indexed(fields(), [&](const auto& f, std::size_t) {
      using F = std::decay_t<decltype(f)>;
      if constexpr (F::kFlattened) {
        using Inner = std::decay_t<decltype(std::declval<R>().*(f.member))>;
        if (RecordCodec<Inner>::has_key(key)) found = true;
      } else {
        if (f.key == key) found = true;
      }
    });
    return found;
  }

  template <class S>
  static Status read_object(S& src, R& out) {
    const auto defs = fields();
    std::array<bool, count()> seen{};
    std::vector<std::pair<std::string, Content>> kept;
    NOLU_ASSIGN_OR_RETURN(auto map, src.open_map());
    while (true) {
      NOLU_ASSIGN_OR_RETURN(auto key, map.next_key());
      if (!key) break;
      std::size_t index = own_index(defs, *key);
      if (index == kNone) {
        if constexpr (has_flatten()) {
          NOLU_ASSIGN_OR_RETURN(Content c, map.capture());
          kept.emplace_back(std::move(*key), std::move(c));
        } else {
          NOLU_TRY(map.skip());
        }
        continue;
      }
      if (seen[index]) return err(map.end_error("duplicate field `" + *key + "`"));
      seen[index] = true;
      NOLU_ASSIGN_OR_RETURN(auto member, map.value());
      NOLU_TRY(read_field_at(defs, index, member, out));
    }
    Status settled = settle(defs, seen, kept, out);
    if (!settled.ok()) return err(map.end_error(settled.error()));
    return map.end();
  }

  template <class S>
  static Status read_array(S& src, R& out) {
    const auto defs = fields();
    NOLU_ASSIGN_OR_RETURN(auto seq, src.open_seq());
    bool ended = false;
    std::string failure;
    bool failed = false;
    for_each_indexed(defs, [&](const auto& f, std::size_t index) {
      if (failed) return;
      using F = std::decay_t<decltype(f)>;
      if constexpr (!F::kFlattened) {
        if (!ended) {
          auto more = seq.has_next();
          if (!more.ok()) {
            failed = true;
            failure = more.error();
            return;
          }
          ended = !*more;
        }
        if (ended) {
          if (!f.has_default) {
            failed = true;
            failure = seq.end_error(invalid_length(index, struct_length_expectation(Info::kName, count())));
          }
          return;
        }
        auto element = seq.element();
        Status st = F::codec::read(element, out.*(f.member));
        if (!st.ok()) {
          failed = true;
          failure = st.error();
        }
      }
    });
    if (failed) return err(std::move(failure));
    return seq.end();
  }

  static void write(Out& o, const R& r) {
    o.text += '{';
    bool first = true;
    write_members(o, r, first);
    o.text += '}';
  }

  static void write_members(Out& o, const R& r, bool& first) {
    for_each_indexed(fields(), [&](const auto& f, std::size_t) {
      using F = std::decay_t<decltype(f)>;
      if constexpr (F::kFlattened) {
        using Inner = std::decay_t<decltype(r.*(f.member))>;
        RecordCodec<Inner>::write_members(o, r.*(f.member), first);
      } else {
        if (!first) o.text += ',';
        first = false;
        append_quoted(o.text, f.key);
        o.text += ':';
        const auto& v = r.*(f.member);
        if constexpr (F::codec::kIsFloat) {
          if (!std::isfinite(v) && o.nonfinite_required.empty()) {
            o.nonfinite_required = "`" + std::string(f.key) + "` of " + std::string(Info::kName);
          }
        }
        F::codec::write(o, v);
      }
    });
  }

  static Json value(const R& r) {
    Json out = Json::object();
    add_values(out, r);
    return out;
  }

  static void add_values(Json& out, const R& r) {
    for_each_indexed(fields(), [&](const auto& f, std::size_t) {
      using F = std::decay_t<decltype(f)>;
      if constexpr (F::kFlattened) {
        using Inner = std::decay_t<decltype(r.*(f.member))>;
        RecordCodec<Inner>::add_values(out, r.*(f.member));
      } else {
        out[std::string(f.key)] = F::codec::value(r.*(f.member));
      }
    });
  }

  static void debug(std::string& o, const R& r) {
    o += Info::kName;
    o += " { ";
    bool first = true;
    for_each_indexed(fields(), [&](const auto& f, std::size_t) {
      using F = std::decay_t<decltype(f)>;
      if (!first) o += ", ";
      first = false;
      if constexpr (F::kFlattened) {
        using Inner = std::decay_t<decltype(r.*(f.member))>;
        o += f.name;
        o += ": ";
        RecordCodec<Inner>::debug(o, r.*(f.member));
      } else {
        o += f.key;
        o += ": ";
        F::codec::debug(o, r.*(f.member));
      }
    });
    o += " }";
  }

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  template <class Defs>
  static std::size_t own_index(const Defs& defs, std::string_view key) {
    std::size_t found = kNone;
    for_each_indexed(defs, [&](const auto& f, std::size_t index) {
      using F = std::decay_t<decltype(f)>;
      if constexpr (!F::kFlattened) {
        if (found == kNone && f.key == key) found = index;
      }
    });
    return found;
  }

  template <class Defs, class S>
  static Status read_field_at(const Defs& defs, std::size_t index, S& member, R& out) {
    Status result;
    for_each_indexed(defs, [&](const auto& f, std::size_t i) {
      using F = std::decay_t<decltype(f)>;
      if constexpr (!F::kFlattened) {
        if (i == index) result = F::codec::read(member, out.*(f.member));
      }
    });
    return result;
  }

  // After the last member, in field order: required fields not given, and flattened members
  // read from the kept-aside members that carry their keys.
  template <class Defs>
  static Status settle(const Defs& defs, const std::array<bool, count()>& seen,
                       const std::vector<std::pair<std::string, Content>>& kept, R& out) {
    Status result;
    for_each_indexed(defs, [&](const auto& f, std::size_t index) {
      if (!result.ok()) return;
      using F = std::decay_t<decltype(f)>;
      if constexpr (F::kFlattened) {
        using Inner = std::decay_t<decltype(out.*(f.member))>;
        Content taken;
        taken.scalar.kind = Kind::kMap;
        for (const auto& member : kept) {
          if (RecordCodec<Inner>::has_key(member.first)) taken.members.push_back(member);
        }
        ContentSource source(&taken, false);
        result = RecordCodec<Inner>::read_object(source, out.*(f.member));
      } else {
        if (!seen[index] && !f.has_default && !IsOptional<std::decay_t<decltype(out.*(f.member))>>::value) {
          result = err("missing field `" + std::string(f.key) + "`");
        }
      }
    });
    return result;
  }
};

// ---------------------------------------------------------------- codec choice

template <class T>
struct DefaultCodec<T, std::void_t<decltype(RecordInfo<T>::kName)>> {
  using type = RecordCodec<T>;
};
template <>
struct DefaultCodec<std::string> { using type = StringCodec; };
template <>
struct DefaultCodec<bool> { using type = BoolCodec; };
template <>
struct DefaultCodec<std::uint16_t> { using type = IntCodec<std::uint16_t, WordU16>; };
template <>
struct DefaultCodec<std::uint32_t> { using type = IntCodec<std::uint32_t, WordU32>; };
template <>
struct DefaultCodec<std::uint64_t> { using type = IntCodec<std::uint64_t, WordU64>; };
template <>
struct DefaultCodec<std::int32_t> { using type = IntCodec<std::int32_t, WordI32>; };
template <>
struct DefaultCodec<std::int64_t> { using type = IntCodec<std::int64_t, WordI64>; };
template <>
struct DefaultCodec<float> { using type = FloatCodec<float>; };
template <>
struct DefaultCodec<double> { using type = FloatCodec<double>; };
template <>
struct DefaultCodec<Json> { using type = AnyCodec; };
template <>
struct DefaultCodec<std::map<std::string, std::string>> { using type = TagMapCodec; };
template <class T>
struct DefaultCodec<std::vector<T>> { using type = VecCodec<CodecOf<T>>; };
template <class T>
struct DefaultCodec<std::optional<T>> { using type = OptCodec<CodecOf<T>>; };

// ---------------------------------------------------------------- entry points

template <class T>
Result<T> read_text_with_codec(std::string_view text) {
  TextReader reader(text);
  TextSource source(&reader);
  T out{};
  Status st = CodecOf<T>::read(source, out);
  if (!st.ok()) return err(st.error());
  NOLU_TRY(reader.end_of_text());
  return out;
}

template <class T>
Result<T> read_value_with_codec(const Json& value) {
  Content content = content_from_json(value);
  ContentSource source(&content, false);
  T out{};
  Status st = CodecOf<T>::read(source, out);
  if (!st.ok()) return err(st.error());
  return out;
}

template <class T>
std::string write_text_with_codec(const T& v) {
  Out o;
  CodecOf<T>::write(o, v);
  return std::move(o.text);
}

template <class T>
Json write_value_with_codec(const T& v) {
  return CodecOf<T>::value(v);
}

}  // namespace nolu::ipc::detail
