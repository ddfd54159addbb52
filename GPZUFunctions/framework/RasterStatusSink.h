#pragma once
// BroadcastRasterStatusEvent: while one Execute runs, the raster engine's
// status events become progress and cancel answers of that call's tracker.
// It lives on the stack of Execute:
//
//   BroadcastRasterStatusEvent status(tracker);
//   ... run the engine ...
//
// The broadcaster holds a small relay rather than the sink itself; the sink
// cuts the relay loose when it goes, so a broadcaster that kept the
// subscription (an unsubscribe that failed) never calls into a dead object.
#include "GPZUFunctions/runtime/unknown.h"
#include "platform/com/ptr.h"
#include "platform/host/gp/services.h"

class BroadcastRasterStatusEvent : public Unknown,
                                   public IRasterStatusEvent,
                                   public IRasterStatusEvent2,
                                   public IERasterStatus {
 public:
  explicit BroadcastRasterStatusEvent(ITrackCancel* tracker);
  ~BroadcastRasterStatusEvent() override;

  GPZU_DELEGATING_IUNKNOWN()

  HRESULT InternalQueryInterface(REFIID riid, void** ppv) override;
  const wchar_t* GetClassName() const override { return L"BroadcastRasterStatusEvent"; }
  HRESULT GetCLSID(CLSID*) override { return S_OK; }

  // IRasterStatusEvent
  HRESULT OnStepRange(int32_t first, int32_t second) override;
  HRESULT OnStepPosition(int32_t position) override;
  HRESULT OnStepsDone() override;
  // IRasterStatusEvent2
  HRESULT OnStart(int32_t) override { return S_OK; }
  HRESULT OnEnd(int32_t) override { return S_OK; }
  HRESULT Continue(VARIANT_BOOL* goOn) override;
  // IERasterStatus
  HRESULT StartStatus(int32_t value) override;
  HRESULT IsCancelled(VARIANT_BOOL* cancelled) override;
  HRESULT UpdateStatus(int32_t unused, double position) override;
  HRESULT EndStatus() override { return S_OK; }

  bool shown() const { return shown_; }
  bool subscribed() const { return source_ != nullptr; }

 private:
  quor::ComPtr<IStepProgressor> Progressor() const;

  quor::ComPtr<IRasterStatusSource> source_;
  quor::ComPtr<IEventConnector> connector1_;
  quor::ComPtr<IEventConnector> connector2_;
  ITrackCancel* tracker_ = nullptr;  // the caller's; not referenced
  ICancelState* cancel_ = nullptr;   // the tracker's; not referenced
  quor::ComPtr<IUnknown> relay_;
  bool shown_ = false;
};
