/*
 * Carries out the steps of reading an object or array, over JSON text by driving the pull reader
 * and over a kept value by moving an index through its members or items. A reader calls open
 * first, asks for the next key or element before each read, skip or capture, and ends with close;
 * the Cursor holds its place between those calls.
 */
#include "ipc/record_source.h"

#include <fmt/format.h>

#include "ipc/json.h"

namespace nolu::ipc::detail {

std::string invalid_length(std::size_t n, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", n, expected);
}

// ---------------------------------------------------------------- JSON text

Result<Json> TextSource::any() { return r_->parse_json(false); }

Status TextSource::open(Cursor&) { return r_->open_container(); }

Status TextSource::read_member(Cursor&, ReadFn read, void* value) {
  NOLU_TRY(r_->colon());
  return read(*this, value);
}

Status TextSource::skip_member(Cursor&) {
  NOLU_TRY(r_->colon());
  return r_->skip_value();
}

Result<Content> TextSource::capture_member(Cursor&) {
  NOLU_TRY(r_->colon());
  return r_->capture();
}

Status TextSource::read_element(Cursor&, ReadFn read, void* value) { return read(*this, value); }

std::string TextSource::end_error(char closing, std::string_view message) {
  r_->settle(closing);
  return r_->error_here(message);
}

Status TextSource::close(Cursor&, char closing) { return closing == '}' ? r_->end_object() : r_->end_array(); }

// ---------------------------------------------------------------- values

Result<Json> ContentSource::any() { return json_from_content(*c_); }

Result<std::optional<std::string>> ContentSource::next_key(Cursor& at) {
  if (at.next >= c_->members.size()) return std::optional<std::string>{};
  return std::optional<std::string>{c_->members[at.next++].first};
}

// next_key has already moved the index past this member, so current_member looks one back; without
// a next_key first, the index would wrap below zero.
Status ContentSource::read_member(Cursor& at, ReadFn read, void* value) {
  ContentSource member(&current_member(at).second, false);
  return read(member, value);
}

Status ContentSource::read_element(Cursor& at, ReadFn read, void* value) {
  ContentSource element(&c_->items[at.next++], false);
  return read(element, value);
}

// Just an array with items left fails here; members left in an object pass. With 5 items and 3
// read, an argument record gives "invalid length 5, expected 3 elements in sequence", another
// array "invalid length 5, expected fewer elements in array".
Status ContentSource::close(Cursor& at, char closing) {
  if (closing != ']' || at.next >= c_->items.size()) return {};
  if (argument_record_) {
    return err(
        invalid_length(c_->items.size(), fmt::format("{} element{} in sequence", at.next, at.next == 1 ? "" : "s")));
  }
  return err(invalid_length(c_->items.size(), "fewer elements in array"));
}

// ---------------------------------------------------------------- readers

Result<MemberReader> MemberReader::open(Source& src) {
  MemberReader members(&src);
  NOLU_TRY(src.open(members.at_));
  return members;
}

Result<ElementReader> ElementReader::open(Source& src) {
  ElementReader elements(&src);
  NOLU_TRY(src.open(elements.at_));
  return elements;
}

}  // namespace nolu::ipc::detail
