// NTFS sweeper of the driver: opens the partition with the NTFS library,
// sweeps it, then prints (and with --out copies) every find. The path of a
// find is built step by step up to the root through the live MFT, as the
// lost-file window builds its folder tree; a file whose parent record was
// reused stops there, under the root.
#include <algorithm>
#include <string>
#include <vector>

#include "Orvelle/Orvelle.h"
#include "driver.h"
#include "kx/byte_view.h"
#include "kx/text.h"

namespace kxscan {
namespace {

constexpr uint64_t kRecordMask = 0x0000FFFFFFFFFFFFull;
constexpr size_t kMaxNameUnits = NTFS_NAME_BYTES / sizeof(uint16_t);
// Deeper chains than this are damaged (or loop); the path is cut there.
constexpr int kMaxDepth = 256;

std::string nameOf(const uint8_t* bytes, uint8_t length)
{
    const size_t units = std::min<size_t>(length, kMaxNameUnits);
    return kx::utf16leToUtf8(kx::ByteView(bytes, units * sizeof(uint16_t)), false);
}

std::string pathOf(const NTFS_DEL_FILEINFO_t& r)
{
    std::string path = nameOf(r.name, r.name_length);
    uint64_t current = r.mft_reference & kRecordMask;
    for (int depth = 0; depth < kMaxDepth; ++depth) {
        NTFS_MFT_ParentID_Name step{};
        if (!Ntfs_Get_NameParentID(current, &step))
            break;
        const uint64_t parent = step.parent_reference & kRecordMask;
        if (parent == NTFS_ROOT_RECORD || parent == current)
            break;
        // A parent record reused since (another file, or a folder of another
        // sequence) is not this file's folder: the file is an orphan and
        // hangs under the root of the found tree.
        if (!Ntfs_Parent_Is_Current(step.parent_reference))
            break;
        path = nameOf(step.name, step.name_length) + "/" + path;
        current = parent;
    }
    return path;
}

int sweepNtfs(Partiton_Struct* part, SweepReport& report)
{
    if (!Initi_Ntfs_InFo(part)) {
        std::fprintf(stderr, "cannot open the NTFS volume\n");
        return 1;
    }
    NTFS_DEL_FILEINFO_t* list = Ntfs_Get_Del_File();
    report.sweepDone();
    const uint32_t block = static_cast<uint32_t>(std::max(0, get_blocksize(part)));
    for (NTFS_DEL_FILEINFO_t* r = list; r; r = r->next) {
        const uint64_t number = r->mft_reference;
        Ntfs_RWfile_Set(1);
        report.emit(r->size, pathOf(*r), block, [number](uint8_t* buf, uint32_t length, uint64_t) {
            return Ntfs_Get_Data(number, buf, length) == 0;
        });
    }
    NTFS_Free_File_Info(list);
    set_info(nullptr, true);
    NTFS_Free_Glod_Exit();
    return 0;
}

const SweeperRegistrar reg({FS_NTFS}, sweepNtfs);

}  // namespace
}  // namespace kxscan
