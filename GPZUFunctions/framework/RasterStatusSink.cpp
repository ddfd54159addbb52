/*
 * Carries the raster engine's status events to the tracker of a running tool. The constructor
 * subscribes a relay to the broadcaster through two connectors; events then pass from broadcaster
 * to relay to sink, and on to the tracker's progressor. Cancel questions go to the tracker's
 * cancel state if it has one, else to the tracker itself. The step and status methods share one
 * flag for whether the progressor is shown. The tracker must outlive the sink, which holds no
 * reference to it.
 */
#include "GPZUFunctions/framework/RasterStatusSink.h"

#include "platform/basalt/create.h"
#include "platform/host/gp/host.h"
#include "platform/host/gp/object.h"

#include <cmath>

using quor::ComPtr;
using quor::host::As;

namespace {

// What the broadcaster holds: forwards to the sink while it lives, answers
// "go on" after the sink has cut it loose.
class StatusRelay final
    : public quor::host::Object<StatusRelay, IRasterStatusEvent, IRasterStatusEvent2, IERasterStatus> {
 public:
  // The owner is a plain pointer, so the relay does not keep the sink alive. It may be used until
  // Detach clears it.
  explicit StatusRelay(BroadcastRasterStatusEvent* owner) : owner_(owner) {}
  void Detach() { owner_ = nullptr; }

  HRESULT OnStepRange(int32_t a, int32_t b) override { return owner_ ? owner_->OnStepRange(a, b) : S_OK; }
  HRESULT OnStepPosition(int32_t p) override { return owner_ ? owner_->OnStepPosition(p) : S_OK; }
  HRESULT OnStepsDone() override { return owner_ ? owner_->OnStepsDone() : S_OK; }
  HRESULT OnStart(int32_t) override { return S_OK; }
  HRESULT OnEnd(int32_t) override { return S_OK; }
  HRESULT Continue(VARIANT_BOOL* goOn) override { return owner_ ? owner_->Continue(goOn) : S_OK; }
  HRESULT StartStatus(int32_t v) override { return owner_ ? owner_->StartStatus(v) : S_OK; }
  HRESULT IsCancelled(VARIANT_BOOL* c) override {
    if (owner_) return owner_->IsCancelled(c);
    // Once detached, the engine is told that nothing was cancelled, so its work can go on.
    if (c) *c = VARIANT_FALSE;
    return S_OK;
  }
  HRESULT UpdateStatus(int32_t u, double p) override { return owner_ ? owner_->UpdateStatus(u, p) : S_OK; }
  HRESULT EndStatus() override { return S_OK; }

 private:
  BroadcastRasterStatusEvent* owner_;
};

// A class that cannot be created gives null. The constructor then skips that part, and the sink
// still works when called directly.
template <class T>
ComPtr<T> MakeHost(REFCLSID clsid) {
  ComPtr<T> out;
  if (FAILED(quor::host::CreateByClass(clsid, &out))) return nullptr;
  return out;
}

}  // namespace

BroadcastRasterStatusEvent::BroadcastRasterStatusEvent(ITrackCancel* tracker) : Unknown(nullptr), tracker_(tracker) {
  source_ = MakeHost<IRasterStatusSource>(quor::host::CLSID_RasterStatusBroadcaster);
  connector1_ = MakeHost<IEventConnector>(quor::host::CLSID_RasterStatusConnector);
  connector2_ = MakeHost<IEventConnector>(quor::host::CLSID_RasterStatusConnector2);
  if (tracker_) {
    ComPtr<ICancelState> c;
    // The local pointer releases its reference when this block ends, so cancel_ stays usable
    // through the caller's hold on the tracker.
    if (SUCCEEDED(tracker_->QueryInterface(uuidof<ICancelState>(), c.put_void())) && c) cancel_ = c.get();
  }
  if (source_) {
    auto relay = StatusRelay::Make(this);
    // The relay has several interface bases, so the cast names one of them. The destructor takes
    // the same interface to get back to StatusRelay, which holds as long as relay_ is set here
    // alone.
    relay_ = As<IUnknown>(static_cast<IRasterStatusEvent*>(relay.get()));
    if (connector1_) connector1_->Advise(relay_.get(), uuidof<IRasterStatusEvent>(), source_.get());
    if (connector2_) connector2_->Advise(relay_.get(), uuidof<IRasterStatusEvent2>(), source_.get());
  }
}

BroadcastRasterStatusEvent::~BroadcastRasterStatusEvent() {
  // Cut the relay loose first: whatever the unsubscribe answers, nothing
  // reaches this object once it is gone.
  if (relay_) static_cast<StatusRelay*>(As<IRasterStatusEvent>(relay_.get()).get())->Detach();
  if (source_) {
    // Both unsubscribe calls need the source, so it is released after them.
    if (connector1_) connector1_->Unadvise(source_.get());
    if (connector2_) connector2_->Unadvise(source_.get());
  }
  connector2_ = nullptr;
  connector1_ = nullptr;
  source_ = nullptr;
  relay_ = nullptr;
}

HRESULT BroadcastRasterStatusEvent::InternalQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == uuidof<IRasterStatusEvent>()) {
    *ppv = static_cast<IRasterStatusEvent*>(this);
  } else if (riid == uuidof<IRasterStatusEvent2>()) {
    *ppv = static_cast<IRasterStatusEvent2*>(this);
  } else if (riid == uuidof<IERasterStatus>()) {
    *ppv = static_cast<IERasterStatus*>(this);
  } else {
    return Unknown::InternalQueryInterface(riid, ppv);
  }
  // The pointer handed out counts as a new reference. Interfaces not listed here go to the base
  // class, which does its own counting.
  AddRef();
  return S_OK;
}

// Asked of the tracker on each event. Null means there is no tracker or it has no progressor, and
// the event methods then skip the display.
ComPtr<IStepProgressor> BroadcastRasterStatusEvent::Progressor() const {
  ComPtr<IStepProgressor> p;
  if (tracker_) tracker_->QueryInterface(uuidof<IStepProgressor>(), p.put_void());
  return p;
}

HRESULT BroadcastRasterStatusEvent::OnStepRange(int32_t first, int32_t second) {
  if (auto p = Progressor()) {
    p->put_MinRange(first);
    p->put_MaxRange(second);
    // A range with no extent hides the bar: 0 to 50 shows it, 0 to 0 hides it.
    shown_ = first < second;
    if (shown_)
      p->Show();
    else
      p->Hide();
  }
  return S_OK;
}

// Answers 1 to stop and 0 to go on. Since 1 is a success code, the caller must compare the value
// and not just test for failure.
HRESULT BroadcastRasterStatusEvent::OnStepPosition(int32_t position) {
  if (auto p = Progressor()) p->put_Position(position);
  if (cancel_) {
    VARIANT_BOOL c = VARIANT_FALSE;
    cancel_->IsCancelled(&c);
    return c != VARIANT_FALSE ? 1 : 0;
  }
  if (tracker_) {
    // Starts as false, so a tracker that leaves the flag unwritten counts as cancelled. The cancel
    // state above starts the other way and then counts as go on.
    VARIANT_BOOL goOn = VARIANT_FALSE;
    tracker_->Continue(&goOn);
    return goOn != VARIANT_FALSE ? 0 : 1;
  }
  return 0;
}

HRESULT BroadcastRasterStatusEvent::OnStepsDone() {
  if (auto p = Progressor()) {
    p->Hide();
    // Clearing the flag lets a later StartStatus or UpdateStatus show the bar again.
    shown_ = false;
  }
  return S_OK;
}

HRESULT BroadcastRasterStatusEvent::Continue(VARIANT_BOOL* goOn) {
  if (cancel_) {
    HRESULT hr = cancel_->IsCancelled(goOn);
    // The cancel state answers the opposite question, so its answer is turned round in place:
    // cancelled becomes false for "go on".
    if (goOn) *goOn = *goOn == VARIANT_TRUE ? VARIANT_FALSE : VARIANT_TRUE;
    return hr;
  }
  if (tracker_) return tracker_->Continue(goOn);
  return S_OK;
}

// Passes the value to the tracker's status, if it has one, and sets the bar to run from 0 to 100.
// Positions sent later by UpdateStatus are read on that scale unless OnStepRange changes it.
HRESULT BroadcastRasterStatusEvent::StartStatus(int32_t value) {
  if (tracker_) {
    ComPtr<IProgressStatus> status;
    if (SUCCEEDED(tracker_->QueryInterface(uuidof<IProgressStatus>(), status.put_void())) && status)
      status->SetStatus(value);
  }
  if (auto p = Progressor()) {
    if (!shown_) {
      p->Show();
      shown_ = true;
    }
    p->put_MinRange(0);
    p->put_MaxRange(100);
  }
  return S_OK;
}

// The cancel state gets the caller's pointer as it is. The null test covers the branches that
// write the answer here.
HRESULT BroadcastRasterStatusEvent::IsCancelled(VARIANT_BOOL* cancelled) {
  if (cancel_) return cancel_->IsCancelled(cancelled);
  if (!cancelled) return E_POINTER;
  if (tracker_) {
    VARIANT_BOOL goOn = VARIANT_FALSE;
    tracker_->Continue(&goOn);
    *cancelled = goOn == VARIANT_TRUE ? VARIANT_FALSE : VARIANT_TRUE;
  } else {
    *cancelled = VARIANT_FALSE;
  }
  return S_OK;
}

HRESULT BroadcastRasterStatusEvent::UpdateStatus(int32_t, double position) {
  if (auto p = Progressor()) {
    if (!shown_) {
      p->Show();
      shown_ = true;
    }
    // The progressor takes whole steps, so the fraction is cut off: 42.9 shows as 42.
    p->put_Position(static_cast<int32_t>(std::trunc(position)));
  }
  return S_OK;
}
