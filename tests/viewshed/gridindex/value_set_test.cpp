#include "GPZUFunctions/viewshed/gridindex/ValueSet.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <set>
#include <thread>
#include <vector>

namespace {

using Set = Zu::ValueSet<int>;

std::vector<int> Values(Set& s) {
  std::vector<int> v;
  for (int x : s) v.push_back(x);
  return v;
}

std::vector<int16_t> UsedChain(Set::Chunk* c) {
  std::vector<int16_t> v;
  for (int16_t k = c->usedHead; k != c->capacity; k = (*c)[k].next) v.push_back(k);
  return v;
}

// Takes from a new set fill chunk 0 in slot order; the chunk relinks in
// slot order when full, and the next take appends a second chunk.
TEST(ValueSet, TakesFillChunksInSlotOrderAndAppendNewOnes) {
  Set s(3);
  s.Add(10);
  Set::Chunk* first = s.current();
  EXPECT_EQ(first->freeHead, 1);
  EXPECT_EQ(first->usedHead, 0);
  EXPECT_EQ(first->freeCount, 2);
  s.Add(11);
  EXPECT_EQ(UsedChain(first), (std::vector<int16_t>{1, 0}));  // newest first while not full
  s.Add(12);
  EXPECT_EQ(first->freeHead, 3);
  EXPECT_EQ(UsedChain(first), (std::vector<int16_t>{0, 1, 2}));
  s.Add(13);
  ASSERT_EQ(s.chunks().size(), 2u);
  EXPECT_EQ(s.chunks().front(), first);
  EXPECT_EQ(s.current(), s.chunks().back());
  EXPECT_EQ(Values(s), (std::vector<int>{10, 11, 12, 13}));
  EXPECT_EQ(s.LiveCount(), 4u);
}

// A chunk is chosen again only with more than a tenth of its slots free.
TEST(ValueSet, ReusesAChunkOnlyAboveTenPercentFree) {
  struct Case {
    int16_t capacity;
    int16_t freed;
    bool reused;
  };
  for (const Case& c : {Case{10, 1, false}, Case{10, 2, true}, Case{100, 10, false}, Case{100, 11, true},
                        Case{32767, 3276, false}, Case{32767, 3277, true}, Case{1, 1, true}}) {
    Set s(c.capacity);
    for (int i = 0; i < c.capacity; ++i) s.Add(i);
    auto it = s.begin();
    for (int i = 0; i < c.freed; ++i) it.Erase();
    Set::Chunk* only = s.chunks().front();
    s.ChunkWithFreeSlot();
    EXPECT_EQ(s.current() == only, c.reused) << c.capacity << " slots, " << c.freed << " free";
    EXPECT_EQ(s.chunks().size(), c.reused ? 1u : 2u);
  }
}

TEST(ValueSet, OfEqualChunksTheOlderIsChosen) {
  Set s(10);
  for (int i = 0; i < 20; ++i) s.Add(i);
  ASSERT_EQ(s.chunks().size(), 2u);
  // Free 5 slots in each chunk.
  auto it = s.begin();
  for (int i = 0; i < 5; ++i) it.Erase();
  it = s.begin();
  while (it.chunk() != s.chunks().back()) ++it;
  for (int i = 0; i < 5; ++i) it.Erase();
  EXPECT_EQ(s.ChunkWithFreeSlot(), s.chunks().front());
}

// Erasing the head returns the new head with the end as its predecessor;
// erasing a later slot returns its successor; the last erase resets the
// chunk and ReleaseEmptyChunks frees it.
TEST(ValueSet, EraseKeepsChainsAndEmptyChunksAreFreed) {
  Set s(4);
  s.Add(0);
  s.Add(1);
  s.Add(2);  // used chain 2, 1, 0
  Set::Chunk* c = s.current();
  int16_t next, prev;
  c->Erase(1, 2, &next, &prev);
  EXPECT_EQ(next, 0);
  EXPECT_EQ(prev, 2);
  c->Erase(2, c->capacity, &next, &prev);
  EXPECT_EQ(next, 0);
  EXPECT_EQ(prev, c->capacity);
  c->Erase(0, c->capacity, &next, &prev);
  EXPECT_EQ(c->freeCount, 4);
  EXPECT_EQ(c->usedHead, 4);
  EXPECT_EQ(c->freeHead, 0);
  EXPECT_EQ(s.begin(), s.end());
  s.ReleaseEmptyChunks();
  EXPECT_EQ(s.chunks().size(), 1u);  // the chunk chosen afresh
  EXPECT_NE(s.chunks().front(), nullptr);
}

// FreeEmptyChunks gives back exactly the chunks left without a record,
// wherever they stand in the list and whether or not one is current: the
// other chunks keep their records in order, nothing new is made, and the
// next take reuses a surviving chunk with room or makes one.
TEST(ValueSet, FreeEmptyChunksGivesBackOnlyChunksWithoutRecords) {
  struct Case {
    const char* name;
    std::vector<int> erased;  // of records 0..11, three chunks of four
    size_t freed;
    bool currentKept;  // the last chunk (current) survives
  };
  const std::vector<Case> cases = {
      {"none empty", {1, 6, 11}, 0, true},
      {"the first", {0, 1, 2, 3}, 1, true},
      {"the middle and the last", {4, 5, 6, 7, 8, 9, 10, 11, 2}, 2, false},
      {"all", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Zu::ChunkPool pool(Set::ChunkBytes(4), Set::kAlign);
    Set s(4, &pool);
    for (int i = 0; i < 12; ++i) s.Add(i);
    ASSERT_EQ(s.chunks().size(), 3u);
    Set::Chunk* last = s.current();
    for (auto it = s.begin(); it != s.end();)
      if (std::find(c.erased.begin(), c.erased.end(), *it) != c.erased.end())
        it.Erase();
      else
        ++it;
    std::vector<int> before = Values(s);
    EXPECT_EQ(s.FreeEmptyChunks(), c.freed);
    EXPECT_EQ(s.chunks().size(), 3u - c.freed);
    EXPECT_EQ(pool.Kept(), c.freed);
    EXPECT_EQ(Values(s), before);
    EXPECT_EQ(s.current() == last, c.currentKept);
    for (const Set::Chunk* k : s.chunks()) EXPECT_LT(k->freeCount, k->capacity);
    // Room is taken where a chunk has it, else from the pool.
    s.Add(100);
    EXPECT_EQ(s.LiveCount(), 12u - c.erased.size() + 1);
    const std::vector<int> after = Values(s);
    EXPECT_EQ(std::count(after.begin(), after.end(), 100), 1);
    EXPECT_EQ(s.FreeEmptyChunks(), 0u);
  }
}

// Against a model of the chains as plain lists: a take pops the head of the
// free chain (erased slots newest first, then the slots never taken in slot
// order), the used chain lists takes newest first until the chunk is full
// and then in slot order, and an emptied chunk frees its slots in slot
// order again. Random takes and erases on small chunks, several seeds.
TEST(ValueSet, TakesAndErasesFollowTheChainModel) {
  struct Model {
    std::vector<int16_t> free, used;  // heads first
    explicit Model(int16_t n) { Reset(n); }
    void Reset(int16_t n) {
      free.clear();
      used.clear();
      for (int16_t k = 0; k < n; ++k) free.push_back(k);
    }
  };
  for (int16_t capacity : {int16_t{1}, int16_t{5}, int16_t{13}})
    for (uint32_t seed = 1; seed <= 4; ++seed) {
      SCOPED_TRACE(std::to_string(capacity) + " slots, seed " + std::to_string(seed));
      Set s(capacity);
      s.Add(0);
      Set::Chunk* c = s.current();
      Model m(capacity);
      m.free.erase(m.free.begin());
      m.used.insert(m.used.begin(), 0);
      uint32_t x = seed;
      auto next = [&x] { return x = x * 1103515245u + 12345u, (x >> 16) & 0x7fff; };
      for (int step = 0; step < 400; ++step) {
        const bool take = !m.free.empty() && (m.used.empty() || next() % 2 == 0);
        if (take) {
          const int16_t want = m.free.front();
          m.free.erase(m.free.begin());
          int* v = c->TakeSlot(0);
          ASSERT_EQ(v, &(*c)[want].value) << "step " << step;
          m.used.insert(m.used.begin(), want);
          if (m.free.empty()) {
            m.used.clear();
            for (int16_t k = 0; k < capacity; ++k) m.used.push_back(k);
          }
        } else {
          const size_t at = next() % m.used.size();
          const int16_t slot = m.used[at];
          const int16_t prev = at == 0 ? capacity : m.used[at - 1];
          int16_t ns, np;
          c->Erase(slot, prev, &ns, &np);
          m.used.erase(m.used.begin() + static_cast<std::ptrdiff_t>(at));
          m.free.insert(m.free.begin(), slot);
          if (m.used.empty()) m.Reset(capacity);
        }
        ASSERT_EQ(UsedChain(c), m.used) << "step " << step;
        ASSERT_EQ(c->freeCount, static_cast<int16_t>(m.free.size()));
      }
    }
}

// Slots past the last one taken are never written: a chunk from a pool,
// filled with a pattern beforehand, keeps it there after takes, erases
// and takes again.
TEST(ValueSet, SlotsNeverTakenAreNotWritten) {
  Zu::ChunkPool pool(Set::ChunkBytes(64), Set::kAlign);
  void* mem = pool.Take();
  std::memset(mem, 0xAB, Set::ChunkBytes(64));
  pool.Give(mem);
  Set s(64, &pool);
  for (int i = 0; i < 10; ++i) s.Add(i);
  auto it = s.begin();
  it.Erase();
  ++it;
  it.Erase();
  for (int i = 0; i < 4; ++i) s.Add(100 + i);  // two erased slots, then 10 and 11
  ASSERT_EQ(s.current(), static_cast<Set::Chunk*>(mem));
  EXPECT_EQ(UsedChain(s.current()).size(), 12u);
  const auto* bytes = reinterpret_cast<const unsigned char*>(&(*s.current())[12]);
  const size_t rest = Set::ChunkBytes(64) - static_cast<size_t>(bytes - static_cast<const unsigned char*>(mem));
  EXPECT_EQ(std::count(bytes, bytes + rest, 0xAB), static_cast<std::ptrdiff_t>(rest));
}

// A large chunk is a mapping of its own whose pages are resident only as
// far as records have been written: a few records in a chunk of some
// megabytes hold a page or two, and a full chunk holds all its pages.
TEST(ValueSet, ALargeChunkHoldsOnlyThePagesItsRecordsReached) {
  std::ifstream thp("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string mode((std::istreambuf_iterator<char>(thp)), std::istreambuf_iterator<char>());
  if (mode.find("[always]") != std::string::npos) GTEST_SKIP() << "huge pages back any touched page";
  struct Record {
    double v[8];
  };
  using Big = Zu::ValueSet<Record>;
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  auto resident = [&](const void* p, size_t bytes) {
    const auto a = reinterpret_cast<uintptr_t>(p) & ~(page - 1);
    const size_t n = (reinterpret_cast<uintptr_t>(p) + bytes - a + page - 1) / page;
    std::vector<unsigned char> in(n);
    EXPECT_EQ(mincore(reinterpret_cast<void*>(a), n * page, in.data()), 0);
    return static_cast<size_t>(std::count_if(in.begin(), in.end(), [](unsigned char c) { return (c & 1) != 0; }));
  };
  const size_t bytes = Big::ChunkBytes(Big::kDefaultCapacity);
  ASSERT_GE(bytes, Zu::kMappedChunkBytes);
  Big s(Big::kDefaultCapacity);
  for (int i = 0; i < 10; ++i) s.Add(Record{{double(i)}});
  EXPECT_LE(resident(s.current(), bytes), 2u);
  for (int i = 10; i < Big::kDefaultCapacity; ++i) s.Add(Record{{double(i)}});
  EXPECT_EQ(s.chunks().size(), 1u);
  EXPECT_EQ(resident(s.current(), bytes), (bytes + page - 1) / page);
  EXPECT_EQ(s.LiveCount(), static_cast<uint64_t>(Big::kDefaultCapacity));
}

TEST(ValueSet, MarksSlotsWithTheSetsMarkAtTheTake) {
  Set s(8);
  s.Add(1);
  s.set_mark(1);
  s.Add(2);
  s.set_mark(0);
  s.Add(3);
  std::vector<bool> marks;
  for (auto it = s.begin(); it != s.end(); ++it) marks.push_back(it.marked());
  EXPECT_EQ(marks, (std::vector<bool>{false, true, false}));  // newest first: 3, 2, 1
}

TEST(ValueSet, IterationSkipsEmptyChunksAndClearEmptiesTheSet) {
  Set s(2);
  for (int i = 0; i < 6; ++i) s.Add(i);
  auto it = s.begin();
  it.Erase();
  it.Erase();  // first chunk empty
  EXPECT_EQ(Values(s), (std::vector<int>{2, 3, 4, 5}));
  s.Clear();
  EXPECT_TRUE(s.chunks().empty());
  EXPECT_EQ(s.current(), nullptr);
  EXPECT_EQ(s.begin(), s.end());
  s.Add(7);
  EXPECT_EQ(s.chunks().size(), 1u);
}

TEST(ValueSet, ZeroSlotsPerChunkIsTakenAsOne) {
  Set s(0);
  EXPECT_EQ(s.capacity(), 1);
  s.Add(1);
  s.Add(2);
  EXPECT_EQ(s.chunks().size(), 2u);
  EXPECT_EQ(s.LiveCount(), 2u);
}

// Sets that take their chunks from a pool give them back as they go, and a
// later set reuses those very chunks with their old slots' state reset.
TEST(ValueSetChunkPool, ChunksGoBackAndAreReusedAsNew) {
  Zu::ChunkPool pool(Set::ChunkBytes(4), Set::kAlign);
  std::set<Set::Chunk*> first;
  {
    Set a(4, &pool);
    for (int i = 0; i < 10; ++i) a.Add(i);
    first.insert(a.chunks().begin(), a.chunks().end());
    ASSERT_EQ(first.size(), 3u);
    a.begin().Erase();
  }
  EXPECT_EQ(pool.Kept(), 3u);
  Set b(4, &pool);
  for (int i = 100; i < 110; ++i) b.Add(i);
  EXPECT_EQ(pool.Kept(), 0u);
  EXPECT_EQ(std::set<Set::Chunk*>(b.chunks().begin(), b.chunks().end()), first);
  std::vector<int> want;
  for (int i = 100; i < 110; ++i) want.push_back(i);
  std::vector<int> got = Values(b);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, want);
  EXPECT_EQ(b.LiveCount(), 10u);
  for (Set::Chunk* c : b.chunks()) EXPECT_EQ(c->capacity, 4);
  // Emptied chunks go back at once.
  for (auto it = b.begin(); it != b.end();) it.Erase();
  b.ReleaseEmptyChunks();
  EXPECT_EQ(pool.Kept(), 2u);  // one new chunk is current again
  pool.Release();
  EXPECT_EQ(pool.Kept(), 0u);
}

// A pool of other chunks is not used: the set's chunks come from and go to
// the heap, and the pool keeps none of them.
TEST(ValueSetChunkPool, APoolOfAnotherSizeOrAlignmentIsIgnored) {
  struct Case {
    size_t bytes, align;
  };
  for (const Case& c : {Case{Set::ChunkBytes(4) + 8, Set::kAlign}, Case{Set::ChunkBytes(5), Set::kAlign},
                        Case{Set::ChunkBytes(4), Set::kAlign * 2}}) {
    Zu::ChunkPool pool(c.bytes, c.align);
    {
      Set s(4, &pool);
      for (int i = 0; i < 9; ++i) s.Add(i);
      EXPECT_EQ(s.LiveCount(), 9u);
    }
    EXPECT_EQ(pool.Kept(), 0u) << c.bytes << " " << c.align;
  }
}

// Many threads filling and dropping sets from one pool: no chunk is handed
// to two sets at once (each thread's values stay its own) and every chunk
// taken comes back.
TEST(ValueSetChunkPool, ThreadsShareOnePoolWithoutLosingOrSharingChunks) {
  Zu::ChunkPool pool(Set::ChunkBytes(7), Set::kAlign);
  constexpr int kThreads = 8, kRounds = 200, kValues = 50;
  std::vector<std::set<Set::Chunk*>> seen(kThreads);
  std::vector<int> bad(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        Set s(7, &pool);
        for (int i = 0; i < kValues; ++i) s.Add(t * 1000000 + r * 1000 + i);
        seen[static_cast<size_t>(t)].insert(s.chunks().begin(), s.chunks().end());
        std::vector<int> got = Values(s);
        std::sort(got.begin(), got.end());
        for (int i = 0; i < kValues; ++i)
          if (got.size() != static_cast<size_t>(kValues) || got[static_cast<size_t>(i)] != t * 1000000 + r * 1000 + i)
            ++bad[static_cast<size_t>(t)];
      }
    });
  for (auto& th : threads) th.join();
  std::set<Set::Chunk*> all;
  for (const auto& s : seen) all.insert(s.begin(), s.end());
  EXPECT_EQ(bad, std::vector<int>(kThreads, 0));
  EXPECT_EQ(pool.Kept(), all.size());
}

}  // namespace
