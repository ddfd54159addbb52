// The raster status sink: the engine's events reach the run's tracker, and a
// subscription the broadcaster keeps never calls into a sink that is gone.
#include "GPZUFunctions/framework/RasterStatusSink.h"

#include "platform/basalt/create.h"
#include "platform/host/gp/host.h"
#include "platform/host/gp/object.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace quor::host;
using quor::ComPtr;

TEST(RasterStatusSink, EventsBecomeProgressAndCancelAnswers) {
  std::vector<ProgressEvent> events;
  auto tracker = MakeCancelTracker([&](const ProgressEvent& e) { events.push_back(e); });
  {
    // The sink subscribes in its constructor. The inner scope sets its lifetime, so the publish
    // after the closing brace runs with the sink destroyed.
    BroadcastRasterStatusEvent sink(tracker.get());
    ASSERT_TRUE(sink.subscribed());
    PublishStepRange(0, 10);
    EXPECT_TRUE(sink.shown());
    // An empty range (5 to 5) and a reversed one (10 to 0) must both hide the progress. The good
    // range sent first makes sure there is something to hide each time.
    for (auto [lo, hi] : {std::pair{5, 5}, std::pair{10, 0}}) {
      sink.OnStepRange(0, 10);
      sink.OnStepRange(lo, hi);
      EXPECT_FALSE(sink.shown()) << lo << "," << hi;
    }
    sink.StartStatus(7);
    EXPECT_TRUE(sink.shown());
    events.clear();
    sink.StartStatus(7);  // shown already: range reset, not shown again
    bool showed = false;
    for (auto& e : events) showed = showed || e.kind == ProgressEvent::kShow;
    EXPECT_FALSE(showed);

    // Positions are cut toward zero: 42.9 becomes 42, and -0.5 becomes 0 where rounding down would
    // give -1.
    for (auto [pos, want] : {std::pair{42.9, 42}, std::pair{-0.5, 0}}) {
      events.clear();
      sink.UpdateStatus(0, pos);
      ASSERT_FALSE(events.empty());
      EXPECT_EQ(events.back().position, want);
    }
    EXPECT_FALSE(PublishStepPosition(3));
    EXPECT_FALSE(PublishContinueQuery());
    // The tracker stays cancelled past the end of the scope, so a sink still subscribed there
    // would turn the last PublishStepPosition true.
    tracker->Cancel();
    EXPECT_EQ(sink.OnStepPosition(4), 1);
    EXPECT_TRUE(PublishStepPosition(4));
    // The two questions have opposite senses. The cell starts at TRUE, Continue must turn it to
    // FALSE and IsCancelled back to TRUE, so a call that writes nothing is noticed.
    VARIANT_BOOL answer = VARIANT_TRUE;
    sink.Continue(&answer);
    EXPECT_EQ(answer, VARIANT_FALSE);
    sink.IsCancelled(&answer);
    EXPECT_EQ(answer, VARIANT_TRUE);
  }
  // Gone: nothing is subscribed any longer.
  EXPECT_FALSE(PublishStepPosition(1));
}

TEST(RasterStatusSink, NullTracker) {
  BroadcastRasterStatusEvent sink(nullptr);
  EXPECT_EQ(sink.OnStepPosition(3), 0);
  // 7 is neither VARIANT_TRUE nor VARIANT_FALSE, so it shows whether a call wrote. Without a
  // tracker Continue leaves the cell alone, while IsCancelled answers FALSE.
  VARIANT_BOOL cell = 7;
  EXPECT_EQ(sink.Continue(&cell), S_OK);
  EXPECT_EQ(cell, 7);
  EXPECT_EQ(sink.IsCancelled(&cell), S_OK);
  EXPECT_EQ(cell, VARIANT_FALSE);
}

// A connector that keeps its subscription: its unsubscribe fails.
class StickyConnector final : public Object<StickyConnector, IEventConnector> {
 public:
  // Static, because the connectors registered for the two class ids both record here. The
  // references keep the advised objects alive after the sink is destroyed, and each test has to
  // clear the list itself.
  static inline std::vector<ComPtr<IUnknown>> held;
  HRESULT Advise(IUnknown* sink, REFIID, IUnknown*) override {
    held.push_back(ComPtr<IUnknown>(sink));
    return S_OK;
  }
  HRESULT Unadvise(IUnknown*) override { return E_FAIL; }
};

TEST(RasterStatusSink, FailedUnsubscribeLeavesNoDeadObject) {
  quor::ScopedClassOverride c1(CLSID_RasterStatusConnector, &StickyConnector::Create);
  quor::ScopedClassOverride c2(CLSID_RasterStatusConnector2, &StickyConnector::Create);
  StickyConnector::held.clear();
  auto tracker = MakeCancelTracker();
  // Cancelled up front so that one call tells the two states apart: 1 through the live sink, S_OK
  // once it is gone.
  tracker->Cancel();
  {
    BroadcastRasterStatusEvent sink(tracker.get());
    ASSERT_EQ(StickyConnector::held.size(), 2u);
    ComPtr<IRasterStatusEvent> e;
    StickyConnector::held[0]->QueryInterface(uuidof<IRasterStatusEvent>(), e.put_void());
    ASSERT_TRUE(e);
    EXPECT_EQ(e->OnStepPosition(1), 1);  // reaches the sink while it lives
  }
  // The sink is gone; what the broadcaster kept answers on its own.
  ComPtr<IRasterStatusEvent> e;
  StickyConnector::held[0]->QueryInterface(uuidof<IRasterStatusEvent>(), e.put_void());
  EXPECT_EQ(e->OnStepPosition(1), S_OK);
  ComPtr<IRasterStatusEvent2> e2;
  StickyConnector::held[1]->QueryInterface(uuidof<IRasterStatusEvent2>(), e2.put_void());
  VARIANT_BOOL goOn = VARIANT_FALSE;
  EXPECT_EQ(e2->Continue(&goOn), S_OK);
  StickyConnector::held.clear();
}

TEST(RasterStatusSink, NoBroadcasterNoSubscription) {
  quor::ScopedClassOverride none(CLSID_RasterStatusBroadcaster,
                                 [](IUnknown*, REFIID, void** ppv) -> HRESULT {
                                   *ppv = nullptr;
                                   return E_FAIL;
                                 });
  // The recording connector would note an attempt to subscribe, so an empty list shows that none
  // was made without a broadcaster.
  StickyConnector::held.clear();
  quor::ScopedClassOverride c1(CLSID_RasterStatusConnector, &StickyConnector::Create);
  BroadcastRasterStatusEvent sink(nullptr);
  EXPECT_FALSE(sink.subscribed());
  EXPECT_TRUE(StickyConnector::held.empty());
}

}  // namespace
