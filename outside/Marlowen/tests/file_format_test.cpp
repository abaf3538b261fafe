// A file's bytes put to its own format, as the copy-out asks it of a file it
// has written: whole, damaged (with why), or nothing the format can judge
// (no format known, or bytes past where the format ends).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Marlowen/Marlowen.h"
#include "carve_samples.h"
#include "kx/test_support.h"

namespace {

using carve_samples::Bytes;

int readBytes(void* context, uint64_t offset, void* buffer, uint32_t length)
{
    const Bytes& b = *static_cast<const Bytes*>(context);
    if (offset > b.size() || length > b.size() - offset)
        return 0;
    std::memcpy(buffer, b.data() + offset, length);
    return 1;
}

TEST(MarlowenFileFormat, AFileIsWholeDamagedOrNotJudged)
{
    const Bytes photo = carve_samples::photo(7, carve_samples::PhotoShape{320, 240, false, 0, 90, 0x3F});
    Bytes split = photo;
    const Bytes other = kx::test::patternBytes(split.size() / 2, 9);
    std::copy(other.begin(), other.end(), split.begin() + static_cast<long>(split.size() / 3));
    Bytes trailing = photo;
    trailing.resize(photo.size() + 5000, 0x5A);
    Bytes zip = carve_samples::storedZip({{"a.txt", kx::test::patternBytes(3000, 3)}});
    Bytes zipHit = zip;
    zipHit[200] ^= 0xFF;
    struct Case {
        const char* name;
        const Bytes* bytes;
        int says;
    };
    const Bytes text(4000, 'G');
    const Case cases[] = {
        {"a photo", &photo, 1},
        {"a photo split by other bytes", &split, 0},
        {"a photo with bytes past its end", &trailing, -1},
        {"an archive", &zip, 1},
        {"an archive with a byte changed", &zipHit, 0},
        {"text", &text, -1},
    };
    for (const Case& c : cases) {
        char reason[128] = {};
        EXPECT_EQ(Check_File_Format(c.bytes->size(), readBytes, const_cast<Bytes*>(c.bytes), reason, sizeof reason),
                  c.says)
            << c.name;
        EXPECT_EQ(reason[0] != '\0', c.says == 0) << c.name << ": " << reason;
    }
    char reason[4] = {};
    EXPECT_EQ(Check_File_Format(split.size(), readBytes, &split, reason, sizeof reason), 0);
    EXPECT_EQ(std::strlen(reason), 3u);  // cut to the room given
    EXPECT_EQ(Check_File_Format(photo.size(), nullptr, nullptr, nullptr, 0), -1);
}

}  // namespace
