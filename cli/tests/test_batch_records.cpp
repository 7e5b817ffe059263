// The batch's worker reports as the parent reads them: a stream of records
// split at every byte comes out whole and in order; a garbled head stops the
// reading instead of waiting for gigabytes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cli/batch_records.h"

namespace {

using kv::cli::EncodeRecord;
using kv::cli::Record;
using kv::cli::RecordKind;
using kv::cli::RecordReader;

// Checks EncodeRecord and RecordReader against each other without any process or pipe. The sample
// records are encoded into one stream, fed to a reader in pieces, drained with TakeAll and
// compared with the originals. The samples cover an empty text, a negative value, a text with a
// NUL and a line break, a value beyond 32 bits and a text of exactly kMaxRecordText. The last test
// damages a head between two good records.
const std::vector<Record> kRecords = {
    {RecordKind::kWarning, 0, "in.wav: the header claims more data than the file holds"},
    {RecordKind::kProgress, 32768, ""},
    {RecordKind::kProgress, -1, ""},
    {RecordKind::kFailure, 0, std::string("a\0b\n", 4)},
    {RecordKind::kProgress, int64_t{1} << 40, ""},
    {RecordKind::kFailure, 0, std::string(kv::cli::kMaxRecordText, 'x')},
};

std::string Stream() {
  std::string s;
  for (const Record& r : kRecords) s += EncodeRecord(r);
  return s;
}

// Drains what is complete so far: Next returns false when no further whole record is there, and a
// later Feed may make it succeed again.
std::vector<Record> TakeAll(RecordReader& reader) {
  std::vector<Record> got;
  for (Record r; reader.Next(&r);) got.push_back(r);
  return got;
}

TEST(BatchRecords, AStreamSplitInTwoAtEveryByteGivesEveryRecordOnce) {
  const std::string s = Stream();
  // Both ends are included, so an empty first piece and an empty second piece are tried too.
  for (size_t cut = 0; cut <= s.size(); ++cut) {
    RecordReader reader;
    reader.Feed(s.data(), cut);
    std::vector<Record> got = TakeAll(reader);
    reader.Feed(s.data() + cut, s.size() - cut);
    for (const Record& r : TakeAll(reader)) got.push_back(r);
    ASSERT_EQ(got, kRecords) << "cut at byte " << cut;
    EXPECT_EQ(reader.Pending(), 0u);
    EXPECT_FALSE(reader.Garbled());
  }
}

TEST(BatchRecords, AStreamFedOneByteAtATimeGivesEachRecordWhenItsLastByteCame) {
  const std::string s = Stream();
  RecordReader reader;
  std::vector<Record> got;
  std::vector<size_t> endsAt;
  for (size_t i = 0; i < s.size(); ++i) {
    reader.Feed(s.data() + i, 1);
    for (const Record& r : TakeAll(reader)) {
      got.push_back(r);
      endsAt.push_back(i + 1);
    }
  }
  EXPECT_EQ(got, kRecords);
  // Ends are running sums of the encoded sizes; a reader that held a record back until the next
  // one began would report a later byte.
  size_t end = 0;
  for (size_t k = 0; k < kRecords.size() && k < endsAt.size(); ++k) {
    end += EncodeRecord(kRecords[k]).size();
    EXPECT_EQ(endsAt[k], end) << "record " << k;
  }
}

TEST(BatchRecords, ALongTextIsCutToTheLimitSoARecordFitsOneWrite) {
  const Record big{RecordKind::kFailure, 0, std::string(kv::cli::kMaxRecordText + 500, 'y')};
  const std::string bytes = EncodeRecord(big);
  EXPECT_LE(bytes.size(), 4096u);  // PIPE_BUF: written at once, never mixed with another's
  RecordReader reader;
  reader.Feed(bytes.data(), bytes.size());
  Record r;
  ASSERT_TRUE(reader.Next(&r));
  EXPECT_EQ(r.text, std::string(kv::cli::kMaxRecordText, 'y'));
}

TEST(BatchRecords, AGarbledHeadStopsTheReading) {
  struct Case {
    const char* name;
    uint32_t kind, length;
  };
  for (const Case& c : {Case{"unknown kind", 9, 0}, Case{"kind zero", 0, 4},
                        Case{"text past the limit", 1, kv::cli::kMaxRecordText + 1},
                        Case{"length of gigabytes", 2, 0xFFFFFFF0u}}) {
    SCOPED_TRACE(c.name);
    std::string s = EncodeRecord(kRecords[0]);
    // Only kind and length are set, at offsets 0 and 4 in the machine's byte order; the other
    // eight bytes stay zero.
    char head[16] = {};
    std::memcpy(head, &c.kind, 4);
    std::memcpy(head + 4, &c.length, 4);
    s.append(head, sizeof head);
    // A good record follows the bad head on purpose: it must not come out, while the one before it
    // still must.
    s += EncodeRecord(kRecords[1]);
    RecordReader reader;
    reader.Feed(s.data(), s.size());
    EXPECT_EQ(TakeAll(reader), std::vector<Record>{kRecords[0]});
    EXPECT_TRUE(reader.Garbled());
  }
}

}  // namespace
