#include "GPZUFunctions/viewshed/gridindex/ValueSet.h"

#include <gtest/gtest.h>

#include <algorithm>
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
  EXPECT_EQ((*c)[3].next, 4);
  EXPECT_EQ(s.begin(), s.end());
  s.ReleaseEmptyChunks();
  EXPECT_EQ(s.chunks().size(), 1u);  // the chunk chosen afresh
  EXPECT_NE(s.chunks().front(), nullptr);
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
