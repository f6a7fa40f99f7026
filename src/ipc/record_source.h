// Internal: where the record readers read from and where the writers write to.
//
// The readers see only the Source interface, so each of them is compiled once for both paths:
// - TextSource: the pull reader over JSON text; members in document order, errors positioned.
// - ContentSource: a parsed value (members in ascending key order) or a value kept aside from
//   either path (document order, duplicates kept); errors carry no position.
// Sources are used by one thread at a time and do not own what they read.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "ipc/json_text.h"

namespace nolu::ipc::detail {

class Source {
 public:
  // The place inside an open object or array.
  struct Cursor {
    bool first = true;     // text: no comma before the first member
    std::size_t next = 0;  // value: the index of the next member or element
  };
  // Reads the value a source stands at into *value (of the type the function knows).
  using ReadFn = Status (*)(Source& src, void* value);

  virtual ~Source() = default;

  // The value here: a null, bool, number or string is consumed; of an array or an object only
  // the kind is told (open it next).
  virtual Result<Scalar> scalar() = 0;
  // Consumes the value here when it is null.
  virtual Result<bool> take_null() = 0;
  // The error text for the value just read (from text: with its position).
  virtual std::string fail(std::string_view message) const = 0;
  // The whole value here, kept aside, or as a parsed value.
  virtual Result<Content> capture() = 0;
  virtual Result<Json> any() = 0;

  // The object or array whose kind scalar() told.
  virtual Status open(Cursor& at) = 0;
  // Object members: the next key, or nullopt after the last one.
  virtual Result<std::optional<std::string>> next_key(Cursor& at) = 0;
  virtual Status read_member(Cursor& at, ReadFn read, void* value) = 0;
  virtual Status skip_member(Cursor& at) = 0;
  virtual Result<Content> capture_member(Cursor& at) = 0;
  // Array elements: true while another element follows.
  virtual Result<bool> next_element(Cursor& at) = 0;
  virtual Status read_element(Cursor& at, ReadFn read, void* value) = 0;
  // A record error met inside the open object ('}') or array (']'), positioned where the
  // reader stops.
  virtual std::string end_error(char closing, std::string_view message) = 0;
  // The reader has read all it wants: the object or array must end here.
  virtual Status close(Cursor& at, char closing) = 0;

  // The raw form behind the source, for a reader that tells the two paths apart (the request's
  // tag); nullptr on the other path.
  virtual TextReader* text_reader() { return nullptr; }
  virtual const Content* content() const { return nullptr; }
};

class TextSource final : public Source {
 public:
  explicit TextSource(TextReader* reader) : r_(reader) {}

  Result<Scalar> scalar() override { return r_->scalar(); }
  Result<bool> take_null() override { return r_->take_null(); }
  std::string fail(std::string_view message) const override { return r_->error_here(message); }
  Result<Content> capture() override { return r_->capture(); }
  Result<Json> any() override;
  Status open(Cursor& at) override;
  Result<std::optional<std::string>> next_key(Cursor& at) override { return r_->next_key(at.first); }
  Status read_member(Cursor& at, ReadFn read, void* value) override;
  Status skip_member(Cursor& at) override;
  Result<Content> capture_member(Cursor& at) override;
  Result<bool> next_element(Cursor& at) override { return r_->next_element(at.first); }
  Status read_element(Cursor& at, ReadFn read, void* value) override;
  std::string end_error(char closing, std::string_view message) override;
  Status close(Cursor& at, char closing) override;
  TextReader* text_reader() override { return r_; }

 private:
  TextReader* r_;
};

class ContentSource final : public Source {
 public:
  // argument_record: this value is the argument record kept aside until its tag was known; an
  // array of it with elements left over reads "expected M elements in sequence". What is nested
  // in it reads with the normal message.
  ContentSource(const Content* content, bool argument_record) : c_(content), argument_record_(argument_record) {}

  Result<Scalar> scalar() override { return c_->scalar; }
  Result<bool> take_null() override { return c_->scalar.kind == Kind::kNull; }
  std::string fail(std::string_view message) const override { return std::string(message); }
  Result<Content> capture() override { return *c_; }
  Result<Json> any() override;
  Status open(Cursor&) override { return {}; }
  Result<std::optional<std::string>> next_key(Cursor& at) override;
  Status read_member(Cursor& at, ReadFn read, void* value) override;
  Status skip_member(Cursor&) override { return {}; }
  Result<Content> capture_member(Cursor& at) override { return current_member(at).second; }
  Result<bool> next_element(Cursor& at) override { return at.next < c_->items.size(); }
  Status read_element(Cursor& at, ReadFn read, void* value) override;
  std::string end_error(char, std::string_view message) override { return std::string(message); }
  Status close(Cursor& at, char closing) override;
  const Content* content() const override { return c_; }

 private:
  const std::pair<std::string, Content>& current_member(const Cursor& at) const { return c_->members[at.next - 1]; }

  const Content* c_;
  bool argument_record_;
};

// The members of an object a source stands at, one at a time.
class MemberReader {
 public:
  static Result<MemberReader> open(Source& src);
  Result<std::optional<std::string>> next_key() { return src_->next_key(at_); }
  Status read(Source::ReadFn read, void* value) { return src_->read_member(at_, read, value); }
  Status skip() { return src_->skip_member(at_); }
  Result<Content> capture() { return src_->capture_member(at_); }
  std::string error(std::string_view message) { return src_->end_error('}', message); }
  Status end() { return src_->close(at_, '}'); }

 private:
  explicit MemberReader(Source* src) : src_(src) {}
  Source* src_;
  Source::Cursor at_;
};

// The elements of an array a source stands at, one at a time.
class ElementReader {
 public:
  static Result<ElementReader> open(Source& src);
  Result<bool> has_next() { return src_->next_element(at_); }
  Status read(Source::ReadFn read, void* value) { return src_->read_element(at_, read, value); }
  std::string error(std::string_view message) { return src_->end_error(']', message); }
  Status end() { return src_->close(at_, ']'); }

 private:
  explicit ElementReader(Source* src) : src_(src) {}
  Source* src_;
  Source::Cursor at_;
};

// Written text, and the first required float that was not finite (written as null, which would
// not read back): "`KEY` of NAME".
struct Out {
  std::string text;
  std::string nonfinite_required;
  bool wrote_nonfinite = false;  // set by the float writers; the record writer resets it
};

std::string invalid_length(std::size_t n, std::string_view expected);

}  // namespace nolu::ipc::detail
