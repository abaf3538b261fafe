#pragma once
// A deleted find's count of units taken by others, as every scanner library
// hands it over through its exported "record taken" call.
#include "Dunmarrow/Dunmarrow.h"
#include "kx/live_allocation.h"

namespace kx {

// Whether the find's own record is in use again is the caller's to add.
inline Live_Taken_Struct liveTakenOf(const UnitCount& n, bool blockUnits)
{
    Live_Taken_Struct out{};
    out.units = n.total;
    out.in_use = n.inUse;
    out.unknown = n.unknown;
    out.claimed = n.claimed;
    out.block_units = blockUnits ? 1 : 0;
    return out;
}

}  // namespace kx
