#pragma once
// The device and partition readers of the scanners, over the one short-read
// policy (kx/partition_read.h).
#include <cstdint>

#include "Dunmarrow/Dunmarrow.h"
#include "kx/partition_read.h"

namespace kx {

// length bytes at a disk offset through the device's read slot; Nothing when
// there is no device or no read slot.
ReadResult readDevice(Physics_Device_Struct* dev, uint8_t* dst, uint64_t length, uint64_t offset,
                      uint32_t chunk = kDefaultReadChunk);

// The same through a partition record (its device; offsets are the device's,
// as every scanner already adds the partition start where it means to).
ReadResult readPartitionDevice(const Partiton_Struct* part, uint8_t* dst, uint64_t length, uint64_t offset,
                               uint32_t chunk = kDefaultReadChunk);

}  // namespace kx
