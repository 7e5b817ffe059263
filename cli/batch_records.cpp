/*
 * EncodeRecord puts a raw Head before the text, and RecordReader rebuilds records from whatever
 * pieces Feed appends to pending_. Next moves start_ past each record it hands out, so a caller
 * repeats it after a Feed until it returns false.
 */
#include "cli/batch_records.h"

#include <limits.h>

#include <algorithm>
#include <cstring>

namespace kv::cli {
namespace {

struct Head {
  uint32_t kind;
  uint32_t length;
  int64_t value;
};
static_assert(sizeof(Head) + kMaxRecordText <= PIPE_BUF, "a record must go out in one write");

bool KnownKind(uint32_t kind) {
  return kind == static_cast<uint32_t>(RecordKind::kFailure) ||
         kind == static_cast<uint32_t>(RecordKind::kWarning) ||
         kind == static_cast<uint32_t>(RecordKind::kProgress);
}

}  // namespace

std::string EncodeRecord(const Record& record) {
  const size_t length = std::min(record.text.size(), kMaxRecordText);
  const Head h{static_cast<uint32_t>(record.kind), static_cast<uint32_t>(length), record.value};
  std::string bytes(reinterpret_cast<const char*>(&h), sizeof h);
  bytes.append(record.text, 0, length);
  return bytes;
}

void RecordReader::Feed(const char* data, size_t size) {
  if (garbled_) return;
  // Drop what was taken before growing, so the buffer stays near one record.
  if (start_ > 0) {
    pending_.erase(0, start_);
    start_ = 0;
  }
  pending_.append(data, size);
}

bool RecordReader::Next(Record* out) {
  if (garbled_ || Pending() < sizeof(Head)) return false;
  Head h;
  // Copied out because start_ can fall at an address not aligned for Head.
  std::memcpy(&h, pending_.data() + start_, sizeof h);
  // Tested before waiting for the text, since a wrong length could keep the reader waiting
  // forever.
  if (!KnownKind(h.kind) || h.length > kMaxRecordText) {
    garbled_ = true;
    return false;
  }
  // start_ stays put, so the head is read again later: with length 10, 20 pending bytes are short
  // of 26.
  if (Pending() < sizeof h + h.length) return false;
  out->kind = static_cast<RecordKind>(h.kind);
  out->value = h.value;
  out->text.assign(pending_, start_ + sizeof h, h.length);
  start_ += sizeof h + h.length;
  return true;
}

}  // namespace kv::cli
