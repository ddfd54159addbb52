#include "GPZUFunctions/viewshed/gridindex/SnapshotFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

constexpr uint64_t kSeg = Zu::SnapshotFile::kSegment;

// Bytes that differ by place and by write.
std::vector<unsigned char> Pattern(uint64_t offset, size_t n, int salt) {
  std::vector<unsigned char> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>((offset + i) * 131 + static_cast<uint64_t>(salt) * 17);
  return b;
}

// Writes that start, end and cross the places where its segments meet,
// checked against a plain byte array: what is read anywhere is what the
// array holds, holes read as zeros, and the size is the array's.
TEST(SnapshotFile, ReadsBackWhatWasWrittenAcrossSegments) {
  struct Write {
    uint64_t offset;
    size_t bytes;
  };
  const Write writes[] = {
      {0, 10},                              // inside the first segment
      {kSeg - 3, 8},                        // across the first boundary
      {3 * kSeg - 1, kSeg + 2},             // across two boundaries, a file round
      {6 * kSeg, 1},                        // the first byte of a segment, past a hole
      {5 * kSeg + 100, 50},                 // back into the hole
      {Zu::SnapshotFile::kFiles * kSeg * 2 - 5, 3 * kSeg},  // around every file twice
  };
  Zu::SnapshotFile f;
  f.Create("/tmp");
  std::vector<unsigned char> model;
  int salt = 0;
  for (const Write& w : writes) {
    const auto b = Pattern(w.offset, w.bytes, ++salt);
    f.WriteAt(w.offset, b.data(), b.size());
    if (model.size() < w.offset + w.bytes) model.resize(w.offset + w.bytes, 0);
    std::copy(b.begin(), b.end(), model.begin() + static_cast<std::ptrdiff_t>(w.offset));
  }
  ASSERT_EQ(f.Size(), model.size());
  std::vector<unsigned char> all(model.size());
  f.ReadAt(0, all.data(), all.size());
  EXPECT_TRUE(all == model);
  // Reads of a few bytes at and around every boundary.
  for (uint64_t s = 1; s * kSeg < model.size(); ++s)
    for (uint64_t at : {s * kSeg - 2, s * kSeg, s * kSeg + 1}) {
      unsigned char b[4];
      f.ReadAt(at, b, 4);
      for (int i = 0; i < 4; ++i) EXPECT_EQ(b[i], model[at + static_cast<uint64_t>(i)]) << at + static_cast<uint64_t>(i);
    }
  unsigned char b[2];
  EXPECT_THROW(f.ReadAt(model.size() - 1, b, 2), std::runtime_error);

  // A resize sets the size: a shorter file reads to its end, a longer one
  // reads zeros past the old end.
  const uint64_t shorter = 3 * kSeg + 7;
  f.Resize(shorter);
  EXPECT_EQ(f.Size(), shorter);
  EXPECT_THROW(f.ReadAt(shorter - 1, b, 2), std::runtime_error);
  f.Resize(shorter + 2 * kSeg);
  std::vector<unsigned char> grown(static_cast<size_t>(shorter + 2 * kSeg));
  f.ReadAt(0, grown.data(), grown.size());
  model.resize(static_cast<size_t>(shorter));
  model.resize(grown.size(), 0);
  EXPECT_TRUE(grown == model);
}

// Threads writing their own regions at once, each crossing boundaries:
// every region reads back as written.
// Regions given back read as zeros, their neighbours byte for byte as
// written and the size stays, for regions inside a segment, across its
// ends and around every file; a closed file takes a drop as a no-op.
TEST(SnapshotFile, DroppedRegionsReadAsZerosAndTheRestStays) {
  const uint64_t size = Zu::SnapshotFile::kFiles * kSeg * 3 + 777;
  struct Region {
    uint64_t offset, bytes;
  };
  const Region regions[] = {
      {5, 3},                                           // inside a page
      {kSeg - 4097, 8200},                              // across the first boundary, partial pages
      {2 * kSeg, kSeg},                                 // one whole segment
      {3 * kSeg + 1, Zu::SnapshotFile::kFiles * kSeg},  // every file once, ends mid-segment
      {size - 10, 10},                                  // the last bytes
  };
  Zu::SnapshotFile f;
  f.Create("/tmp");
  std::vector<unsigned char> model = Pattern(0, static_cast<size_t>(size), 3);
  f.WriteAt(0, model.data(), model.size());
  for (const Region& r : regions) {
    f.Drop(r.offset, r.bytes);
    std::fill_n(model.begin() + static_cast<std::ptrdiff_t>(r.offset), r.bytes, 0);
    ASSERT_EQ(f.Size(), size);
    std::vector<unsigned char> all(model.size());
    f.ReadAt(0, all.data(), all.size());
    ASSERT_TRUE(all == model) << r.offset;
  }
  f.Close();
  EXPECT_NO_THROW(f.Drop(0, 10));
}

TEST(SnapshotFile, ConcurrentWritersOfTheirOwnRegions) {
  Zu::SnapshotFile f;
  f.Create("/tmp");
  constexpr int kThreads = 8;
  const size_t piece = static_cast<size_t>(kSeg / 3 + 11);
  f.Resize(piece * kThreads * 8);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int k = 0; k < 8; ++k) {
        const uint64_t at = (static_cast<uint64_t>(k) * kThreads + static_cast<uint64_t>(t)) * piece;
        const auto b = Pattern(at, piece, t);
        f.WriteAt(at, b.data(), b.size());
      }
    });
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t)
    for (int k = 0; k < 8; ++k) {
      const uint64_t at = (static_cast<uint64_t>(k) * kThreads + static_cast<uint64_t>(t)) * piece;
      std::vector<unsigned char> b(piece);
      f.ReadAt(at, b.data(), b.size());
      EXPECT_TRUE(b == Pattern(at, piece, t)) << "thread " << t << " piece " << k;
    }
}

// Descriptors of this process open on files that were made in dir.
int DescriptorsInto(const std::string& dir) {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    char target[4096];
    const ssize_t k = ::readlink(e.path().c_str(), target, sizeof target - 1);
    if (k <= 0) continue;
    target[k] = '\0';
    if (std::string(target).rfind(dir + "/", 0) == 0) ++n;
  }
  return n;
}

// Closing, by Close or by the destructor, leaves no file and no descriptor
// behind, and what comes after a close fails loudly instead of reaching a
// file that is gone.
TEST(SnapshotFile, ClosedFilesAreGoneAndLaterAccessFails) {
  char made[] = "/tmp/snapshot_close_XXXXXX";
  ASSERT_NE(::mkdtemp(made), nullptr);
  const std::string dir = made;
  for (const bool byDestructor : {false, true}) {
    {
      Zu::SnapshotFile f;
      f.Create(dir);
      // Every one of its files holds pages.
      const auto b = Pattern(0, static_cast<size_t>(kSeg * Zu::SnapshotFile::kFiles + 5), 1);
      f.WriteAt(0, b.data(), b.size());
      EXPECT_EQ(DescriptorsInto(dir), Zu::SnapshotFile::kFiles);
      EXPECT_TRUE(std::filesystem::is_empty(dir));
      if (!byDestructor) {
        f.Close();
        EXPECT_FALSE(f.IsOpen());
        EXPECT_EQ(DescriptorsInto(dir), 0);
        unsigned char c[1];
        EXPECT_THROW(f.WriteAt(0, c, 1), std::runtime_error);
        EXPECT_THROW(f.ReadAt(0, c, 1), std::runtime_error);
        EXPECT_THROW(f.Resize(1), std::runtime_error);
        // A second close has nothing left to do.
        f.Close();
      }
    }
    EXPECT_EQ(DescriptorsInto(dir), 0) << (byDestructor ? "destructor" : "close");
    EXPECT_TRUE(std::filesystem::is_empty(dir));
  }
  std::filesystem::remove(dir);
}

}  // namespace
