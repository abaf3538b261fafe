// Implementation notes: long names are assembled by position in their run of
// slots, the way the entries were laid down (the last slot first); sequence
// numbers and checksums are not trusted, so a deleted run whose first byte is
// now 0xE5 still assembles. Units past the 256-unit buffer are dropped; the
// record later keeps at most 127 units so its byte length fits one byte.
#include <algorithm>
#include <string>

#include "layout.h"
#include "state.h"

namespace kx::brisquet {

void LongNameBuilder::addSlot(kx::ByteView folder, size_t index)
{
    if (m_position >= m_runLength) {
        // First slot of a run: count the consecutive slots from here.
        m_runLength = 0;
        m_position = 0;
        for (size_t i = index; folder.has(i * dirent::kSize, dirent::kSize); ++i) {
            if (*folder.tail(i * dirent::kSize).le(dirent::kAttributes) != dirent::kAttrLongName)
                break;
            ++m_runLength;
        }
        if (m_runLength == 0)
            return;
    }
    const auto entry = folder.sub(index * dirent::kSize, dirent::kSize);
    if (!entry)
        return;
    const size_t base = dirent::kLfnUnitsPerSlot * (m_runLength - 1 - m_position);
    ++m_position;
    size_t k = 0;
    for (const auto& run : dirent::kLfnRuns) {
        for (size_t j = 0; j < run[1]; ++j, ++k) {
            const uint16_t unit = *entry->le16(run[0] + 2 * j);
            if (unit == dirent::kLfnPadding || base + k >= kUnits)
                continue;
            m_units[base + k] = unit;
        }
    }
}

size_t LongNameBuilder::length() const
{
    size_t n = 0;
    while (n < kUnits && m_units[n])
        ++n;
    return n;
}

void LongNameBuilder::clear()
{
    std::fill(std::begin(m_units), std::end(m_units), 0);
    m_runLength = 0;
    m_position = 0;
}

std::vector<uint16_t> shortName(kx::ByteView e)
{
    std::vector<uint16_t> out;
    for (size_t i = 0; i < dirent::kNameLength; ++i) {
        uint8_t c = *e.u8(dirent::kName + i);
        if (c == dirent::kBlank)
            break;
        if (i == 0 && c == dirent::kKanjiE5)
            c = dirent::kDeleted;
        out.push_back(c);
    }
    if (*e.u8(dirent::kExt) != dirent::kBlank) {
        out.push_back('.');
        for (size_t i = 0; i < dirent::kExtLength; ++i) {
            const uint8_t c = *e.u8(dirent::kExt + i);
            if (c == dirent::kBlank)
                break;
            out.push_back(c);
        }
    }
    return out;
}

std::string lostFolderName(int number)
{
    return "Lost" + std::to_string(number);
}

}  // namespace kx::brisquet
