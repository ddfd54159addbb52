#pragma once
// The host's circular arc: a centre, a radius and the angles it spans. The
// extraction by circle hands a full turn of it to the extraction operator,
// which keeps the cells whose centre lies within the radius.
#include "platform/host/data/geometry.h"

constexpr CLSID CLSID_CircularArc = quor::MakeGuid("{CD3A614E-BC4B-11D0-8303-0000F8034032}");

struct ICircularArc : IUnknown {
  QUOR_IID("{991F5C10-BC4C-11D0-8303-0000F8034032}");
  // Angles in radians counter-clockwise from east; the radius in the
  // centre's coordinate units. A negative or non-finite radius is refused.
  virtual HRESULT PutCoordsByAngle(IPoint* center, double fromAngle, double centralAngle, double radius) = 0;
  virtual HRESULT QueryCoordsByAngle(double* x, double* y, double* fromAngle, double* centralAngle,
                                     double* radius) = 0;
  // The centre's spatial reference (null when it had none).
  virtual HRESULT get_SpatialReference(ISpatialReference** sr) = 0;

 protected:
  ~ICircularArc() = default;
};
