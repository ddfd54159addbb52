/*
 * Splits each tool into two cooperating objects: an arguments object that keeps its settings under
 * text keys, and a function object that turns them into pixels. Binding takes the arguments
 * through their interface, lets PrepareInputs fill the inputs, starts one reduce task over them
 * and then fixes the output grid, pixel type and NoData. Block reads depend on that binding,
 * because they take the rasters and the task from the state it leaves behind. Overlay and sum
 * share this work through two base classes and a few templates, while the final classes add their
 * own keys, identity, inputs and task type.
 */
#pragma once
// The weighted overlay and weighted sum raster functions and their argument
// objects: what the tools compute, block by block on request, on a grid
// worked out from the inputs when the function is bound.
#include "GPZUFunctions/module/class_ids.h"
#include "GPZUFunctions/mapalgebra/WeightedInputs.h"
#include "GPZUFunctions/runtime/unknown.h"
#include "platform/pixmere/raster_function.h"

#include <initializer_list>
#include <memory>

// Unqualified aliases of the ids in gpzu::clsid, so that each value stays defined in one place.
inline constexpr CLSID CLSID_WeightedOverlayFunction = gpzu::clsid::WeightedOverlayFunction;
inline constexpr CLSID CLSID_WeightedSumFunction = gpzu::clsid::WeightedSumFunction;
inline constexpr CLSID CLSID_WeightedOverlayFunctionArguments =
    gpzu::clsid::WeightedOverlayFunctionArguments;
inline constexpr CLSID CLSID_WeightedSumFunctionArguments = gpzu::clsid::WeightedSumFunctionArguments;

// Callers reach these methods by their position in the method table, so the order of declaration
// is part of the contract. The trailing numbers give that position: IUnknown fills 0 to 2, the
// first put is 3, six puts bring get_Rasters to 9, and six gets bring get_ExtentType to 15. A
// method inserted or moved shifts the ones behind it for callers already built.
struct IWeightedOverlayFunctionArguments : IUnknown {
  QUOR_IID("{AE89C91A-4878-47DC-9E62-27B22EB277F2}");
  // The object puts take a plain IUnknown while the matching gets hand out a typed array, so the
  // compiler does not check the kind of object on the way in.
  virtual HRESULT put_Rasters(IUnknown* rasters) = 0;        // 3
  virtual HRESULT put_Influences(IUnknown* influences) = 0;
  virtual HRESULT put_Fields(IUnknown* fields) = 0;
  virtual HRESULT put_Remaps(IUnknown* remaps) = 0;
  virtual HRESULT put_EvalFrom(LONG from) = 0;
  virtual HRESULT put_EvalTo(LONG to) = 0;
  virtual HRESULT get_Rasters(IArray** rasters) = 0;         // 9
  virtual HRESULT get_Influences(IDoubleArray** influences) = 0;
  virtual HRESULT get_Fields(IStringArray** fields) = 0;
  virtual HRESULT get_Remaps(IStringArray** remaps) = 0;
  virtual HRESULT get_EvalFrom(LONG* from) = 0;
  virtual HRESULT get_EvalTo(LONG* to) = 0;
  // From here on each get stands before its put, the reverse of the blocks above, and the order
  // has to stay that way.
  virtual HRESULT get_ExtentType(LONG* type) = 0;            // 15
  virtual HRESULT put_ExtentType(LONG type) = 0;
  virtual HRESULT get_CellsizeType(LONG* type) = 0;
  virtual HRESULT put_CellsizeType(LONG type) = 0;

 protected:
  // Protected and not virtual: nobody can delete through an interface pointer, so lifetime goes
  // through Release, and no destructor entry takes a place in the method table.
  ~IWeightedOverlayFunctionArguments() = default;
};

// The same contract by position, with three puts from 3, three gets from 6 and the grid choices
// from 9. It is no shortened form of the overlay interface: position 4 is put_Fields here and
// put_Influences there, so the two pointers must never be exchanged.
struct IWeightedSumFunctionArguments : IUnknown {
  QUOR_IID("{72C4B59D-059A-4AE5-9ED5-1F529B690423}");
  virtual HRESULT put_Rasters(IUnknown* rasters) = 0;        // 3
  virtual HRESULT put_Fields(IUnknown* fields) = 0;
  virtual HRESULT put_Weights(IUnknown* weights) = 0;
  virtual HRESULT get_Rasters(IArray** rasters) = 0;         // 6
  virtual HRESULT get_Fields(IStringArray** fields) = 0;
  virtual HRESULT get_Weights(IDoubleArray** weights) = 0;
  virtual HRESULT get_ExtentType(LONG* type) = 0;            // 9
  virtual HRESULT put_ExtentType(LONG type) = 0;
  virtual HRESULT get_CellsizeType(LONG* type) = 0;
  virtual HRESULT put_CellsizeType(LONG type) = 0;

 protected:
  ~IWeightedSumFunctionArguments() = default;
};

// What both argument classes share: the keyed puts and gets.
class WeightedArgumentsBase : public Unknown, public BasicFunctionArguments {
 public:
  explicit WeightedArgumentsBase(IUnknown* outer) : Unknown(outer), BasicFunctionArguments(quorMiradoVersion) {}
  // Stated again in each class here that adds an interface to its bases. The two final function
  // classes add none and use the one of their base.
  GPZU_DELEGATING_IUNKNOWN()
  const wchar_t* ErrorHelpFile() const override { return L"\"VirelanUI_WT.hlp\""; }
  // Goes through the virtual GetCLSID, so the id reported for persistence is the one the final
  // class names.
  HRESULT GetClassID(CLSID* clsid) override { return GetCLSID(clsid); }

 protected:
  // A null object is E_POINTER; the base's refusal is passed on.
  HRESULT PutObject(const wchar_t* key, IUnknown* object);
  HRESULT PutInteger(const wchar_t* key, LONG value);
  template <class I>
  HRESULT GetObject(const wchar_t* key, I** out);
  // The getters of both argument classes pass 1 as dflt for CellsizeType and 0 for the other
  // integers. A default changed in one class has to be changed in the other if the tools are to
  // agree.
  HRESULT GetInteger(const wchar_t* key, int32_t dflt, LONG* out);
  // A template's array member as a new string or double array, put under
  // key; absent: nothing changes. E_FAIL for an element of another kind.
  HRESULT UpdateStrings(IJSONObject* json, const wchar_t* key);
  HRESULT UpdateNumbers(IJSONObject* json, const wchar_t* key);
  HRESULT UpdateInteger(IJSONObject* json, const wchar_t* key);
  // What both argument classes answer, with their own interface.
  template <class Specific, class Derived>
  HRESULT QueryArguments(Derived* self, REFIID riid, void** ppv);
  // The rasters, the string arrays, the number array and the two grid
  // choices of a template, in that order.
  HRESULT UpdateTables(IJSONObject* json, IUnknown* mapper, std::initializer_list<const wchar_t*> strings,
                       const wchar_t* numbers);
};

// Each put and its get spell the same key; a key changed in one of them alone would leave the get
// looking up an entry the put never writes. Influences, Remaps and the evaluation scale exist for
// the overlay only.
class WeightedOverlayFunctionArguments final : public WeightedArgumentsBase, public IWeightedOverlayFunctionArguments {
 public:
  explicit WeightedOverlayFunctionArguments(IUnknown* outer) : WeightedArgumentsBase(outer) {}
  GPZU_DELEGATING_IUNKNOWN()
  HRESULT InternalQueryInterface(REFIID riid, void** ppv) override;
  const wchar_t* GetClassName() const override { return L"WeightedOverlayFunctionArguments"; }
  HRESULT GetCLSID(CLSID* clsid) override;
  const wchar_t* ErrorSource() const override { return L"\"quorOstrel.WeightedOverlayFunctionArguments\""; }
  HRESULT GetClassID(CLSID* clsid) override { return GetCLSID(clsid); }

  HRESULT put_Rasters(IUnknown* v) override { return PutObject(L"Rasters", v); }
  HRESULT put_Influences(IUnknown* v) override { return PutObject(L"Influences", v); }
  HRESULT put_Fields(IUnknown* v) override { return PutObject(L"Fields", v); }
  HRESULT put_Remaps(IUnknown* v) override { return PutObject(L"Remaps", v); }
  HRESULT put_EvalFrom(LONG v) override { return PutInteger(L"EvalFrom", v); }
  HRESULT put_EvalTo(LONG v) override { return PutInteger(L"EvalTo", v); }
  HRESULT get_Rasters(IArray** v) override { return GetObject(L"Rasters", v); }
  HRESULT get_Influences(IDoubleArray** v) override { return GetObject(L"Influences", v); }
  HRESULT get_Fields(IStringArray** v) override { return GetObject(L"Fields", v); }
  HRESULT get_Remaps(IStringArray** v) override { return GetObject(L"Remaps", v); }
  // Both ends of the scale have the default 0, which is no usable scale by itself, so a caller
  // should put both.
  HRESULT get_EvalFrom(LONG* v) override { return GetInteger(L"EvalFrom", 0, v); }
  HRESULT get_EvalTo(LONG* v) override { return GetInteger(L"EvalTo", 0, v); }
  HRESULT get_ExtentType(LONG* v) override { return GetInteger(L"ExtentType", 0, v); }
  HRESULT put_ExtentType(LONG v) override { return PutInteger(L"ExtentType", v); }
  HRESULT get_CellsizeType(LONG* v) override { return GetInteger(L"CellsizeType", 1, v); }
  HRESULT put_CellsizeType(LONG v) override { return PutInteger(L"CellsizeType", v); }

  HRESULT UpdateFromJSON(IJSONObject* json, IUnknown* mapper) override;
  HRESULT Serialize(IXMLSerializeData* data) override {
    return SerializeNamed(data, L"WeightedOverlayFunctionArguments");
  }
};

// Shares the keys Rasters, Fields, ExtentType and CellsizeType with the overlay arguments, but its
// numbers are stored under Weights, not Influences.
class WeightedSumFunctionArguments final : public WeightedArgumentsBase, public IWeightedSumFunctionArguments {
 public:
  explicit WeightedSumFunctionArguments(IUnknown* outer) : WeightedArgumentsBase(outer) {}
  GPZU_DELEGATING_IUNKNOWN()
  HRESULT InternalQueryInterface(REFIID riid, void** ppv) override;
  const wchar_t* GetClassName() const override { return L"WeightedSumFunctionArguments"; }
  HRESULT GetCLSID(CLSID* clsid) override;
  const wchar_t* ErrorSource() const override { return L"\"quorOstrel.WeightedSumFunctionArguments\""; }
  HRESULT GetClassID(CLSID* clsid) override { return GetCLSID(clsid); }

  HRESULT put_Rasters(IUnknown* v) override { return PutObject(L"Rasters", v); }
  HRESULT put_Fields(IUnknown* v) override { return PutObject(L"Fields", v); }
  HRESULT put_Weights(IUnknown* v) override { return PutObject(L"Weights", v); }
  HRESULT get_Rasters(IArray** v) override { return GetObject(L"Rasters", v); }
  HRESULT get_Fields(IStringArray** v) override { return GetObject(L"Fields", v); }
  HRESULT get_Weights(IDoubleArray** v) override { return GetObject(L"Weights", v); }
  HRESULT get_ExtentType(LONG* v) override { return GetInteger(L"ExtentType", 0, v); }
  HRESULT put_ExtentType(LONG v) override { return PutInteger(L"ExtentType", v); }
  HRESULT get_CellsizeType(LONG* v) override { return GetInteger(L"CellsizeType", 1, v); }
  HRESULT put_CellsizeType(LONG v) override { return PutInteger(L"CellsizeType", v); }

  HRESULT UpdateFromJSON(IJSONObject* json, IUnknown* mapper) override;
  HRESULT Serialize(IXMLSerializeData* data) override { return SerializeNamed(data, L"WeightedSumFunctionArguments"); }
};

// The one task of a binding and the inputs it reads.
template <class Inputs, class Task>
struct WeightedBindState {
  // Declared before the task because members are destroyed in reverse order: the task goes first,
  // while the inputs it reads still exist.
  Inputs inputs;
  Task task;
  // Plain pointers that own nothing. The task member owns the work, so the list must not be used
  // after this state is gone.
  std::vector<Zu::IPBReduceTask*> list;
};

// What both functions share: identity faces, persistence and the block read.
class WeightedFunctionBase : public Unknown, public BasicFunction, public IRasterFunction3 {
 public:
  // outer is the controlling object when the function is aggregated; it is handed on to Unknown,
  // which keeps the identity.
  explicit WeightedFunctionBase(IUnknown* outer) : Unknown(outer), BasicFunction(quorMiradoVersion) {}
  GPZU_DELEGATING_IUNKNOWN()
  HRESULT InternalQueryInterface(REFIID riid, void** ppv) override;
  const wchar_t* ErrorHelpFile() const override { return L"\"VirelanUI_WT.hlp\""; }
  HRESULT GetClassID(CLSID* clsid) override { return GetCLSID(clsid); }

  // The base's content, then the class version (16 bits, 1). A stream
  // that cannot hold version 1 is refused before anything is written.
  HRESULT Save(IStream* stream, BOOL clearDirty) override;
  // Has to read in the order Save writes: the content of the base first, then the 16-bit class
  // version.
  HRESULT Load(IStream* stream) override;

  HRESULT get_SupportsTiling(VARIANT_BOOL* supports) override;
  // Accepts whatever hint is given and ignores it, so a caller that sends one does not fail.
  HRESULT put_Hint(LONG) override { return S_OK; }

  // The output grid and NoData of the binding (for callers and tests).
  rstPixelType OutputPixelType() const { return outputType_; }
  // Returns a reference into the function object, so a caller that keeps the value beyond a new
  // binding or the life of the function must copy it.
  const Variant& OutputNoData() const { return outputNoData_; }

 protected:
  // Steps 5 to 11 of a binding once the inputs are ready.
  HRESULT BindGrid(const std::vector<quor::ComPtr<IRaster2>>& rasters, int32_t extentType, int32_t cellsizeType,
                   rstPixelType type, const Variant& noData, IUnknown* arguments);
  // The rasters, the task and the list come from one bind state and belong together; mixing those
  // of two bindings would pair a task with rasters it was not started for.
  HRESULT ReadBlocks(IPnt* topLeft, IRaster* output, IPixelBlock* block,
                     const std::vector<quor::ComPtr<IRaster2>>& rasters, Zu::IPBReduceTask* task,
                     std::vector<Zu::IPBReduceTask*>& list);
  void Unbind();
  // A binding through the function's own arguments: the inputs prepared,
  // the one task started (start answers the output type and NoData), the
  // grid bound. A failure leaves no binding, so nothing reads through a
  // half-made state.
  template <class Args, class Inputs, class Task, class Start>
  HRESULT BindWeighted(IUnknown* arguments, std::unique_ptr<WeightedBindState<Inputs, Task>>& slot,
                       void (*prepare)(Args*, Inputs*), Start start);
  // Takes the plain pointer held by state_, so the caller keeps ownership and the state must
  // outlive the read.
  template <class Inputs, class Task>
  HRESULT ReadBound(WeightedBindState<Inputs, Task>* state, IPnt* topLeft, IRaster* output, IPixelBlock* block);
};

// Adds to the shared base the overlay's own arguments interface, inputs and task; the binding and
// the block read themselves are the common templates.
class WeightedOverlayFunction final : public WeightedFunctionBase {
 public:
  explicit WeightedOverlayFunction(IUnknown* outer);
  const wchar_t* GetClassName() const override { return L"WeightedOverlayFunction"; }
  HRESULT GetCLSID(CLSID* clsid) override;
  const wchar_t* ErrorSource() const override { return L"\"quorVirelan.WeightedOverlayFunction\""; }

  HRESULT BindArguments(IUnknown* arguments) override;
  HRESULT ReadPixelBlock(IPnt* topLeft, IRaster* output, IPixelBlock* block) override;
  HRESULT Serialize(IXMLSerializeData* data) override { return BasicFunction::Serialize(data, L"WeightedOverlayFunction"); }

  // Throws WeightedFailure.
  static void PrepareInputs(IWeightedOverlayFunctionArguments* args, WeightedOverlayInputs* inputs);

 protected:
  HRESULT CreateArguments(IUnknown** arguments) override;

 private:
  // Empty until a binding succeeds. The inputs and task live exactly as long as this pointer holds
  // them, so replacing it ends the previous binding.
  std::unique_ptr<WeightedBindState<WeightedOverlayInputs, PBWOTask>> state_;
};

// The sum's counterpart of the overlay function, with its own NoData value in place of one derived
// from an evaluation scale.
class WeightedSumFunction final : public WeightedFunctionBase {
 public:
  explicit WeightedSumFunction(IUnknown* outer);
  const wchar_t* GetClassName() const override { return L"WeightedSumFunction"; }
  HRESULT GetCLSID(CLSID* clsid) override;
  const wchar_t* ErrorSource() const override { return L"\"quorVirelan.WeightedSumFunction\""; }

  HRESULT BindArguments(IUnknown* arguments) override;
  HRESULT ReadPixelBlock(IPnt* topLeft, IRaster* output, IPixelBlock* block) override;
  HRESULT Serialize(IXMLSerializeData* data) override { return BasicFunction::Serialize(data, L"WeightedSumFunction"); }

  // Static, so inputs can be prepared from an arguments object without a function instance; the
  // caller owns the inputs it passes.
  static void PrepareInputs(IWeightedSumFunctionArguments* args, WeightedSumInputs* inputs);
  // 1.17549435e-38, the smallest normal float.
  static Variant NoData();

 protected:
  HRESULT CreateArguments(IUnknown** arguments) override;

 private:
  // Held as in the overlay function, but with the sum's inputs and task, so the two states are
  // different types and cannot be swapped by mistake.
  std::unique_ptr<WeightedBindState<WeightedSumInputs, PBWSTask>> state_;
};
