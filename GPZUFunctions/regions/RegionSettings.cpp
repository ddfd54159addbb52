/*
 * Passes a run's progress and cancel checks to a COM tracker, and sends critical errors to
 * standard error and to a callback held per thread. Progress asks the tracker for its progressor
 * on each call and does nothing when there is none.
 */
#include "GPZUFunctions/regions/RegionSettings.h"

#include "platform/com/ptr.h"
#include "platform/basalt/string.h"
#include "platform/host/gp/interfaces.h"
#include "platform/win/crt_rand.h"

#include <cstdio>

namespace regions {

Progress::Progress(ITrackCancel* tracker) : tracker_(tracker) {}

namespace {
quor::ComPtr<IStepProgressor> ProgressorOf(ITrackCancel* t) {
  quor::ComPtr<IStepProgressor> p;
  if (t) t->get_Progressor(p.put());
  return p;
}
}  // namespace

void Progress::Message(const wchar_t* text) {
  if (auto p = ProgressorOf(tracker_)) p->put_Message(BString(text));
}

void Progress::Range(int32_t low, int32_t high) {
  if (auto p = ProgressorOf(tracker_)) {
    p->put_MinRange(low);
    p->put_MaxRange(high);
  }
}

void Progress::Position(int32_t value) {
  if (auto p = ProgressorOf(tracker_)) p->put_Position(value);
}

bool Progress::Continue() {
  if (!tracker_) return true;
  // Starts as true so that a tracker which leaves the flag untouched lets the run go on.
  VARIANT_BOOL goOn = VARIANT_TRUE;
  tracker_->Continue(&goOn);
  return goOn != VARIANT_FALSE;
}

namespace {
// One per thread: an error reported on another thread reaches standard error only.
thread_local std::function<void(const std::string&)> t_forward;
}  // namespace

void ReportCritical(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  if (t_forward) t_forward(text);
}

CriticalForwarder::CriticalForwarder(std::function<void(const std::string&)> to) : previous_(std::move(t_forward)) {
  t_forward = std::move(to);
}

// Forwarders nest, so they must end in reverse order, on the thread that made them.
CriticalForwarder::~CriticalForwarder() { t_forward = std::move(previous_); }

int Rand() { return quor::crt_rand(); }

}  // namespace regions
