#pragma once
// What the operator tests of the GPU road build an operator from: a small
// memory DEM, a message list, no observers, and the inputs over them.
#include "GPZUFunctions/viewshed/op/GeodesicViewshedOp.h"
#include "GPZUFunctions/viewshed/op/ObserverGroups.h"
#include "platform/host/data/raster.h"
#include "platform/host/gp/host.h"

#include <gtest/gtest.h>

#include <vector>

namespace gputest {

struct SmallOperator {
  quor::ComPtr<IRasterDataset> dataset;
  quor::ComPtr<IRaster> raster;
  quor::ComPtr<IGPMessages> messages = quor::host::MakeMessages();
  ObserverGroups observers;
  EarthModel earth;

  SmallOperator() {
    quor::data::RasterCreateOptions o;
    o.columns = 7, o.rows = 5, o.cellX = 10, o.cellY = 20;
    o.pixelType = PT_FLOAT;
    EXPECT_EQ(quor::data::CreateMemoryRasterDataset("dem", o, dataset.put()), S_OK);
    EXPECT_EQ(dataset->CreateDefaultRaster(raster.put()), S_OK);
    earth.a = 6378137.0;
  }
  GPZUViewshed::OperatorInputs Inputs(ITrackCancel* cancel = nullptr) {
    GPZUViewshed::OperatorInputs in;
    in.cancel = cancel;
    in.threadCount = 2;
    in.messages = messages.get();
    in.analysisDataset = dataset.get();
    in.analysisRaster = raster.get();
    in.observers = &observers;
    in.earth = &earth;
    in.cellSize = 25.0;
    return in;
  }
  // The codes of the messages posted so far.
  std::vector<int32_t> Codes() {
    std::vector<int32_t> codes;
    for (const auto& m : quor::host::ReadMessages(messages.get())) codes.push_back(m.code);
    return codes;
  }
};

}  // namespace gputest
