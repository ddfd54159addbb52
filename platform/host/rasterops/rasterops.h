#pragma once
// Every operation of the host raster engine; see docs/raster-operators.md.
#include "platform/host/rasterops/combine.h"
#include "platform/host/rasterops/conditional_ops.h"
#include "platform/host/rasterops/engine.h"
#include "platform/host/rasterops/local_ops.h"
#include "platform/host/rasterops/make_ops.h"
#include "platform/host/rasterops/math_ops.h"
#include "platform/host/rasterops/reclass_ops.h"
#include "platform/host/rasterops/where_clause.h"
