// Files that end at the very end of a volume: every carved type, ending at
// the volume's last byte and one byte before it, on a volume that fills its
// disk and on a partition with more of the disk after it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Marlowen/Marlowen.h"
#include "carve_samples.h"
#include "kx/mem_device.h"
#include "kx/test_support.h"

namespace {

using carve_samples::Bytes;
using carve_samples::Sample;

constexpr uint64_t kSector = 512;
// Bytes of the volume in front of the file and of the disk behind a partition.
constexpr uint64_t kLead = 64 * kSector;
constexpr uint64_t kTail = 32 * kSector;

struct Placement {
    const char* name;
    uint64_t after;     // volume bytes after the file's last byte
    bool diskGoesOn;    // the partition is followed by more of the disk
};

constexpr Placement kPlacements[] = {
    {"ends at the last byte of a whole-disk volume", 0, false},
    {"ends one byte before the end of a whole-disk volume", 1, false},
    {"ends at the last byte of a partition followed by another", 0, true},
    {"ends one byte before the end of a partition followed by another", 1, true},
};

Bytes readWhole(Partiton_Struct* part, search_space_node* n)
{
    Bytes out(n->size);
    if (!out.empty())
        Get_file_data(part, n, out.data(), static_cast<int>(out.size()));
    Set_fileRW_Head();
    return out;
}

std::vector<Sample> everyType()
{
    std::vector<Sample> samples = carve_samples::allSamples(31);
    samples.push_back({"jpg", carve_samples::progressiveJpeg(31)});
    return samples;
}

TEST(MarlowenVolumeEnd, EveryTypeEndingAtOrJustBeforeTheLastByteIsCarvedWhole)
{
    for (const Sample& s : everyType()) {
        for (const Placement& p : kPlacements) {
            const std::string what = s.type + " (" + std::to_string(s.bytes.size()) + " bytes) " + p.name;
            const uint64_t volume = kLead + s.bytes.size() + p.after;
            // The disk behind the partition starts with another JPEG's first
            // bytes: nothing of it may be taken into the file.
            Bytes disk = kx::test::patternBytes(volume + (p.diskGoesOn ? kTail : 0), 41);
            std::memcpy(disk.data() + kLead, s.bytes.data(), s.bytes.size());
            if (p.diskGoesOn) {
                const Bytes next = carve_samples::allSamples(7).front().bytes;
                std::memcpy(disk.data() + volume, next.data(), std::min<size_t>(next.size(), kTail));
            }
            kx::test::MemDevice dev(disk);
            Partiton_Struct* part = kx::test::makePartition(dev.record(), 0, volume, FS_EXT3);
            set_ExportsData(true);
            Search_FileHeadRceoverMian(part);
            search_space_node* hit = nullptr;
            for (search_space_node* n = list_search_space; n; n = n->next)
                if (n->offset == kLead)
                    hit = n;
            EXPECT_NE(hit, nullptr) << what << ": not found";
            if (hit) {
                EXPECT_STREQ(hit->type, s.type.c_str()) << what;
                EXPECT_EQ(hit->size, s.bytes.size()) << what;
                EXPECT_EQ(readWhole(part, hit), s.bytes) << what << ": bytes differ";
            }
            Search_FileHeadRceoverMian_exit();
            kx::test::freePartition(part);
        }
    }
}

}  // namespace
