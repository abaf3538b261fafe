// Implementation notes: whether a deleted find's data belongs to someone
// else now. Its record is read again (a reused record belongs to a live file
// and gives that file's runs), and each cluster of its runs is looked up in
// the live $Bitmap, read once per open volume. The deleted finds of the list
// to save (a sweep's, or a reopened scan's) claim their runs too: where two
// claim a cluster, the one whose record changed later (the deletion) holds
// it, and at the same time both are told. A find is known by its record
// number, so one record listed twice does not claim against itself. Only the
// clusters its data is read from count: none past its initialized size.
#include <algorithm>

#include "kx/live_taken.h"
#include "state.h"

namespace kx::orvelle {
namespace {

constexpr uint64_t kMaxBitmap = uint64_t{512} << 20;
constexpr uint32_t kStandardInformation = 0x10;
constexpr Field<uint64_t> kRecordChanged{0x10};   // $STANDARD_INFORMATION: MFT record change time
constexpr size_t kMaxListed = size_t{1} << 24;    // finds walked in the list to save
constexpr unsigned kBitsPerByte = 8;

void loadBitmap(ModuleState& s)
{
    const Volume& vol = *s.volume;
    const uint64_t clusters = vol.geometry().totalClusters;
    const uint64_t wanted = (clusters + kBitsPerByte - 1) / kBitsPerByte;
    std::vector<uint8_t> rec;
    std::unique_ptr<AttrData> data;
    if (wanted <= kMaxBitmap && vol.Ntfs_Read_Mft_Record(kBitmapRecord, rec) &&
        checkRecord(ByteView(rec.data(), rec.size())) == Status::Ok)
        data = vol.Ntfs_Find_Attribute(ByteView(rec.data(), rec.size()), kBitmapRecord, attr::kData, {}, true);
    // A bitmap shorter than the volume leaves the clusters past it unknown.
    BitmapPieces pieces = data ? readBitmapPieces(*data, vol.partition(), std::min(wanted, data->size()))
                               : BitmapPieces{};
    s.live.setBitmap(std::move(pieces.bits), std::move(pieces.read), BitmapPieces::kPiece, clusters);
}

struct Facts {
    bool read = false;
    bool inUse = false;
    uint64_t changed = 0;
    std::vector<Run> runs;
};

Facts factsOf(const Volume& vol, uint64_t number)
{
    Facts f;
    std::vector<uint8_t> rec;
    if (!vol.Ntfs_Read_Mft_Record(number, rec))
        return f;
    const ByteView r(rec.data(), rec.size());
    if (checkRecord(r) != Status::Ok)
        return f;
    f.read = true;
    f.inUse = (recordFlags(r) & rec::kFlagInUse) != 0;
    forEachAttribute(r, [&f](const AttrRef& a) {
        if (a.type == kStandardInformation && !a.nonResident)
            f.changed = a.value.le(kRecordChanged).value_or(0);
        return a.type != kStandardInformation;
    });
    if (const auto data = vol.Ntfs_Find_Attribute(r, number, attr::kData, {}, true); data && !data->resident())
        f.runs = runsRead(*data);
    return f;
}

uint64_t numberOf(const NTFS_DEL_FILEINFO_t* r)
{
    return r->mft_reference & kRecordNumberMask;
}

void prepare(ModuleState& s)
{
    if (!s.liveLoaded) {
        loadBitmap(s);
        s.liveLoaded = true;
        s.liveDeleted.clear();
        s.liveClaimsFor = nullptr;
    }
    if (s.liveClaimsFor == GlobSaveDelInFo && !s.liveDeleted.empty())
        return;
    s.live.clearClaims();
    s.liveDeleted.clear();
    size_t walked = 0;
    for (const NTFS_DEL_FILEINFO_t* r = GlobSaveDelInFo; r && walked < kMaxListed; r = r->next, ++walked) {
        if (r->kind != 0)
            continue;
        const Facts f = factsOf(*s.volume, numberOf(r));
        s.liveDeleted.emplace(r, f.changed);
        if (f.inUse)
            continue;  // a live file's runs are in the bitmap already
        for (const Run& run : f.runs)
            if (run.lcn >= 0)
                s.live.claim(numberOf(r), static_cast<uint64_t>(run.lcn), run.length, f.changed);
    }
    s.live.finishClaims();
    s.liveClaimsFor = GlobSaveDelInFo;
}

}  // namespace

std::vector<Run> runsRead(const AttrData& data)
{
    uint64_t firstVcn = 0, lastVcn = 0;
    if (data.size() == 0 || !data.sourceVcns(0, data.size(), firstVcn, lastVcn))
        return {};
    std::vector<Run> out;
    for (Run r : data.runs()) {
        if (r.vcn > lastVcn || r.vcn + r.length <= firstVcn)
            continue;
        const uint64_t from = std::max(r.vcn, firstVcn);
        const uint64_t to = std::min(r.vcn + r.length - 1, lastVcn);
        if (r.lcn >= 0)
            r.lcn += static_cast<int64_t>(from - r.vcn);
        r.vcn = from;
        r.length = to - from + 1;
        out.push_back(r);
    }
    return out;
}

BitmapPieces readBitmapPieces(const AttrData& data, Partiton_Struct* part, uint64_t bytes)
{
    BitmapPieces p;
    p.bits.assign(bytes, 0);
    p.read.assign((bytes + BitmapPieces::kPiece - 1) / BitmapPieces::kPiece, false);
    for (uint64_t piece = 0; piece < p.read.size(); ++piece) {
        const uint64_t at = piece * BitmapPieces::kPiece;
        const uint64_t n = std::min(BitmapPieces::kPiece, bytes - at);
        p.read[piece] = data.Ntfs_Read_Attribute(part, at, p.bits.data() + at, n) == n;
        p.whole = p.whole && p.read[piece];
    }
    return p;
}

void forgetLive(ModuleState& s)
{
    s.live.clear();
    s.liveLoaded = false;
    s.liveClaimsFor = nullptr;
    s.liveDeleted.clear();
}

bool recordTaken(ModuleState& s, const NTFS_DEL_FILEINFO_t* r, Live_Taken_Struct& out)
{
    if (!s.volume || r->kind != 0)
        return false;
    prepare(s);
    const auto known = s.liveDeleted.find(r);
    if (known == s.liveDeleted.end())
        return false;  // a live file of a listing, or a list no one set
    const Facts f = factsOf(*s.volume, numberOf(r));
    if (!f.read)
        return false;
    kx::UnitCount n;
    for (const Run& run : f.runs)
        if (run.lcn >= 0) {
            s.live.count(static_cast<uint64_t>(run.lcn), run.length, n);
            if (!f.inUse)
                n.claimed += s.live.claimedByOthers(numberOf(r), static_cast<uint64_t>(run.lcn),
                                                    run.length, known->second);
        }
    out = kx::liveTakenOf(n, false);
    out.record_in_use = f.inUse ? 1 : 0;
    return true;
}

}  // namespace kx::orvelle
