// Implementation notes: the file is laid out in one pass, in this sector order:
//
//   header | stream sectors | 1 directory sector | FAT sectors | DIFAT sectors
//
// The FAT must also cover its own sectors and the DIFAT sectors, so their
// counts are found by iterating to a fixed point. The first 109 FAT sector
// numbers sit in the header; every further one goes to a chain of DIFAT
// sectors (127 numbers and the next DIFAT sector each). The directory holds
// the root storage and the one stream; both are black nodes of a one-node tree.
#include "compound_file.h"

#include <cstdio>

#include "byte_sink.h"

namespace biff8 {
namespace {

constexpr uint32_t kSectorSize = 512;
constexpr uint16_t kSectorShift = 9;
constexpr uint16_t kMiniSectorShift = 6;
constexpr uint32_t kEntriesPerFatSector = kSectorSize / 4;
constexpr uint32_t kFatNumbersPerDifatSector = kEntriesPerFatSector - 1;
constexpr uint32_t kHeaderDifatEntries = 109;
constexpr uint32_t kDirEntrySize = 128;
constexpr uint32_t kDirEntriesPerSector = kSectorSize / kDirEntrySize;
constexpr uint32_t kDirNameBytes = 64;
constexpr size_t kMaxNameUnits = kDirNameBytes / 2 - 1;

constexpr uint32_t kFreeSect = 0xFFFFFFFF;
constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr uint32_t kFatSect = 0xFFFFFFFD;
constexpr uint32_t kDifSect = 0xFFFFFFFC;
constexpr uint32_t kNoStream = 0xFFFFFFFF;
// Sector numbers from 0xFFFFFFFA up are markers; stay well below them.
constexpr uint64_t kMaxStreamBytes = uint64_t{1} << 31;

constexpr uint8_t kSignature[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
constexpr uint16_t kMinorVersion = 0x003E;
constexpr uint16_t kMajorVersion = 3;
constexpr uint16_t kByteOrderMark = 0xFFFE;
constexpr uint8_t kTypeStream = 2;
constexpr uint8_t kTypeRoot = 5;
constexpr uint8_t kColourBlack = 1;
constexpr uint32_t kClsidBytes = 16;
constexpr uint32_t kTimeStampBytes = 8;

uint32_t ceilDiv(uint64_t a, uint64_t b) { return static_cast<uint32_t>((a + b - 1) / b); }

void putDirEntry(ByteSink& out, const std::u16string& name, uint8_t type, uint32_t child, uint32_t start,
                 uint32_t size)
{
    const size_t begin = out.size();
    for (char16_t c : name)
        out.le16(c);
    out.zeros(kDirNameBytes - name.size() * 2);
    out.le16(name.empty() ? 0 : static_cast<uint16_t>((name.size() + 1) * 2));
    out.u8(type);
    out.u8(name.empty() ? 0 : kColourBlack);
    out.le32(kNoStream);  // left sibling
    out.le32(kNoStream);  // right sibling
    out.le32(child);
    out.zeros(kClsidBytes);
    out.le32(0);  // state bits
    out.zeros(2 * kTimeStampBytes);
    out.le32(start);
    out.le32(size);
    out.le32(0);  // high half of the size: always 0 in version 3
    out.zeros(kDirEntrySize - (out.size() - begin));
}

void putHeader(ByteSink& out, const CompoundPlan& plan, uint32_t dirSector, uint32_t firstFat, uint32_t firstDifat)
{
    out.bytes(kSignature, sizeof kSignature);
    out.zeros(kClsidBytes);
    out.le16(kMinorVersion);
    out.le16(kMajorVersion);
    out.le16(kByteOrderMark);
    out.le16(kSectorShift);
    out.le16(kMiniSectorShift);
    out.zeros(6);   // reserved
    out.le32(0);    // directory sector count: must be 0 in version 3
    out.le32(plan.fatSectors);
    out.le32(dirSector);
    out.le32(0);    // transaction signature
    out.le32(kMiniStreamCutoff);
    out.le32(kEndOfChain);  // no mini FAT
    out.le32(0);
    out.le32(plan.difatSectors ? firstDifat : kEndOfChain);
    out.le32(plan.difatSectors);
    for (uint32_t i = 0; i < kHeaderDifatEntries; ++i)
        out.le32(i < plan.fatSectors ? firstFat + i : kFreeSect);
}

bool writeAll(std::FILE* f, const std::vector<uint8_t>& bytes)
{
    return bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
}

}  // namespace

CompoundPlan planCompoundFile(uint64_t streamBytes)
{
    CompoundPlan plan;
    plan.streamSectors = ceilDiv(streamBytes, kSectorSize);
    for (;;) {
        const uint64_t total = uint64_t{plan.streamSectors} + 1 + plan.fatSectors + plan.difatSectors;
        const uint32_t fat = ceilDiv(total, kEntriesPerFatSector);
        const uint32_t difat =
            fat > kHeaderDifatEntries ? ceilDiv(fat - kHeaderDifatEntries, kFatNumbersPerDifatSector) : 0;
        if (fat == plan.fatSectors && difat == plan.difatSectors)
            return plan;
        plan.fatSectors = fat;
        plan.difatSectors = difat;
    }
}

CompoundResult writeCompoundFile(const std::string& path, const std::u16string& streamName,
                                 std::vector<uint8_t> stream)
{
    if (stream.size() > kMaxStreamBytes || streamName.empty() || streamName.size() > kMaxNameUnits)
        return CompoundResult::TooLarge;
    if (stream.size() < kMiniStreamCutoff)
        stream.resize(kMiniStreamCutoff, 0);
    const CompoundPlan plan = planCompoundFile(stream.size());
    const uint32_t dirSector = plan.streamSectors;
    const uint32_t firstFat = dirSector + 1;
    const uint32_t firstDifat = firstFat + plan.fatSectors;
    const uint32_t totalSectors = firstDifat + plan.difatSectors;

    ByteSink header;
    putHeader(header, plan, dirSector, firstFat, firstDifat);
    stream.resize(uint64_t{plan.streamSectors} * kSectorSize, 0);

    ByteSink tail;  // directory, FAT and DIFAT sectors
    putDirEntry(tail, u"Root Entry", kTypeRoot, 1, kEndOfChain, 0);
    putDirEntry(tail, streamName, kTypeStream, kNoStream, 0, static_cast<uint32_t>(stream.size()));
    for (uint32_t i = 2; i < kDirEntriesPerSector; ++i)
        putDirEntry(tail, u"", 0, kNoStream, 0, 0);

    for (uint32_t s = 0; s < plan.fatSectors * kEntriesPerFatSector; ++s) {
        uint32_t v = kFreeSect;
        if (s + 1 < plan.streamSectors)
            v = s + 1;
        else if (s + 1 == plan.streamSectors || s == dirSector)
            v = kEndOfChain;
        else if (s >= firstFat && s < firstDifat)
            v = kFatSect;
        else if (s >= firstDifat && s < totalSectors)
            v = kDifSect;
        tail.le32(v);
    }
    for (uint32_t d = 0; d < plan.difatSectors; ++d) {
        for (uint32_t i = 0; i < kFatNumbersPerDifatSector; ++i) {
            const uint64_t fatIndex = kHeaderDifatEntries + uint64_t{d} * kFatNumbersPerDifatSector + i;
            tail.le32(fatIndex < plan.fatSectors ? firstFat + static_cast<uint32_t>(fatIndex) : kFreeSect);
        }
        tail.le32(d + 1 < plan.difatSectors ? firstDifat + d + 1 : kEndOfChain);
    }

    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return CompoundResult::OpenFailed;
    bool ok = writeAll(f, header.data()) && writeAll(f, stream) && writeAll(f, tail.data());
    ok = (std::fclose(f) == 0) && ok;
    if (!ok) {
        std::remove(path.c_str());
        return CompoundResult::WriteFailed;
    }
    return CompoundResult::Ok;
}

}  // namespace biff8
