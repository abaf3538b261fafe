#pragma once
// Hand-made NTFS structures for tests of the NTFS scanner: MFT records with
// chosen attributes (protected by an update sequence like the real ones),
// file-name values, index entries and index nodes, so single fields can be
// corrupted one at a time.
#include <cstdint>
#include <string>
#include <vector>

namespace kx::test {

struct NtfsName {
    std::u16string name;
    uint64_t parent = 5;
    uint8_t nameSpace = 1;        // 0 POSIX, 1 Win32, 2 DOS, 3 both
    uint64_t realSize = 0;
    uint32_t fileFlags = 0x20;    // archive
    uint64_t creation = 0;
};

// The value of a $FILE_NAME attribute (also an index key).
std::vector<uint8_t> ntfsFileNameValue(const NtfsName& n);
// One index entry holding a file-name key; last = the closing entry without key.
std::vector<uint8_t> ntfsIndexEntry(uint64_t reference, const NtfsName& n);
std::vector<uint8_t> ntfsLastIndexEntry();

class MftRecordBuilder {
public:
    explicit MftRecordBuilder(uint32_t size = 1024, uint32_t number = 0);
    MftRecordBuilder& flags(uint16_t f);
    MftRecordBuilder& baseReference(uint64_t ref);
    MftRecordBuilder& fileName(const NtfsName& n);
    MftRecordBuilder& resident(uint32_t type, const std::vector<uint8_t>& value, const std::u16string& name = u"");
    MftRecordBuilder& nonResident(uint32_t type, const std::vector<uint8_t>& runList, uint64_t dataSize,
                                  uint64_t lowestVcn, uint64_t highestVcn, const std::u16string& name = u"");
    // Offset of the n-th attribute added (for corruption tests).
    size_t attributeOffset(size_t n) const;
    // With the end marker; protect applies an update sequence (number 0x0001).
    std::vector<uint8_t> build(bool protect = true) const;

private:
    uint32_t m_size;
    uint32_t m_number;
    uint16_t m_flags = 0;
    uint64_t m_base = 0;
    std::vector<std::vector<uint8_t>> m_attrs;
};

// Applies an update sequence to a record or index block whose array is at usaOffset.
void ntfsProtect(std::vector<uint8_t>& rec, uint16_t usaOffset, uint16_t usn = 1);

}  // namespace kx::test
