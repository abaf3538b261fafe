#include "kx/layout/hfsplus.h"

#include "kx/checked.h"

namespace kx::hfsplus {

HeaderResult parseHfsPlusHeader(ByteView b)
{
    HeaderResult r;
    HeaderGeometry& g = r.geometry;
    if (b.size() < vh::kSize) {
        r.reason = HeaderReject::Short;
        return r;
    }
    g.signature = *b.be(vh::kSignature);
    g.version = *b.be(vh::kVersion);
    g.blockSize = *b.be(vh::kBlockSize);
    g.totalBlocks = *b.be(vh::kTotalBlocks);
    if (g.signature != vh::kSigHfsPlus && g.signature != vh::kSigHfsx)
        r.reason = HeaderReject::Signature;
    else if (!isPowerOfTwo(g.blockSize) || g.blockSize < vh::kMinBlockSize)
        r.reason = HeaderReject::BlockSize;
    else if (g.totalBlocks == 0)
        r.reason = HeaderReject::TotalBlocks;
    return r;
}

const char* rejectName(HeaderReject r)
{
    switch (r) {
    case HeaderReject::None: return "none";
    case HeaderReject::Short: return "volume header shorter than 512 bytes";
    case HeaderReject::Signature: return "signature neither H+ nor HX";
    case HeaderReject::BlockSize: return "block size not a power of two of at least 512";
    case HeaderReject::TotalBlocks: return "total blocks 0";
    }
    return "unknown";
}

}  // namespace kx::hfsplus
