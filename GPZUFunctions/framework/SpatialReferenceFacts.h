#pragma once
// Reads from a spatial reference of the data layer what the earth model
// needs (SpatialReferenceFacts of EarthModel.h): the geographic system
// (the reference itself, or a projected system's), its radians per angular
// unit and its datum's spheroid; for a projected system the metres per
// coordinate unit; the vertical unit's metres per unit when there is one.
#include "GPZUFunctions/framework/EarthModel.h"
#include "platform/host/data/spatial_reference.h"

// S_OK with facts filled; E_POINTER for a null reference or facts;
// E_INVALIDARG for an unknown coordinate system, or the failure of the
// reference's own calls (a geographic system without datum or spheroid).
// facts is left as it was on failure.
HRESULT GetSpatialReferenceFacts(ISpatialReference* sr, SpatialReferenceFacts* facts);
