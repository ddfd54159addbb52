#pragma once
// Copies a row window (the batch rows with the row before and after) into
// one device buffer as a self-contained image: the window header, then
// every row at a 32-byte boundary as the row stager lays it out; the
// "clRowWindow_Init" kernel then turns the header's row lengths into
// addresses. The perimeter passes read the image back (Unmarshal) to take
// the points' tag blocks. The buffers start at 512 KiB, grow in 64 KiB
// steps and never shrink. Marshal checks the window against the header's
// 18 slots and every row against the room left, so neither the host nor
// the init kernel can write past the image.
#include "GPZUFunctions/viewshed/cpu/RowWindow.h"
#include "GPZUFunctions/viewshed/gpu/DeviceLayout.h"
#include "GPZUFunctions/viewshed/gpu/DeviceRecords.h"
#include "GPZUFunctions/viewshed/gpu/GpuKernel.h"
#include "GPZUFunctions/viewshed/gridindex/OrientedGridIndex.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace ZuGP {

template <class IdxT, class Point>
class RowWindowMarshaller final : public Zu::GPU::IMarshaller {
 public:
  using Index = OrientedGridIndex<IdxT, Point>;
  using RowStager = typename Index::Row::Stager;
  using Window = Sight::RowWindow<IdxT, Point>;
  static constexpr uint32_t kInitialCapacity = 0x80000;
  static constexpr uint32_t kGrowth = 65536;

  RowWindowMarshaller(RowStager* stager, Zu::GPU::ContextPtr context, Zu::GPU::ProgramPtr program)
      : init_(CreateKernelByName(std::move(program), "clRowWindow_Init")), stager_(stager), context_(std::move(context)) {
    buffer_ = context_->CreateBuffer(0, kInitialCapacity);
    host_ = static_cast<unsigned char*>(context_->AllocateHostBlock(kInitialCapacity));
    capacity_ = blockBytes_ = kInitialCapacity;
  }
  ~RowWindowMarshaller() {
    if (host_) context_->ReleaseHostBlock(host_);
  }
  RowWindowMarshaller(const RowWindowMarshaller&) = delete;
  RowWindowMarshaller& operator=(const RowWindowMarshaller&) = delete;

  void SetWindow(const Window* window) { window_ = window; }
  uint32_t Capacity() const { return capacity_; }
  uint32_t UsedSize() const { return used_; }
  // The host image of the last Marshal.
  const unsigned char* Image() const { return Block(); }

  Zu::GPU::BufferPtr Marshal(Zu::GPU::ContextPtr c) override {
    const int32_t L = CheckedCount();
    const RowWindowLayout& h = Header();
    // Sizing: the header, each row's bound, and 96 bytes a batch row for
    // the gaps between rows.
    uint64_t total = h.size;
    for (int32_t k = -1; k <= L; ++k) {
      stager_->SetRow(window_->Batch(k));
      total += stager_->GetStagedSize(c);
    }
    const uint64_t required = (total + 96u * static_cast<uint64_t>(L) + kGrowth - 1) / kGrowth * kGrowth;
    if (required > UINT32_MAX)
      throw Zu::GPU::GpuException("a row window of " + std::to_string(required) + " bytes", "staging a row window",
                                  Zu::GPU::kBadArgument);
    if (required > capacity_) Grow(c, static_cast<uint32_t>(required));

    unsigned char* image = Block();
    // The gaps and the header's unwritten bytes go up as zeros.
    std::memset(image, 0, static_cast<size_t>(required));
    const uint16_t count = static_cast<uint16_t>(L), batch = static_cast<uint16_t>(window_->batchSize());
    std::memcpy(image + h.count, &count, 2);
    std::memcpy(image + h.batchSize, &batch, 2);
    used_ = EachRow(c, L, "staging a row window", [&](int32_t k, uint32_t p) {
      uint32_t length = 0;
      stager_->Stage(c, image + p, length);
      std::memcpy(image + h.slots + 4u * static_cast<uint32_t>(k), &length, 4);
      return length;
    });
    c->WriteBuffer(buffer_, 0, used_, image);
    init_.LaunchSingle(buffer_);
    return buffer_;
  }

  void Unmarshal(Zu::GPU::ContextPtr c, Zu::GPU::BufferPtr) override {
    const int32_t L = CheckedCount();
    unsigned char* image = Block();
    c->ReadBuffer(buffer_, 0, used_, image);
    EachRow(c, L, "reading a row window back", [&](int32_t, uint32_t p) {
      uint32_t length = 0;
      stager_->Unstage(c, image + p, length);
      return length;
    });
  }

 private:
  static constexpr uint32_t Align(uint32_t x) { return (x + 31u) & ~31u; }
  static const RowWindowLayout& Header() {
    GpuLayoutSet& g = GpuLayoutsOf<IdxT>();
    return Point::kTagged ? g.taggedWindow : g.window;
  }
  int32_t CheckedCount() const {
    if (!window_) throw Zu::GPU::GpuException("no row window", "staging a row window", Zu::GPU::kBadArgument);
    const int32_t L = window_->count();
    if (L < 0 || L > Window::kMaxBatch || window_->batchSize() > Window::kMaxBatch)
      throw Zu::GPU::GpuException("a row window of " + std::to_string(L) + " rows", "staging a row window",
                                  Zu::GPU::kBadArgument);
    return L;
  }
  unsigned char* Block() const { return host_ ? host_ : heap_.get(); }

  // Walks the rows of slots 0 to L + 1 at their 32-byte positions, each
  // bound to the stager and held to the room left in the block; step(k,
  // position) handles one and returns its length. Returns the end.
  template <class Step>
  uint32_t EachRow(const Zu::GPU::ContextPtr& c, int32_t L, const char* what, Step step) {
    uint32_t p = Align(Header().size);
    for (int32_t k = 0; k <= L + 1; ++k) {
      stager_->SetRow(window_->Batch(k - 1));
      if (uint64_t{p} + stager_->GetStagedSize(c) > blockBytes_)
        throw Zu::GPU::GpuException("a row past the end of its window image", what, Zu::GPU::kBadArgument);
      p = Align(p + step(k, p));
    }
    return p;
  }

  void Grow(const Zu::GPU::ContextPtr& c, uint32_t required) {
    capacity_ = required;
    buffer_.reset();
    buffer_ = c->CreateBuffer(0, capacity_);
    if (host_) {
      c->FreeHostBlock(host_);
      host_ = nullptr;
    }
    heap_.reset();
    try {
      host_ = static_cast<unsigned char*>(c->AllocateHostBlock(capacity_));
      blockBytes_ = capacity_;
    } catch (const Zu::GPU::GpuException& e) {
      if (e.Code() != Zu::GPU::kHostBlockRefused) throw;
      heap_.reset(new unsigned char[capacity_]);  // std::bad_alloc when the heap refuses too
      blockBytes_ = capacity_;
      // The next Marshal sizes and allocates again.
      capacity_ = 0;
    }
  }

  GpuKernel init_;
  RowStager* stager_;
  const Window* window_ = nullptr;
  Zu::GPU::ContextPtr context_;
  Zu::GPU::BufferPtr buffer_;
  unsigned char* host_ = nullptr;  // from the context
  std::unique_ptr<unsigned char[]> heap_;  // the fallback; never handed to the context
  uint32_t capacity_ = 0;
  uint32_t blockBytes_ = 0;  // what the staging block really holds
  uint32_t used_ = 0;
};

}  // namespace ZuGP
