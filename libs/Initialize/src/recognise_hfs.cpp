// Implementation notes: HFS (master directory block) and HFS+/HFSX (volume
// header) recognisers; both structures sit at partition byte 1024 and are
// big-endian (Apple's Technical Note TN1150 and "Inside Macintosh: Files").
// Block sizes are bounded here because get_blocksize hands them to copy loops
// as buffer sizes: HFS+ blocks must pass the shared header parser (powers of
// two, as the format requires) and stay at most 1 MiB; HFS blocks are multiples of 512 up to 32 MiB, the size a
// 2 TiB volume of 65535 blocks needs.
#include <cstring>

#include "recognise_internal.h"
#include "kx/layout/hfsplus.h"

using namespace kx::dunmarrow::recognise;

namespace {

constexpr uint64_t kHeaderOffset = kx::hfsplus::vh::kOffset;
constexpr uint32_t kHeaderLength = kx::hfsplus::vh::kSize;
constexpr uint32_t kBlockUnit = 512;

// This recogniser's limits on the master directory block.
constexpr uint32_t kMaxVolName = 27;
constexpr uint64_t kMaxVolumeEnd = 0x20040000000ULL;
constexpr uint32_t kMaxHfsBlockSize = 32u << 20;

namespace vh {  // the volume header of kx/layout/hfsplus.h
using namespace kx::hfsplus::vh;
constexpr uint32_t kMaxBlockSize = 1u << 20;  // this recogniser's limit
}  // namespace vh

int testHfs(Physics_Device_Struct* dev, const uint8_t* block, Partiton_Struct* part)
{
    return test_HFS(dev, block, part);
}

int testHfsp(Physics_Device_Struct* dev, const uint8_t* block, Partiton_Struct* part)
{
    return test_HFSP(dev, block, part);
}

void setHfsInfo(Physics_Device_Struct*, const uint8_t* block, Partiton_Struct* part)
{
    const kx::ByteView m(block, kHeaderLength);
    setFsName(part, "HFS");
    uint32_t n = m.u8(mdb::kVolNameLength).value_or(0);
    if (n > kMaxVolName)
        n = kMaxVolName;
    // Mac Roman bytes above 0x7F are not text here: the label rules clear such a name.
    setCheckedLabel(part, *m.sub(mdb::kVolName, n));
}

void setHfspInfo(Physics_Device_Struct*, const uint8_t*, Partiton_Struct* part)
{
    setFsName(part, part->type == FS_HFSX ? "HFSX" : "HFS+");
}

int checkHeader(_Device_List* node, Partiton_Struct* part, kx::dunmarrow::recognise::TestFn test,
                kx::dunmarrow::recognise::FillFn fill)
{
    return runCheck(node, part, kHeaderOffset, kHeaderLength, test, fill);
}

}  // namespace

extern "C" {

KX_EXPORT int test_HFS(Physics_Device_Struct*, const uint8_t* block, Partiton_Struct* part)
{
    if (!block || !part)
        return kRefuse;
    const kx::ByteView m(block, kHeaderLength);
    const uint32_t blockSize = *m.be32(mdb::kAlBlkSiz);
    const uint32_t blocks = *m.be16(mdb::kNmAlBlks);
    if (!m.equals(mdb::kSignature, "BD") || blockSize == 0 || blockSize % kBlockUnit
        || blockSize > kMaxHfsBlockSize || blocks == 0 || *m.be16(mdb::kFreeBks) > blocks)
        return kRefuse;
    // 16-bit count times a bounded size plus a 16-bit start: no overflow in 64 bits.
    const uint64_t end = uint64_t{blocks} * blockSize + uint64_t{*m.be16(mdb::kAlBlSt)} * kBlockUnit + kHeaderOffset;
    if (end > kMaxVolumeEnd)
        return kRefuse;
    part->type = FS_HFS;
    return kAccept;
}

KX_EXPORT int test_HFSP(Physics_Device_Struct*, const uint8_t* block, Partiton_Struct* part)
{
    if (!block || !part)
        return kRefuse;
    const kx::ByteView h(block, kHeaderLength);
    const kx::hfsplus::HeaderResult r = kx::hfsplus::parseHfsPlusHeader(h);
    if (!r.ok()) {
        if (r.reason != kx::hfsplus::HeaderReject::Signature)
            Diagnostic(DIAGNOSTIC_DEBUG, "Dunmarrow", "HFS+ volume header refused: %s",
                       kx::hfsplus::rejectName(r.reason));
        return kRefuse;
    }
    // On top of the parser: this recogniser's block-size limit, free blocks
    // inside the volume and the version that goes with the signature.
    const kx::hfsplus::HeaderGeometry& g = r.geometry;
    if (g.blockSize > vh::kMaxBlockSize || g.totalBlocks < *h.be(vh::kFreeBlocks))
        return kRefuse;
    if (!g.hfsx() && g.version == vh::kVersionHfsPlus)
        part->type = FS_HFSPLUS;
    else if (g.hfsx() && g.version == vh::kVersionHfsx)
        part->type = FS_HFSX;
    else
        return kRefuse;
    return kAccept;
}

KX_EXPORT int check_HFS(_Device_List* node, Partiton_Struct* part)
{
    return checkHeader(node, part, testHfs, setHfsInfo);
}

KX_EXPORT int check_HFSP(_Device_List* node, Partiton_Struct* part)
{
    return checkHeader(node, part, testHfsp, setHfspInfo);
}

KX_EXPORT int __search_HFS(Physics_Device_Struct* dev, uint8_t* block, Partiton_Struct* part)
{
    return runSearch(dev, block, part, testHfs, setHfsInfo);
}

KX_EXPORT int search_HFS(Physics_Device_Struct* dev, uint8_t* block, Partiton_Struct* part)
{
    return __search_HFS(dev, block, part);
}

KX_EXPORT int __search_HFSP(Physics_Device_Struct* dev, uint8_t* block, Partiton_Struct* part)
{
    return runSearch(dev, block, part, testHfsp, setHfspInfo);
}

KX_EXPORT int search_HFSP(Physics_Device_Struct* dev, uint8_t* block, Partiton_Struct* part)
{
    return __search_HFSP(dev, block, part);
}

}  // extern "C"
