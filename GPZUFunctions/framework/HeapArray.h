#pragma once
// A growable array on the process heap. The original held 4-byte items
// (32-bit numbers, or pointers on a 32-bit build); as a template each item
// keeps its own width, so a pointer is never squeezed into 32 bits.
//
// Capacity starts at 16 items (64 bytes of 4-byte items) and grows to
// (3 * capacity + 3) / 2: 16, 25, 39, 60, 91, ...
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

template <class T>
class HeapArray {
  static_assert(std::is_trivially_copyable_v<T>, "items are moved with memcpy");

 public:
  static constexpr int32_t kInitialCapacity = 16;

  // Owning and empty, with room for 16 items; std::bad_alloc when the heap
  // has none.
  HeapArray() {
    buffer_ = static_cast<T*>(std::malloc(kInitialCapacity * sizeof(T)));
    if (!buffer_) throw std::bad_alloc();
    capacity_ = kInitialCapacity;
  }
  // Over a buffer that belongs to someone else: never grown nor freed.
  HeapArray(T* buffer, int32_t capacity) : buffer_(buffer), capacity_(capacity), owns_(false) {}
  HeapArray(const HeapArray&) = delete;
  HeapArray& operator=(const HeapArray&) = delete;
  ~HeapArray() {
    if (owns_ && buffer_) std::free(buffer_);
  }

  // Appends; false (array unchanged) when the heap cannot grow it. Throws
  // the text "You do not own the buffer!" when full over a foreign buffer.
  bool PushBack(const T& item) {
    if (count_ == 0) return SetFirst(item);
    if (count_ < capacity_) {
      buffer_[count_++] = item;
      return true;
    }
    if (!owns_) throw "You do not own the buffer!";
    int64_t capacity = (3 * static_cast<int64_t>(capacity_) + 3) / 2;
    if (capacity < kInitialCapacity) capacity = kInitialCapacity;
    if (capacity > INT32_MAX) return false;
    T* grown = static_cast<T*>(std::malloc(static_cast<size_t>(capacity) * sizeof(T)));
    if (!grown) return false;
    std::memcpy(grown, buffer_, static_cast<size_t>(count_) * sizeof(T));
    grown[count_] = item;
    std::free(buffer_);
    buffer_ = grown;
    capacity_ = static_cast<int32_t>(capacity);
    ++count_;
    return true;
  }

  // Holds exactly this one item afterwards; false (empty, capacity 0, no
  // buffer) when an owning array cannot get a buffer. Throws "Reserved is
  // less than elements" over a foreign buffer with no room.
  bool SetFirst(const T& item) {
    count_ = 0;
    if (capacity_ < 1) {
      if (!owns_) throw "Reserved is less than elements";
      std::free(buffer_);
      buffer_ = static_cast<T*>(std::malloc(kInitialCapacity * sizeof(T)));
      if (!buffer_) {
        capacity_ = 0;
        return false;
      }
      capacity_ = kInitialCapacity;
    }
    buffer_[0] = item;
    count_ = 1;
    return true;
  }

  int32_t Count() const { return count_; }
  int32_t Capacity() const { return capacity_; }
  bool Owns() const { return owns_; }
  const T* Data() const { return buffer_; }
  T& operator[](int32_t i) { return buffer_[i]; }
  const T& operator[](int32_t i) const { return buffer_[i]; }

 protected:
  // For tests of the out-of-heap paths: drops the buffer as a failed
  // SetFirst would.
  void DropBuffer() {
    if (owns_) std::free(buffer_);
    buffer_ = nullptr;
    capacity_ = 0;
    count_ = 0;
  }

 private:
  T* buffer_ = nullptr;
  int32_t count_ = 0;
  int32_t capacity_ = 0;
  bool owns_ = true;
};
