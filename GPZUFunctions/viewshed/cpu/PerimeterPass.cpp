/*
 * Emits the header's perimeter pass for both flavours over grid indexes with uint16_t and int32_t
 * cell coordinates.
 */
#include "GPZUFunctions/viewshed/cpu/PerimeterPass.h"

namespace ZuGP::Sight {

template PassResult ConstructPerimeterSightLinesCPU<uint16_t, PerimeterFlavour::Visibility>(
    const SightLinePassSettings&, PerimeterTaskGroup&, int32_t, PassObserverGroup&,
    OrientedGridIndex<uint16_t, TaggedDatumPoint<uint16_t>>&);
// The flavour sets the observer point limit, kAglSlots here, above which Run throws before
// tracing.
template PassResult ConstructPerimeterSightLinesCPU<uint16_t, PerimeterFlavour::Agl>(
    const SightLinePassSettings&, PerimeterTaskGroup&, int32_t, PassObserverGroup&,
    OrientedGridIndex<uint16_t, TaggedDatumPoint<uint16_t>>&);
// IdxT also selects the StepsFit check, by which Build refuses a line with too many steps.
template PassResult ConstructPerimeterSightLinesCPU<int32_t, PerimeterFlavour::Visibility>(
    const SightLinePassSettings&, PerimeterTaskGroup&, int32_t, PassObserverGroup&,
    OrientedGridIndex<int32_t, TaggedDatumPoint<int32_t>>&);
template PassResult ConstructPerimeterSightLinesCPU<int32_t, PerimeterFlavour::Agl>(
    const SightLinePassSettings&, PerimeterTaskGroup&, int32_t, PassObserverGroup&,
    OrientedGridIndex<int32_t, TaggedDatumPoint<int32_t>>&);

}  // namespace ZuGP::Sight
