#pragma once
// Zu::ValueSet<T>: a pool of fixed-size records in 8-byte-aligned chunks of
// up to 32767 slots, with no allocation per record and no record ever moved.
// Each chunk threads two chains through one 16-bit link per slot: free
// slots and used slots, both ended by the chunk's slot count. The free
// chain's tail of slots not taken since the chunk was last empty is not
// linked but implied (fresh on, in slot order): a chunk's pages are written
// only as far as its records have reached, so a large chunk that a set
// never fills costs no memory past that. A chunk is reused for new records
// only while more than a tenth of its slots are free; otherwise a new chunk
// is appended.
//
// Records are raw: taking a slot constructs nothing and erasing destroys
// nothing, so T must be trivially copyable. One thread at a time.
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <list>
#include <memory>
#include <mutex>
#include <new>
#include <type_traits>
#include <vector>

#include <sys/mman.h>

namespace Zu {

// The out-of-memory exception of the pools and the row store.
class BadAllocation : public std::bad_alloc {
 public:
  const char* what() const noexcept override { return "bad allocation"; }
};

// Chunks of this size or more are mapped from the system one by one: their
// pages go back the moment the chunk is freed, where the heap would keep
// them in a worker's arena under whatever the next phase allocates, and a
// mapping's pages count only once written.
inline constexpr size_t kMappedChunkBytes = size_t{1} << 20;

inline bool MappedChunk(size_t bytes, size_t align) { return bytes >= kMappedChunkBytes && align <= 4096; }

// A chunk's memory, aligned; throws BadAllocation.
inline void* NewChunkMemory(size_t bytes, size_t align) {
  if (MappedChunk(bytes, align)) {
    void* mem = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mem == MAP_FAILED) throw BadAllocation();
    return mem;
  }
  void* mem = ::operator new(bytes, std::align_val_t{align}, std::nothrow);
  if (!mem) throw BadAllocation();
  return mem;
}

// Frees what NewChunkMemory gave for the same size and alignment.
inline void FreeChunkMemory(void* mem, size_t bytes, size_t align) noexcept {
  if (MappedChunk(bytes, align))
    ::munmap(mem, bytes);
  else
    ::operator delete(mem, std::align_val_t{align});
}

// Chunks of one byte size that value sets hand back and take again, safe
// from many threads: a set that takes its chunks here gets pages already
// faulted in, where fresh ones would have the kernel zero them first.
// Freed chunks are kept until Release (or the pool's end); the pool must
// outlive every set that uses it.
class ChunkPool {
 public:
  ChunkPool(size_t bytes, size_t align) : bytes_(bytes), align_(align) {}
  ~ChunkPool() { Release(); }
  ChunkPool(const ChunkPool&) = delete;
  ChunkPool& operator=(const ChunkPool&) = delete;

  size_t Bytes() const { return bytes_; }
  size_t Align() const { return align_; }
  size_t Kept() const {
    std::lock_guard lk(mu_);
    return free_.size();
  }
  // A kept chunk, or a new one; throws BadAllocation.
  void* Take() {
    {
      std::lock_guard lk(mu_);
      if (!free_.empty()) {
        void* p = free_.back();
        free_.pop_back();
        return p;
      }
    }
    return NewChunkMemory(bytes_, align_);
  }
  // Keeps a chunk taken here (frees it when it cannot be kept).
  void Give(void* p) noexcept {
    try {
      std::lock_guard lk(mu_);
      free_.push_back(p);
      return;
    } catch (...) {
    }
    FreeChunkMemory(p, bytes_, align_);
  }
  // Frees the chunks kept.
  void Release() noexcept {
    std::vector<void*> kept;
    {
      std::lock_guard lk(mu_);
      kept.swap(free_);
    }
    for (void* p : kept) FreeChunkMemory(p, bytes_, align_);
  }

 private:
  size_t bytes_, align_;
  mutable std::mutex mu_;
  std::vector<void*> free_;
};

template <class T>
class ValueSet : public std::enable_shared_from_this<ValueSet<T>> {
  static_assert(std::is_trivially_copyable_v<T>, "records are copied as raw bytes");

 public:
  static constexpr int16_t kDefaultCapacity = 32767;

  struct Slot {
    T value;
    int16_t next;
    uint8_t flags;  // bit 0: the set's mark when the slot was taken
  };

  struct Chunk {
    int16_t freeHead;
    int16_t usedHead;
    int16_t freeCount;
    int16_t capacity;
    int16_t fresh;  // slots fresh.. are free and follow the linked free slots, unlinked

    Slot* slots() { return reinterpret_cast<Slot*>(reinterpret_cast<unsigned char*>(this) + kHeader); }
    Slot& operator[](int16_t k) { return slots()[k]; }

    static constexpr size_t kHeader = alignof(Slot) > 16 ? alignof(Slot) : 16;

    // The slot count as the end of both chains; all slots linked k -> k + 1.
    void LinkInOrder() {
      for (int16_t k = 0; k < capacity; ++k) slots()[k].next = static_cast<int16_t>(k + 1);
    }
    // Every slot free, in slot order, none linked.
    void ResetFree() {
      usedHead = capacity;
      freeHead = 0;
      freeCount = capacity;
      fresh = 0;
    }

    // Moves the head of the free chain to the head of the used chain.
    // The chunk must have a free slot.
    T* TakeSlot(uint8_t mark) {
      const int16_t i = freeHead;
      Slot& s = slots()[i];
      // The linked free slots end at fresh, whose successor is the next slot.
      const int16_t n = i == fresh ? ++fresh : s.next;
      s.next = usedHead;
      --freeCount;
      usedHead = i;
      freeHead = n;
      s.flags = static_cast<uint8_t>((s.flags & ~1u) | (mark ? 1u : 0u));
      if (freeCount == 0) RelinkFull();
      return &s.value;
    }
    void Add(uint8_t mark, const T& value) { *TakeSlot(mark) = value; }

    // A full chunk lists its slots in slot order.
    void RelinkFull() {
      freeHead = capacity;
      usedHead = 0;
      LinkInOrder();
    }

    // Frees slot c, whose predecessor on the used chain is p (capacity when
    // c is the head). Gives the slot that followed c and its predecessor.
    void Erase(int16_t c, int16_t p, int16_t* nextSlot, int16_t* nextPrev) {
      Slot& s = slots()[c];
      if (c == usedHead) {
        const int16_t n = s.next;
        s.next = freeHead;
        freeHead = c;
        usedHead = n;
        *nextSlot = n;
        *nextPrev = capacity;
      } else {
        *nextPrev = p;
        slots()[p].next = s.next;
        *nextSlot = s.next;
        s.next = freeHead;
        freeHead = c;
      }
      if (++freeCount == capacity) {
        ResetFree();
        // The chain ended with the last used slot.
        *nextSlot = capacity;
        *nextPrev = capacity;
      }
    }
  };

  using ChunkList = std::list<Chunk*>;

  // Visits the used slots: chunks oldest first, each along its used chain.
  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = T*;
    using reference = T&;

    iterator() = default;
    iterator(ValueSet* set, typename ChunkList::iterator node) : set_(set), node_(node) {
      slot_ = prev_ = set_->capacity_;
      Settle();
    }

    T& operator*() const { return (**node_)[slot_].value; }
    T* operator->() const { return &(**node_)[slot_].value; }
    iterator& operator++() {
      prev_ = slot_;
      slot_ = (**node_)[slot_].next;
      if (slot_ == (*node_)->capacity) {
        ++node_;
        prev_ = set_->capacity_;
        Settle();
      }
      return *this;
    }
    bool operator==(const iterator& o) const { return node_ == o.node_ && slot_ == o.slot_; }

    Chunk* chunk() const { return *node_; }
    typename ChunkList::iterator node() const { return node_; }
    int16_t slot() const { return slot_; }
    int16_t prev() const { return prev_; }
    bool marked() const { return ((**node_)[slot_].flags & 1u) != 0; }
    void Unmark() const { (**node_)[slot_].flags &= static_cast<uint8_t>(~1u); }

    // Frees the current slot and moves to the one that followed it.
    void Erase() {
      int16_t ns, np;
      (*node_)->Erase(slot_, prev_, &ns, &np);
      if (ns == (*node_)->capacity) {
        ++node_;
        slot_ = prev_ = set_->capacity_;
        Settle();
      } else {
        slot_ = ns;
        prev_ = np;
      }
    }

   private:
    // The first used slot from node_ on, or the end.
    void Settle() {
      for (; node_ != set_->chunks_.end(); ++node_) {
        slot_ = (*node_)->usedHead;
        if (slot_ != (*node_)->capacity) return;
      }
      slot_ = set_->capacity_;
    }

    ValueSet* set_ = nullptr;
    typename ChunkList::iterator node_{};
    int16_t slot_ = 0;
    int16_t prev_ = 0;
  };

  // capacity: slots per chunk, 1..32767; less than 1 is taken as 1.
  explicit ValueSet(int16_t capacity) : capacity_(capacity < 1 ? int16_t{1} : capacity) { Clear(); }
  // Chunks from and back to the pool when it holds chunks of this set's
  // size and alignment (ChunkBytes, kAlign); from the heap otherwise.
  ValueSet(int16_t capacity, ChunkPool* pool) : ValueSet(capacity) {
    if (pool && pool->Bytes() == ChunkBytes(capacity_) && pool->Align() == kAlign) pool_ = pool;
  }
  ValueSet() : ValueSet(kDefaultCapacity) {}
  ~ValueSet() { Clear(); }
  ValueSet(const ValueSet&) = delete;
  ValueSet& operator=(const ValueSet&) = delete;

  static constexpr size_t kAlign = alignof(Slot) > 8 ? alignof(Slot) : 8;
  // Bytes of a chunk of `capacity` slots (1 to 32767).
  static constexpr size_t ChunkBytes(int16_t capacity) {
    return Chunk::kHeader + sizeof(Slot) * static_cast<size_t>(capacity < 1 ? 1 : capacity);
  }

  int16_t capacity() const { return capacity_; }
  uint8_t mark() const { return mark_; }
  void set_mark(uint8_t m) { mark_ = m; }
  const ChunkList& chunks() const { return chunks_; }
  Chunk* current() const { return current_; }

  iterator begin() { return iterator(this, chunks_.begin()); }
  iterator end() { return iterator(this, chunks_.end()); }

  // Records held: the sum over the chunks of capacity - free count.
  uint64_t LiveCount() const {
    uint64_t n = 0;
    for (const Chunk* c : chunks_) n += static_cast<uint64_t>(c->capacity - c->freeCount);
    return n;
  }

  void Clear() {
    for (Chunk* c : chunks_) FreeChunk(c);
    chunks_.clear();
    current_ = nullptr;
  }

  // A chunk with a free slot, made current: the oldest of those with the
  // most free slots when it has more than 10 % free, else a new one.
  Chunk* ChunkWithFreeSlot() {
    current_ = nullptr;
    int16_t best = 0;
    for (Chunk* c : chunks_) {
      if (c->freeCount > best) {
        best = c->freeCount;
        current_ = c;
      }
    }
    if (current_ && static_cast<double>(current_->freeCount) > static_cast<double>(capacity_) * 0.1) return current_;
    Chunk* c = NewChunk();
    try {
      chunks_.push_back(c);
    } catch (...) {
      FreeChunk(c);
      throw;
    }
    current_ = c;
    return c;
  }

  // The slot the next record goes into; the caller fills it.
  T* TakeSlot() {
    if (!current_ || current_->freeHead == capacity_) ChunkWithFreeSlot();
    return current_->TakeSlot(mark_);
  }
  void Add(const T& value) { *TakeSlot() = value; }

  // Frees the chunks that hold no record, then chooses a current chunk.
  Chunk* ReleaseEmptyChunks() {
    FreeEmptyChunks();
    return ChunkWithFreeSlot();
  }

  // Frees the chunks that hold no record and gives their count; the next
  // record's chunk is chosen when it is taken (none is made here).
  size_t FreeEmptyChunks() {
    size_t freed = 0;
    for (auto it = chunks_.begin(); it != chunks_.end();) {
      if ((*it)->freeCount == (*it)->capacity) {
        if (*it == current_) current_ = nullptr;
        FreeChunk(*it);
        it = chunks_.erase(it);
        ++freed;
      } else {
        ++it;
      }
    }
    return freed;
  }

 private:
  Chunk* NewChunk() {
    void* mem = pool_ ? pool_->Take() : NewChunkMemory(ChunkBytes(capacity_), kAlign);
    Chunk* c = static_cast<Chunk*>(mem);
    c->capacity = capacity_;
    c->ResetFree();
    return c;
  }
  void FreeChunk(Chunk* c) {
    if (pool_)
      pool_->Give(c);
    else
      FreeChunkMemory(c, ChunkBytes(capacity_), kAlign);
  }

  ChunkPool* pool_ = nullptr;
  ChunkList chunks_;
  Chunk* current_ = nullptr;
  int16_t capacity_;
  uint8_t mark_ = 0;
};

}  // namespace Zu
