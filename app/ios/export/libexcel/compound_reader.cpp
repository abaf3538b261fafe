// Implementation notes: the checks run in this order:
//
//   header: size >= 512, signature, byte order, sector shift 9 (v3) / 12 (v4),
//           mini sector shift 6
//   FAT:    FAT sector numbers from the header and the DIFAT chain, each below
//           the file's sector count; the DIFAT chain visits each sector once
//   chains: every sector below the sector count, each visited once, at most
//           as many sectors as the stream's size needs
//   mini:   the mini stream is read through the same chain rules from the
//           root entry; mini sectors below the mini stream's own count
//
// A sector past the end of a truncated file reads as zeros only when it is
// partly present; a sector wholly past the end is an error.
#include "compound_reader.h"

#include <algorithm>

#include "kx/visited.h"

namespace biff8 {
namespace {

// Turns a compound document held in memory into the bytes of one named stream. open() validates
// the header, flattens the FAT into m_fat and reads the directory into m_dir; find() then matches
// a directory entry and follows its chain through the regular sectors or the mini stream. open()
// must succeed before find(), which relies on the tables and sector size it sets. Failures return
// false up the call chain, and outer steps prefix the shared error text with their own context.
constexpr size_t kHeaderSize = 512;
constexpr uint8_t kSignature[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
constexpr uint16_t kByteOrderMark = 0xFFFE;
// Sizes are powers of two: shift 9 gives 512-byte sectors, 12 gives 4096, and 6 gives 64-byte mini
// sectors.
constexpr uint16_t kShiftV3 = 9, kShiftV4 = 12, kMiniShift = 6;
constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr uint32_t kFreeSect = 0xFFFFFFFF;
constexpr uint32_t kMaxRegularSector = 0xFFFFFFFA;
// The header's own FAT sector list fills it to the end: 76 + 109 * 4 = 512.
constexpr size_t kHeaderDifat = 109;
constexpr size_t kDirEntrySize = 128;
constexpr size_t kDirNameBytes = 64;
constexpr uint8_t kTypeStream = 2, kTypeRoot = 5;

namespace off {
constexpr size_t kByteOrder = 28, kSectorShift = 30, kMiniSectorShift = 32, kFatCount = 44, kFirstDir = 48,
                 kMiniCutoff = 56, kFirstMiniFat = 60, kMiniFatCount = 64, kFirstDifat = 68, kDifatCount = 72,
                 kDifat = 76;
constexpr size_t kNameLength = 64, kType = 66, kStart = 116, kSize = 120;
}  // namespace off

class Reader {
public:
    Reader(kx::ByteView file, std::string& error) : m_file(file), m_error(error) {}

    bool open();
    bool find(const std::vector<std::u16string>& names, std::vector<uint8_t>& out);

private:
    // Returns false so that a caller can report and leave in one statement. Passing text built
    // from m_error is fine, because the concatenation is finished before m_error is overwritten.
    bool fail(const std::string& why)
    {
        m_error = why;
        return false;
    }
    bool sectorBytes(uint32_t sector, std::vector<uint8_t>& out, size_t want);
    bool readChain(uint32_t start, uint64_t size, std::vector<uint8_t>& out);
    bool readMini(uint32_t start, uint64_t size, std::vector<uint8_t>& out);
    bool loadFat();

    kx::ByteView m_file;
    std::string& m_error;
    uint32_t m_sectorSize = 0;
    uint32_t m_sectorCount = 0;
    uint32_t m_miniCutoff = 0;
    // m_fat[s] is the sector that follows s in its chain, or an end or free marker.
    std::vector<uint32_t> m_fat;
    std::vector<uint8_t> m_dir;
};

bool Reader::open()
{
    // This must come first: the header reads below dereference their results unchecked, and the
    // last one ends at byte 512.
    if (m_file.size() < kHeaderSize || m_file.size() > kMaxCompoundFileBytes)
        return fail("not a compound file: size " + std::to_string(m_file.size()));
    if (!m_file.equals(0, std::string_view(reinterpret_cast<const char*>(kSignature), sizeof kSignature)))
        return fail("not a compound file: no signature");
    if (*m_file.le16(off::kByteOrder) != kByteOrderMark)
        return fail("compound file: byte order mark missing");
    const uint16_t shift = *m_file.le16(off::kSectorShift);
    if (shift != kShiftV3 && shift != kShiftV4)
        return fail("compound file: sector shift " + std::to_string(shift));
    if (*m_file.le16(off::kMiniSectorShift) != kMiniShift)
        return fail("compound file: mini sector shift is not 6");
    m_sectorSize = uint32_t{1} << shift;
    // Sector s starts at (s + 1) * sector size; a last sector may be short.
    const uint64_t sectors = (m_file.size() + m_sectorSize - 1) / m_sectorSize;
    // The header takes up the first sector, hence the minus one. A 1300-byte file with 512-byte
    // sectors rounds up to 3 and so has 2 sectors, the second holding only 276 bytes.
    m_sectorCount = static_cast<uint32_t>(std::min<uint64_t>(sectors > 0 ? sectors - 1 : 0, kMaxRegularSector));
    m_miniCutoff = *m_file.le32(off::kMiniCutoff);
    if (!loadFat())
        return false;
    // The directory's length is not looked up, so the budget is every sector in the file and the
    // end-of-chain marker stops the read. readChain() accepts a chain shorter than exactly this
    // size.
    const uint64_t dirBudget = uint64_t{m_sectorCount} * m_sectorSize;
    return readChain(*m_file.le32(off::kFirstDir), dirBudget, m_dir) || fail("directory: " + m_error);
}

bool Reader::sectorBytes(uint32_t sector, std::vector<uint8_t>& out, size_t want)
{
    if (sector >= m_sectorCount)
        return fail("sector " + std::to_string(sector) + " past the last " + std::to_string(m_sectorCount));
    const uint64_t start = (uint64_t{sector} + 1) * m_sectorSize;
    // The range check above keeps start below the file size, so the subtraction cannot wrap. In a
    // 1300-byte file, sector 1 starts at 1024: 276 bytes are copied and the other 236 stay zero.
    const size_t take = static_cast<size_t>(std::min<uint64_t>({want, m_sectorSize, m_file.size() - start}));
    const size_t at = out.size();
    out.resize(at + want, 0);
    m_file.copyTo(static_cast<size_t>(start), out.data() + at, take);
    return true;
}

bool Reader::loadFat()
{
    const uint32_t fatCount = *m_file.le32(off::kFatCount);
    if (fatCount > m_sectorCount)
        return fail("FAT of " + std::to_string(fatCount) + " sectors in a file of " + std::to_string(m_sectorCount));
    std::vector<uint32_t> fatSectors;
    // With 512-byte sectors the header's 109 entries cover 109 * 128 sectors, about 7 MB; only a
    // larger FAT enters the DIFAT loop below.
    for (size_t i = 0; i < kHeaderDifat && fatSectors.size() < fatCount; ++i)
        fatSectors.push_back(*m_file.le32(off::kDifat + i * 4));
    uint32_t difat = *m_file.le32(off::kFirstDifat);
    kx::VisitedSet seen(m_sectorCount);
    // The last four bytes of a DIFAT sector link to the next one, leaving 127 entries in 512 bytes
    // or 1023 in 4096.
    const size_t perDifat = m_sectorSize / 4 - 1;
    while (fatSectors.size() < fatCount) {
        if (difat == kEndOfChain || difat == kFreeSect)
            return fail("DIFAT ends after " + std::to_string(fatSectors.size()) + " of " + std::to_string(fatCount) +
                        " FAT sectors");
        if (!seen.visit(difat))
            return fail("DIFAT sector " + std::to_string(difat) + " repeated or past the end");
        std::vector<uint8_t> bytes;
        if (!sectorBytes(difat, bytes, m_sectorSize))
            return false;
        const kx::ByteView v(bytes.data(), bytes.size());
        for (size_t i = 0; i < perDifat && fatSectors.size() < fatCount; ++i)
            fatSectors.push_back(*v.le32(i * 4));
        difat = *v.le32(perDifat * 4);
    }
    for (uint32_t s : fatSectors) {
        std::vector<uint8_t> bytes;
        if (!sectorBytes(s, bytes, m_sectorSize))
            return fail("FAT: " + m_error);
        const kx::ByteView v(bytes.data(), bytes.size());
        // Entries beyond the file's last sector are dropped, so an index inside m_fat is also a
        // sector that exists. A FAT that covers less than the file leaves m_fat shorter, which
        // readChain() checks for.
        for (size_t i = 0; i < m_sectorSize / 4 && m_fat.size() < m_sectorCount; ++i)
            m_fat.push_back(*v.le32(i * 4));
    }
    return true;
}

bool Reader::readChain(uint32_t start, uint64_t size, std::vector<uint8_t>& out)
{
    out.clear();
    kx::VisitedSet seen(m_sectorCount);
    uint32_t s = start;
    // A size of zero reads nothing and leaves start unexamined. Free and other special markers are
    // not tested by name; they are far above the FAT's length and fail the range check.
    while (out.size() < size && s != kEndOfChain) {
        if (s >= m_fat.size() || !seen.visit(s))
            return fail("chain: sector " + std::to_string(s) + " outside the FAT or visited twice");
        if (!sectorBytes(s, out, m_sectorSize))
            return false;
        s = m_fat[s];
    }
    if (out.size() < size && size != uint64_t{m_sectorCount} * m_sectorSize)
        return fail("chain ends after " + std::to_string(out.size()) + " of " + std::to_string(size) + " bytes");
    // Whole sectors were appended, so the tail goes: a 1000-byte stream reads 1024 bytes and is
    // cut to 1000.
    if (out.size() > size)
        out.resize(static_cast<size_t>(size));
    return true;
}

bool Reader::readMini(uint32_t start, uint64_t size, std::vector<uint8_t>& out)
{
    // The mini stream is the root entry's data; the mini FAT a regular chain.
    const kx::ByteView root(m_dir.data(), std::min<size_t>(m_dir.size(), kDirEntrySize));
    if (root.size() < kDirEntrySize || *root.u8(off::kType) != kTypeRoot)
        return fail("no root entry for the mini stream");
    std::vector<uint8_t> container, miniFatBytes;
    if (!readChain(*root.le32(off::kStart), *root.le32(off::kSize), container))
        return fail("mini stream: " + m_error);
    const uint64_t miniFatSize = uint64_t{*m_file.le32(off::kMiniFatCount)} * m_sectorSize;
    if (miniFatSize > uint64_t{m_sectorCount} * m_sectorSize)
        return fail("mini FAT larger than the file");
    if (!readChain(*m_file.le32(off::kFirstMiniFat), miniFatSize, miniFatBytes))
        return fail("mini FAT: " + m_error);
    const uint32_t miniSize = 1u << kMiniShift;
    // A mini sector counts only if it has both 64 bytes of data and a mini FAT entry, which keeps
    // both lookups in the loop inside their buffers. A 1000-byte container gives at most 15.
    const uint64_t miniCount = std::min<uint64_t>(container.size() / miniSize, miniFatBytes.size() / 4);
    kx::VisitedSet seen(miniCount);
    const kx::ByteView fat(miniFatBytes.data(), miniFatBytes.size());
    out.clear();
    uint32_t s = start;
    while (out.size() < size && s != kEndOfChain) {
        if (!seen.visit(s))
            return fail("mini chain: sector " + std::to_string(s) + " outside the mini stream or visited twice");
        out.insert(out.end(), container.begin() + static_cast<long>(s) * miniSize,
                   container.begin() + (static_cast<long>(s) + 1) * miniSize);
        s = *fat.le32(size_t{s} * 4);
    }
    if (out.size() < size)
        return fail("mini chain ends early");
    out.resize(static_cast<size_t>(size));
    return true;
}

bool sameName(const kx::ByteView entry, const std::u16string& want)
{
    // The stored length is in bytes and includes the terminating zero unit: "Workbook" is stored
    // as 18, and 18 / 2 - 1 = 8. The 64-byte limit keeps the reads below inside the name field.
    const uint16_t len = *entry.le16(off::kNameLength);
    if (len < 2 || len > kDirNameBytes || len % 2 || size_t{len} / 2 - 1 != want.size())
        return false;
    for (size_t i = 0; i < want.size(); ++i) {
        char16_t c = *entry.le16(i * 2), w = want[i];
        if (c >= u'a' && c <= u'z')
            c = static_cast<char16_t>(c - u'a' + u'A');
        if (w >= u'a' && w <= u'z')
            w = static_cast<char16_t>(w - u'a' + u'A');
        if (c != w)
            return false;
    }
    return true;
}

bool Reader::find(const std::vector<std::u16string>& names, std::vector<uint8_t>& out)
{
    // Names are in order of preference: an earlier name wins even if its entry comes later in the
    // directory. Entries are scanned in sequence, not through the tree links, so a match may sit
    // below any storage.
    for (const std::u16string& name : names) {
        for (size_t at = 0; at + kDirEntrySize <= m_dir.size(); at += kDirEntrySize) {
            const kx::ByteView entry(m_dir.data() + at, kDirEntrySize);
            if (*entry.u8(off::kType) != kTypeStream || !sameName(entry, name))
                continue;
            const uint32_t start = *entry.le32(off::kStart);
            const uint64_t size = *entry.le32(off::kSize);  // the high half is unused below 4 GiB
            if (size > m_file.size())
                return fail("stream of " + std::to_string(size) + " bytes in a smaller file");
            // The cutoff comes from the file's header. With 4096, a 4095-byte stream is read from
            // the mini stream and a 4096-byte one from regular sectors.
            if (size < m_miniCutoff)
                return readMini(start, size, out);
            return readChain(start, size, out);
        }
    }
    return fail("no workbook stream in the compound file");
}

}  // namespace

bool readCompoundStream(kx::ByteView file, const std::vector<std::u16string>& names, std::vector<uint8_t>& out,
                        std::string& error)
{
    Reader reader(file, error);
    // find() runs only after open() succeeds; otherwise the error left by open() stands.
    return reader.open() && reader.find(names, out);
}

}  // namespace biff8
