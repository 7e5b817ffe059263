// The engine's two lock-free handoffs on their own: the record ring holds
// exactly as many records as asked, in order, each whole and apart from its
// neighbours; the mailbox hands over the newest value and never writes the
// slot the reader holds. Then each with a real writer and reader thread
// (also run under TSan).
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "eqplay/lockfree.h"

namespace {

using eqplay::Mailbox;
using eqplay::RecordRing;

// Fills a record of `bytes` with a pattern of `seq`, every byte of it.
void Stamp(void* rec, uint32_t bytes, uint32_t seq) {
  auto* p = static_cast<unsigned char*>(rec);
  for (uint32_t i = 0; i < bytes; ++i) p[i] = static_cast<unsigned char>(seq * 31u + i);
}
bool HasStamp(const void* rec, uint32_t bytes, uint32_t seq) {
  const auto* p = static_cast<const unsigned char*>(rec);
  for (uint32_t i = 0; i < bytes; ++i)
    if (p[i] != static_cast<unsigned char>(seq * 31u + i)) return false;
  return true;
}

struct RingCase {
  uint32_t records, recordBytes;
};

class RecordRingSizes : public testing::TestWithParam<RingCase> {};

TEST_P(RecordRingSizes, HoldsExactlyTheRecordsAskedForInOrderEachWhole) {
  const auto [records, bytes] = GetParam();
  RecordRing ring;
  ASSERT_TRUE(ring.Init(records, bytes));
  EXPECT_EQ(ring.Front(), nullptr);
  uint32_t pushed = 0, popped = 0;
  const auto fill = [&] {  // to full; returns how many went in
    uint32_t n = 0;
    while (void* rec = ring.Back()) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(rec) % 8, 0u);
      Stamp(rec, bytes, pushed++);
      ring.Push();
      if (++n > records) break;
    }
    return n;
  };
  const auto take = [&](uint32_t n) {
    for (uint32_t k = 0; k < n; ++k) {
      const void* rec = ring.Front();
      ASSERT_NE(rec, nullptr) << "record " << popped;
      EXPECT_TRUE(HasStamp(rec, bytes, popped)) << "record " << popped;
      ++popped;
      ring.Pop();
    }
  };
  // Several rounds, so that the indices wrap around more than once.
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(fill(), records);
    const uint32_t half = (records + 1) / 2;
    take(half);
    EXPECT_EQ(fill(), half);  // room for exactly what was taken
    take(records);
    EXPECT_EQ(ring.Front(), nullptr);
  }
  EXPECT_EQ(popped, pushed);
}

INSTANTIATE_TEST_SUITE_P(Sizes, RecordRingSizes,
                         testing::Values(RingCase{1, 8}, RingCase{2, 1}, RingCase{3, 13},
                                         RingCase{7, 4096}, RingCase{64, 24}));

TEST(RecordRing, InitAgainStartsEmptyWithTheNewSize) {
  RecordRing ring;
  ASSERT_TRUE(ring.Init(4, 16));
  for (int i = 0; i < 3; ++i) {
    Stamp(ring.Back(), 16, 1);
    ring.Push();
  }
  ASSERT_TRUE(ring.Init(2, 100));
  EXPECT_EQ(ring.Front(), nullptr);
  int room = 0;
  while (void* rec = ring.Back()) {
    Stamp(rec, 100, static_cast<uint32_t>(room++));
    ring.Push();
  }
  EXPECT_EQ(room, 2);
}

struct Value {
  std::array<uint64_t, 6> v{};  // all equal in a whole value
};

TEST(Mailbox, GivesTheNewestValueOnceAndNothingBeforeTheFirst) {
  Mailbox<Value> box;
  box.Reset();
  EXPECT_EQ(box.Take(), nullptr);
  box.Back().v.fill(1);
  box.Publish();
  const Value* got = box.Take();
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->v[0], 1u);
  EXPECT_EQ(box.Take(), nullptr);  // taken once
  for (uint64_t k = 2; k <= 4; ++k) {
    box.Back().v.fill(k);
    box.Publish();
  }
  got = box.Take();
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->v[5], 4u);  // the newest, the older two skipped
  EXPECT_EQ(box.Take(), nullptr);
}

// The slot the reader took stays as it was, however often the writer
// publishes, until the reader takes again.
TEST(Mailbox, TheTakenSlotIsNeverWrittenUntilTheNextTake) {
  Mailbox<Value> box;
  box.Reset();
  uint64_t next = 1;
  for (int round = 0; round < 6; ++round) {
    box.Back().v.fill(next++);
    box.Publish();
    const Value* held = box.Take();
    ASSERT_NE(held, nullptr);
    const uint64_t seen = held->v[0];
    EXPECT_EQ(seen, next - 1);
    for (int k = 0; k < 5; ++k) {
      Value& back = box.Back();
      EXPECT_NE(&back, held) << "round " << round << ", publish " << k;
      back.v.fill(next++);
      box.Publish();
      for (uint64_t x : held->v) EXPECT_EQ(x, seen) << "round " << round << ", publish " << k;
    }
  }
}

TEST(RecordRingThreads, AReaderThreadGetsEveryRecordWholeAndInOrder) {
  RecordRing ring;
  constexpr uint32_t kBytes = 40, kCount = 20000;
  ASSERT_TRUE(ring.Init(5, kBytes));
  std::thread writer([&] {
    for (uint32_t seq = 0; seq < kCount;) {
      void* rec = ring.Back();
      if (rec == nullptr) {
        std::this_thread::yield();
        continue;
      }
      Stamp(rec, kBytes, seq++);
      ring.Push();
    }
  });
  uint32_t bad = 0, next = 0;
  while (next < kCount) {
    const void* rec = ring.Front();
    if (rec == nullptr) {
      std::this_thread::yield();
      continue;
    }
    if (!HasStamp(rec, kBytes, next)) ++bad;
    ++next;
    ring.Pop();
  }
  writer.join();
  EXPECT_EQ(bad, 0u);
  EXPECT_EQ(ring.Front(), nullptr);
}

TEST(MailboxThreads, AReaderThreadSeesOnlyWholeValuesNewerEachTime) {
  Mailbox<Value> box;
  box.Reset();
  constexpr uint64_t kLast = 20000;
  std::thread writer([&] {
    for (uint64_t k = 1; k <= kLast; ++k) {
      box.Back().v.fill(k);
      box.Publish();
      if (k % 64 == 0) std::this_thread::yield();
    }
  });
  uint64_t last = 0, torn = 0, backwards = 0;
  while (last < kLast) {
    const Value* got = box.Take();
    if (got == nullptr) {
      std::this_thread::yield();
      continue;
    }
    const uint64_t first = got->v[0];
    for (uint64_t x : got->v)
      if (x != first) ++torn;
    if (first <= last) ++backwards;
    last = first;
  }
  writer.join();
  EXPECT_EQ(torn, 0u);
  EXPECT_EQ(backwards, 0u);
  EXPECT_EQ(box.Take(), nullptr);
}

}  // namespace
