// Implementation notes: the finder reads the disk's current tables itself,
// with its own bounded parsers, so a search does not depend on the partition
// list built at start-up (which skips what no recogniser accepts). Entries are
// only positions: what lies there is judged by the same structure checks as
// any other candidate. Every count, chain and array size read here is bounded.
#include <cstring>
#include <set>
#include <vector>

#include "engine.h"
#include "kx/checked.h"
#include "layouts.h"

namespace kx::crestiva {
namespace {

using namespace layout;

bool isExtendedKind(uint8_t kind)
{
    return kind == mbr::kKindExtendedChs || kind == mbr::kKindExtendedLba || kind == mbr::kKindExtendedLinux;
}

struct MbrEntry {
    uint8_t kind = 0;
    uint64_t start = 0;  // sectors
    uint64_t count = 0;
};

MbrEntry entryAt(kx::ByteView sector, size_t i)
{
    const kx::ByteView e = sector.tail(mbr::kEntriesOffset + i * mbr::kEntrySize);
    return {e.le(mbr::kKind).value_or(0), e.le(mbr::kStartSector).value_or(0), e.le(mbr::kSectorCount).value_or(0)};
}

void addEntry(std::vector<TableEntry>& out, DiskReader& rd, uint64_t startSector, uint64_t count, bool extended)
{
    const auto start = kx::checkedMul(startSector, rd.sectorSize());
    const auto size = kx::checkedMul(count, rd.sectorSize());
    if (!start || !size || *size == 0 || *start >= rd.size() || out.size() >= kMaxTableEntries)
        return;
    out.push_back({*start, *size, extended});
}

// Follows an extended container's chain: each record's first entry is a
// logical partition (relative to the record), its second the next record
// (relative to the container's start). Loops end at a visited record.
void walkEbrChain(DiskReader& rd, uint64_t baseSector, std::vector<TableEntry>& out)
{
    std::set<uint64_t> visited;
    uint64_t link = baseSector;
    std::vector<uint8_t> sector(rd.sectorSize());
    for (uint32_t n = 0; n < mbr::kMaxChainLinks; ++n) {
        const auto off = kx::checkedMul(link, rd.sectorSize());
        if (!off || !visited.insert(link).second || !rd.read(*off, sector.data(), rd.sectorSize()))
            return;
        const kx::ByteView v(sector.data(), sector.size());
        if (v.le16(boot::kSignature) != boot::kSignatureValue)
            return;
        const MbrEntry data = entryAt(v, 0);
        if (data.kind != mbr::kKindEmpty && !isExtendedKind(data.kind) && data.start && data.count)
            addEntry(out, rd, link + data.start, data.count, true);
        const MbrEntry next = entryAt(v, 1);
        if (!isExtendedKind(next.kind) || next.start == 0)
            return;
        link = baseSector + next.start;
    }
}

// unit: the bytes of one of the table's own sectors (its LBAs count them).
bool readGptArray(DiskReader& rd, kx::ByteView header, uint32_t unit, std::vector<TableEntry>& out)
{
    const uint64_t arrayLba = header.le(gpt::kEntryArrayLba).value_or(0);
    const uint32_t count = header.le(gpt::kEntryCount).value_or(0);
    const uint32_t entrySize = header.le(gpt::kEntrySize).value_or(0);
    const auto bytes = kx::checkedMul(count, entrySize);
    const auto at = kx::checkedMul(arrayLba, unit);
    if (entrySize < gpt::kMinEntrySize || entrySize > gpt::kMaxEntrySize || entrySize % gpt::kMinEntrySize ||
        count == 0 || !bytes || *bytes > gpt::kMaxArrayBytes || !at)
        return false;
    std::vector<uint8_t> array(*bytes);
    if (!rd.read(*at, array.data(), static_cast<uint32_t>(array.size())))
        return false;
    const kx::ByteView v(array.data(), array.size());
    for (uint32_t i = 0; i < count; ++i) {
        const kx::ByteView e = v.tail(uint64_t{i} * entrySize);
        const auto guid = e.sub(gpt::kTypeGuid, gpt::kGuidSize);
        if (!guid || guid->allZero())
            continue;
        const uint64_t first = e.le(gpt::kFirstLba).value_or(0);
        const uint64_t last = e.le(gpt::kLastLba).value_or(0);
        const auto start = kx::checkedMul(first, unit / rd.sectorSize());
        const auto count = kx::checkedMul(last - first + 1, unit / rd.sectorSize());
        if (first != 0 && last >= first && start && count)
            addEntry(out, rd, *start, *count, false);
    }
    return true;
}

bool gptSignedAt(DiskReader& rd, uint64_t at)
{
    uint8_t head[gpt::kSignature.size()] = {};
    return rd.read(at, head, sizeof head) && kx::ByteView(head, sizeof head).equals(0, gpt::kSignature);
}

// The table's sector size as the partition lists take it: the disk's, unless
// no header is signed at the disk's LBA 1 but one is at byte 4096 (a table
// written in 4096-byte sectors, read on an image in 512).
uint32_t gptUnit(DiskReader& rd)
{
    const uint32_t ss = rd.sectorSize();
    if (ss >= gpt::kLargeSector)
        return ss;
    return !gptSignedAt(rd, ss) && gptSignedAt(rd, gpt::kLargeSector) ? gpt::kLargeSector : ss;
}

// The primary header at LBA 1; when it is unreadable, the backup header in
// the disk's last sector.
void readGpt(DiskReader& rd, std::vector<TableEntry>& out)
{
    const uint32_t unit = gptUnit(rd);
    std::vector<uint8_t> header(unit);
    const uint64_t positions[] = {unit, rd.size() / unit * unit - unit};
    for (uint64_t at : positions) {
        if (!rd.read(at, header.data(), unit))
            continue;
        const kx::ByteView v(header.data(), header.size());
        if (v.equals(gpt::kSignatureAt, gpt::kSignature) && readGptArray(rd, v, unit, out))
            return;
    }
}

void readAppleMap(DiskReader& rd, std::vector<TableEntry>& out)
{
    static const char* const kSkipped[] = {"Apple_partition_map", "Apple_Free", "Apple_Driver", "Apple_Driver43",
                                           "Apple_Driver_ATA", "Apple_Driver_IOKit", "Apple_FWDriver",
                                           "Apple_Patches", "Apple_Bootstrap", "Apple_Scratch"};
    uint8_t block[apm::kBlockSize];
    uint32_t last = 1;
    for (uint32_t n = 1; n <= last && n <= apm::kMaxEntries; ++n) {
        if (!rd.read(uint64_t{n} * apm::kBlockSize, block, sizeof block))
            return;
        const kx::ByteView v(block, sizeof block);
        if (!v.equals(0, apm::kSignature))
            return;
        if (n == 1)
            last = v.be(apm::kMapEntries).value_or(1);
        char type[apm::kTextSize + 1] = {};
        v.copyTo(apm::kType, type, apm::kTextSize);
        bool skip = false;
        for (const char* s : kSkipped)
            skip = skip || std::strcmp(type, s) == 0;
        if (skip)
            continue;
        const uint64_t first = v.be(apm::kFirstBlock).value_or(0);
        const uint64_t count = v.be(apm::kBlockCount).value_or(0);
        if (first && count && out.size() < kMaxTableEntries && first * apm::kBlockSize < rd.size())
            out.push_back({first * apm::kBlockSize, count * apm::kBlockSize, false});
    }
}

void readMbr(DiskReader& rd, kx::ByteView sector0, std::vector<TableEntry>& out)
{
    for (size_t i = 0; i < mbr::kEntryCount; ++i) {
        const MbrEntry e = entryAt(sector0, i);
        if (e.kind == mbr::kKindEmpty || e.count == 0)
            continue;
        if (e.kind == mbr::kKindGptProtective) {
            readGpt(rd, out);
            return;
        }
        if (isExtendedKind(e.kind))
            walkEbrChain(rd, e.start, out);
        else if (e.start != 0)
            addEntry(out, rd, e.start, e.count, false);
    }
}

}  // namespace

std::vector<TableEntry> readTables(DiskReader& rd)
{
    std::vector<TableEntry> out;
    std::vector<uint8_t> first(2 * kSector + ext::kSuperblockOffset);
    if (!rd.read(0, first.data(), static_cast<uint32_t>(first.size())))
        return out;
    const kx::ByteView v(first.data(), first.size());
    if (v.equals(0, apm::kDriverMap)) {
        readAppleMap(rd, out);
        return out;
    }
    // A volume from byte 0 (no table): the whole disk is its partition.
    auto atZero = parseSector(v, 0, rd.size());
    if (!atZero)
        atZero = parseSector(v.tail(ext::kSuperblockOffset), ext::kSuperblockOffset, rd.size());
    if (atZero && atZero->primaryStart == uint64_t{0}) {
        out.push_back({0, atZero->size, false});
        return out;
    }
    if (v.le16(boot::kSignature) == boot::kSignatureValue)
        readMbr(rd, v, out);
    else
        readGpt(rd, out);  // a GPT whose protective MBR was wiped
    return out;
}

}  // namespace kx::crestiva
