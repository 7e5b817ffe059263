// Reports from a batch worker to its parent, over one pipe per worker. Each
// record is a head (kind, text length, value) and the text, and goes out in
// one write of at most PIPE_BUF bytes; the parent reads whatever the pipe
// gives and takes records out as they become whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kv::cli {

enum class RecordKind : uint32_t { kFailure = 1, kWarning = 2, kProgress = 3 };

struct Record {
  RecordKind kind = RecordKind::kFailure;
  int64_t value = 0;  // kProgress: bytes done; otherwise 0
  std::string text;   // kFailure, kWarning: the message
  bool operator==(const Record&) const = default;
};

// Longest text a record carries; longer texts are cut.
constexpr size_t kMaxRecordText = 3000;

// The bytes of one record (the text cut to kMaxRecordText).
std::string EncodeRecord(const Record& record);

// Takes the records out of a worker's byte stream, however it was split.
class RecordReader {
 public:
  // Appends bytes as read from the pipe.
  void Feed(const char* data, size_t size);
  // The next whole record into *out; false when none is whole yet, or once
  // the stream is garbled.
  bool Next(Record* out);
  // A head no worker writes (an unknown kind or a text past kMaxRecordText):
  // nothing after it can be read.
  bool Garbled() const { return garbled_; }
  // Bytes of a record not yet whole.
  size_t Pending() const { return pending_.size() - start_; }

 private:
  std::string pending_;
  size_t start_ = 0;  // where the next record begins in pending_
  bool garbled_ = false;
};

}  // namespace kv::cli
