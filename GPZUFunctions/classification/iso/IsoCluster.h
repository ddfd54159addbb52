#pragma once
// The iso cluster engine, shared with the multivariate operator.
#include "platform/host/rasterops/multivariate/iso_cluster.h"
#include "platform/pixmere/classifier_definition.h"

namespace ZuClassify {

using quor::raster::mv::IsoCluster;
using quor::raster::mv::IsoClusterStats;

}  // namespace ZuClassify
