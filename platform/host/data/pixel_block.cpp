/*
 * Holds raster cells in memory as one two-dimensional value array and one bit mask per plane, with
 * a single size and pixel type shared by all planes. A block is made empty, then shaped by Init,
 * and until then it has no planes, so calls that take a plane index refuse. Values can be reached
 * cell by cell, by whole-array copies, or in place through arrays the block goes on owning. The
 * free functions at the end create blocks and give library code raw pointers, found by asking the
 * block for a private interface.
 */
#include "platform/host/data/object.h"
#include "platform/host/data/raster.h"

#include <cstring>
#include <vector>

namespace quor::data {

namespace {

// A private face that gives the raw storage to this library's own code.
struct IPixelBlockStorage : IUnknown {
  // This ID is how Storage tells the library's own blocks from other implementations of
  // IPixelBlock, which do not answer to it.
  QUOR_IID("{6F143E9B-0172-479E-A931-DEC5291FED77}");
  virtual void* Data(LONG plane) = 0;
  virtual uint8_t* Mask(LONG plane) = 0;
};

class PixelBlock final : public ComObject<IPixelBlock3, IPixelBlockInit, IPixelBlockStorage> {
 public:
  ~PixelBlock() override { Free(); }

  HRESULT Init(LONG planes, LONG width, LONG height, rstPixelType type) override {
    if (planes < 1 || width < 1 || height < 1 || !IsValidPixelType(type)) return E_INVALIDARG;
    // Widening before the multiplication matters: 65536 by 65536 would overflow in 32 bits and
    // could slip past the limit below.
    size_t cells = static_cast<size_t>(width) * static_cast<size_t>(height);
    // Arrays index their dimensions with 32-bit counts.
    if (cells > 0x7FFFFFFFu) return E_INVALIDARG;
    // Arguments are checked before this point, so a refused call leaves an already shaped block as
    // it was. From here the old arrays are gone, and with them the pointers handed out by
    // reference.
    Free();
    width_ = width, height_ = height, type_ = type;
    // The first dimension of a SAFEARRAY varies fastest in memory, so putting the width first lays
    // the cells out row by row, the order Cell computes.
    SAFEARRAYBOUND b[2] = {{static_cast<ULONG>(width), 0}, {static_cast<ULONG>(height), 0}};
    for (LONG p = 0; p < planes; ++p) {
      SAFEARRAY* data = SafeArrayCreate(PixelVarType(type), 2, b);
      // Rounded up to whole bytes: 10 cells take (10 + 7) / 8 = 2 bytes.
      SAFEARRAY* mask = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>((cells + 7) / 8));
      if (!data || !mask) {
        // This pair is not in the vectors yet, so it is destroyed here; Free then releases the
        // planes finished earlier and leaves the block empty.
        SafeArrayDestroy(data);
        SafeArrayDestroy(mask);
        Free();
        return E_OUTOFMEMORY;
      }
      data_.push_back(data);
      masks_.push_back(mask);
    }
    return S_OK;
  }

  void* Data(LONG plane) override { return Ok(plane) ? data_[plane]->pvData : nullptr; }
  uint8_t* Mask(LONG plane) override { return Ok(plane) ? static_cast<uint8_t*>(masks_[plane]->pvData) : nullptr; }

  HRESULT get_Width(LONG* w) override { return w ? (*w = width_, S_OK) : E_POINTER; }
  HRESULT get_Height(LONG* h) override { return h ? (*h = height_, S_OK) : E_POINTER; }
  HRESULT get_PixelType(LONG plane, rstPixelType* t) override {
    if (!t) return E_POINTER;
    if (!Ok(plane)) return E_INVALIDARG;
    *t = type_;
    return S_OK;
  }
  HRESULT get_Planes(LONG* n) override { return n ? (*n = static_cast<LONG>(data_.size()), S_OK) : E_POINTER; }

  HRESULT GetVal(LONG plane, LONG x, LONG y, VARIANT* v) override {
    if (!v) return E_POINTER;
    // Emptied before the checks, so the caller holds a valid VARIANT after a refusal too. An
    // invalid cell is no error: it answers S_OK with VT_EMPTY.
    VariantInit(v);
    if (!Ok(plane) || !InBlock(x, y)) return E_INVALIDARG;
    size_t i = Cell(x, y);
    if (!MaskGet(Mask(plane), i)) return S_OK;
    v->vt = PixelVarType(type_);
    // The members of the VARIANT's union share one address, so copying PixelSize bytes to llVal
    // fills whichever member vt names.
    std::memcpy(&v->llVal, static_cast<char*>(Data(plane)) + i * PixelSize(type_), PixelSize(type_));
    return S_OK;
  }
  HRESULT SetVal(LONG plane, LONG x, LONG y, VARIANT v) override {
    if (!Ok(plane) || !InBlock(x, y)) return E_INVALIDARG;
    size_t i = Cell(x, y);
    // Only the mask bit changes; the stored value stays in the array and shows again if put_Valid
    // later sets the bit.
    if (v.vt == VT_EMPTY) {
      MaskSet(Mask(plane), i, false);
      return S_OK;
    }
    double d;
    if (!VariantToDouble(v, &d)) return DISP_E_TYPEMISMATCH;
    VARIANT typed;
    // The value passes through double and is checked against the pixel type before anything is
    // written. For PT_UCHAR, 2.6 is stored as 3, while 300 returns DISP_E_OVERFLOW and leaves both
    // the cell and its mask bit unchanged.
    HRESULT hr = MakePixelVariant(type_, d, &typed);
    if (FAILED(hr)) return hr;
    std::memcpy(static_cast<char*>(Data(plane)) + i * PixelSize(type_), &typed.llVal, PixelSize(type_));
    MaskSet(Mask(plane), i, true);
    return S_OK;
  }
  HRESULT get_SafeArray(LONG plane, VARIANT* v) override { return get_PixelData(plane, v); }
  HRESULT put_SafeArray(LONG plane, VARIANT* v) override { return v ? put_PixelData(plane, *v) : E_POINTER; }

  HRESULT get_PixelDataByRef(LONG plane, VARIANT* v) override { return ByRef(data_, plane, v); }
  HRESULT get_PixelData(LONG plane, VARIANT* v) override { return CopyOut(data_, plane, v); }
  HRESULT put_PixelData(LONG plane, VARIANT v) override { return CopyIn(data_, plane, v); }
  HRESULT get_NoDataMaskByRef(LONG plane, VARIANT* v) override { return ByRef(masks_, plane, v); }
  HRESULT get_NoDataMask(LONG plane, VARIANT* v) override { return CopyOut(masks_, plane, v); }
  HRESULT put_NoDataMask(LONG plane, VARIANT v) override { return CopyIn(masks_, plane, v); }
  HRESULT get_Valid(LONG plane, LONG x, LONG y, VARIANT_BOOL* valid) override {
    if (!valid) return E_POINTER;
    if (!Ok(plane) || !InBlock(x, y)) return E_INVALIDARG;
    *valid = MaskGet(Mask(plane), Cell(x, y)) ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  HRESULT put_Valid(LONG plane, LONG x, LONG y, VARIANT_BOOL valid) override {
    if (!Ok(plane) || !InBlock(x, y)) return E_INVALIDARG;
    // Compared with zero, so any nonzero value counts as valid, not just VARIANT_TRUE.
    MaskSet(Mask(plane), Cell(x, y), valid != 0);
    return S_OK;
  }
  HRESULT Reset(LONG allValid) override {
    size_t cells = static_cast<size_t>(width_) * height_;
    for (size_t p = 0; p < data_.size(); ++p) {
      std::memset(data_[p]->pvData, 0, cells * PixelSize(type_));
      uint8_t* m = static_cast<uint8_t*>(masks_[p]->pvData);
      std::memset(m, allValid ? 0xFF : 0, (cells + 7) / 8);
      // Bits past the last cell stay clear, so masks compare byte by byte.
      if (allValid && cells % 8) m[cells / 8] = static_cast<uint8_t>(0xFF00u >> (cells % 8));
    }
    return S_OK;
  }

 private:
  bool Ok(LONG plane) const { return plane >= 0 && static_cast<size_t>(plane) < data_.size(); }
  bool InBlock(LONG x, LONG y) const { return x >= 0 && y >= 0 && x < width_ && y < height_; }
  // Index shared by values and mask. In a block 5 wide, cell (2, 3) is 3 * 5 + 2 = 17, whose mask
  // bit is 0x40 in byte 2.
  size_t Cell(LONG x, LONG y) const { return static_cast<size_t>(y) * width_ + x; }

  HRESULT ByRef(std::vector<SAFEARRAY*>& arrays, LONG plane, VARIANT* v) {
    if (!v) return E_POINTER;
    VariantInit(v);
    if (!Ok(plane)) return E_INVALIDARG;
    // No copy is made and the block keeps ownership; writes through this array change the block
    // directly, without touching the mask when it is the value array.
    v->vt = static_cast<VARTYPE>(VT_BYREF | VT_ARRAY | arrays[plane]->vt);
    v->parray = arrays[plane];
    return S_OK;
  }
  HRESULT CopyOut(std::vector<SAFEARRAY*>& arrays, LONG plane, VARIANT* v) {
    if (!v) return E_POINTER;
    VariantInit(v);
    if (!Ok(plane)) return E_INVALIDARG;
    SAFEARRAY* copy = nullptr;
    // The copy is independent of the block and belongs to the caller, who frees it by clearing the
    // VARIANT.
    HRESULT hr = SafeArrayCopy(arrays[plane], &copy);
    if (FAILED(hr)) return hr;
    v->vt = static_cast<VARTYPE>(VT_ARRAY | copy->vt);
    v->parray = copy;
    return S_OK;
  }
  HRESULT CopyIn(std::vector<SAFEARRAY*>& arrays, LONG plane, const VARIANT& v) {
    if (!Ok(plane)) return E_INVALIDARG;
    if (!(v.vt & VT_ARRAY) || !v.parray) return DISP_E_TYPEMISMATCH;
    SAFEARRAY* src = v.parray;
    SAFEARRAY* dst = arrays[plane];
    // Sizes are compared as total element counts, not dimension by dimension, so a flat array of
    // 12 values fits a block of 4 by 3. Elements are copied in memory order, and the types must
    // match exactly because nothing is converted.
    size_t n = 1, m = 1;
    for (uint32_t d = 0; d < src->cDims; ++d) n *= src->rgsabound[d].cElements;
    for (uint32_t d = 0; d < dst->cDims; ++d) m *= dst->rgsabound[d].cElements;
    if (src->vt != dst->vt) return DISP_E_TYPEMISMATCH;
    if (n != m) return E_INVALIDARG;
    std::memcpy(dst->pvData, src->pvData, n * dst->cbElements);
    return S_OK;
  }

  void Free() {
    for (SAFEARRAY* a : data_) SafeArrayDestroy(a);
    for (SAFEARRAY* a : masks_) SafeArrayDestroy(a);
    data_.clear();
    masks_.clear();
    // A zero size makes InBlock refuse all coordinates until Init succeeds again.
    width_ = height_ = 0;
  }

  LONG width_ = 0, height_ = 0;
  rstPixelType type_ = PT_UCHAR;
  // Parallel vectors, indexed by plane and owned by the block; Init pushes to both together, so
  // they stay the same length.
  std::vector<SAFEARRAY*> data_, masks_;
};

IPixelBlockStorage* Storage(IPixelBlock* b) {
  if (!b) return nullptr;
  IPixelBlockStorage* s = nullptr;
  if (FAILED(b->QueryInterface(uuidof<IPixelBlockStorage>(), reinterpret_cast<void**>(&s)))) return nullptr;
  s->Release();  // the block keeps it alive; callers hold the block
  return s;
}

}  // namespace

HRESULT CreatePixelBlock(LONG planes, LONG width, LONG height, rstPixelType type, IPixelBlock3** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  ComPtr<IPixelBlock3> b;
  HRESULT hr = MakeObject<PixelBlock>(b.put());
  if (FAILED(hr)) return hr;
  hr = b.As<IPixelBlockInit>()->Init(planes, width, height, type);
  if (FAILED(hr)) return hr;
  *out = b.Detach();
  return S_OK;
}

HRESULT CreateEmptyPixelBlock(IUnknown* outer, REFIID riid, void** ppv) {
  if (outer) return CLASS_E_NOAGGREGATION;
  ComPtr<IPixelBlock3> b;
  HRESULT hr = MakeObject<PixelBlock>(b.put());
  if (FAILED(hr)) return hr;
  // The query takes a reference of its own for the caller. The local one goes on return, so an
  // interface the block lacks also destroys the block.
  return b->QueryInterface(riid, ppv);
}

void* PixelData(IPixelBlock* block, LONG plane) {
  IPixelBlockStorage* s = Storage(block);
  return s ? s->Data(plane) : nullptr;
}

uint8_t* PixelMask(IPixelBlock* block, LONG plane) {
  IPixelBlockStorage* s = Storage(block);
  return s ? s->Mask(plane) : nullptr;
}

}  // namespace quor::data
