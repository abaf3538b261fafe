// Files on a 1 KiB-block ext volume laid out with the file system's pointer
// blocks among their data, built in memory: carved without the pointer
// blocks, not skipped where none are, and read only up to where the pointer
// blocks send the file elsewhere (a read past that fails); the saved scan
// keeps both and refuses damaged skip records.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Marlowen/Marlowen.h"
#include "carve_samples.h"
#include "kx/mem_device.h"
#include "kx/test_support.h"

namespace {

using carve_samples::Bytes;

constexpr uint64_t kBlock = 1024;
constexpr uint64_t kPerBlock = kBlock / 4;
constexpr uint64_t kVolumeBlocks = 4096;
constexpr uint64_t kFirstBlock = 600;
constexpr uint64_t kSuperblock = 1024;

void setLe32(Bytes& b, uint64_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// An uncompressed 24-bit BMP of about 300 KiB: past the double-indirect block.
Bytes bigBmp()
{
    const uint32_t width = 256, height = 400, row = width * 3, data = row * height;
    Bytes b(54, 0);
    b[0] = 'B', b[1] = 'M';
    setLe32(b, 2, 54 + data);
    setLe32(b, 10, 54);
    setLe32(b, 14, 40);
    setLe32(b, 18, width);
    setLe32(b, 22, height);
    b[26] = 1, b[28] = 24;
    setLe32(b, 34, data);
    const Bytes pixels = kx::test::patternBytes(data, 17);
    b.insert(b.end(), pixels.begin(), pixels.end());
    return b;
}

// What sits in the pointer-block places.
enum class Pointers { Ext, None, Elsewhere };

// The volume: random bytes, an ext2 superblock, and the file from block
// kFirstBlock on, with its pointer blocks where ext puts them.
Bytes volumeWith(const Bytes& file, Pointers pointers)
{
    Bytes v = kx::test::patternBytes(kVolumeBlocks * kBlock, 23);
    std::memset(v.data() + kSuperblock, 0, kBlock);
    setLe32(v, kSuperblock + 0, 128);  // inodes
    setLe32(v, kSuperblock + 4, kVolumeBlocks);
    setLe32(v, kSuperblock + 20, 1);  // first data block of 1 KiB blocks
    setLe32(v, kSuperblock + 24, 0);
    setLe32(v, kSuperblock + 32, 8192);  // blocks per group
    setLe32(v, kSuperblock + 40, 128);   // inodes per group
    v[kSuperblock + 56] = 0x53, v[kSuperblock + 57] = 0xEF;
    const uint64_t dataBlocks = (file.size() + kBlock - 1) / kBlock;
    uint64_t block = kFirstBlock;
    auto pointerBlock = [&](uint64_t firstNumber, uint64_t count, uint64_t step) {
        std::memset(v.data() + block * kBlock, 0, kBlock);
        for (uint64_t i = 0; i < count && i < kPerBlock; ++i)
            setLe32(v, block * kBlock + 4 * i, static_cast<uint32_t>(firstNumber + i * step));
        ++block;
    };
    for (uint64_t i = 0; i < dataBlocks; ++i) {
        if (pointers != Pointers::None && i == 12) {
            const uint64_t elsewhere = pointers == Pointers::Elsewhere ? 2000 : 0;
            pointerBlock(elsewhere ? elsewhere : block + 1, std::min(kPerBlock, dataBlocks - 12), 1);
        }
        if (pointers == Pointers::Ext && i == 12 + kPerBlock) {
            pointerBlock(block + 1, 1, kPerBlock + 1);  // double indirect
            pointerBlock(block + 1, std::min(kPerBlock, dataBlocks - i), 1);
        }
        const uint64_t n = std::min<uint64_t>(kBlock, file.size() - i * kBlock);
        std::memcpy(v.data() + block * kBlock, file.data() + i * kBlock, n);
        ++block;
    }
    return v;
}

Bytes readWhole(Partiton_Struct* part, search_space_node* n, int* status = nullptr)
{
    Bytes out(n->size);
    const int got = Get_file_data(part, n, out.data(), static_cast<int>(out.size()));
    if (status)
        *status = got;
    Set_fileRW_Head();
    return out;
}

// A read of a find whose bytes past `own` lie elsewhere: it fails, with its
// own bytes read and zeros after them.
void expectOwnBytesOnly(Partiton_Struct* part, search_space_node* hit, const Bytes& file, uint64_t own,
                        const std::string& what)
{
    int status = 0;
    const Bytes got = readWhole(part, hit, &status);
    EXPECT_EQ(status, -2) << what << ": a read past the file's own bytes is told";
    Bytes want(file.begin(), file.begin() + static_cast<long>(own));
    want.resize(file.size(), 0);
    EXPECT_EQ(got, want) << what;
}

search_space_node* findAt(uint64_t offset)
{
    for (search_space_node* n = list_search_space; n; n = n->next)
        if (n->offset == offset)
            return n;
    return nullptr;
}

// A stored ZIP whose end record starts two bytes before the indirect block.
Bytes zipAcrossTheIndirectBlock()
{
    constexpr size_t kOverhead = 86;  // local header, central entry, with a 5-byte name
    return carve_samples::storedZip({{"a.bin", kx::test::patternBytes(12 * kBlock - 2 - kOverhead, 19)}});
}

// A PDF whose closing "%%EOF" starts two bytes before the indirect block.
Bytes pdfAcrossTheIndirectBlock()
{
    constexpr size_t kTail = 6;  // "%%EOF\n"
    return carve_samples::pdfOfSize(5, 12 * kBlock - 2 + kTail);
}

TEST(MarlowenExtLayout, PointerBlocksAreSkippedOnlyWhereExtPutThem)
{
    const Bytes bmp = bigBmp();
    const Bytes zip = zipAcrossTheIndirectBlock();
    const Bytes pdf = pdfAcrossTheIndirectBlock();
    ASSERT_EQ(pdf.size(), 12 * kBlock + 4);
    struct Case {
        const char* name;
        const Bytes& file;
        const char* type;
        Pointers pointers;
        bool whole;  // else only its first 12 blocks are its own
    };
    const Case cases[] = {
        {"laid out by ext", bmp, "bmp", Pointers::Ext, true},
        {"written straight at a block start", bmp, "bmp", Pointers::None, true},
        {"pointer blocks leading elsewhere", bmp, "bmp", Pointers::Elsewhere, false},
        {"end record across the pointer block", zip, "zip", Pointers::Ext, true},
        {"end marker across the pointer block", pdf, "pdf", Pointers::Ext, true},
    };
    for (const Case& c : cases) {
        const Bytes& file = c.file;
        const Bytes image = volumeWith(file, c.pointers);
        kx::test::MemDevice disk(image);
        Partiton_Struct* part = kx::test::makePartition(disk.record(), 0, image.size(), FS_EXT3);
        set_ExportsData(true);
        Search_FileHeadRceoverMian(part);
        search_space_node* hit = findAt(kFirstBlock * kBlock);
        ASSERT_NE(hit, nullptr) << c.name;
        EXPECT_STREQ(hit->type, c.type) << c.name;
        EXPECT_EQ(hit->size, file.size()) << c.name;
        if (c.whole) {
            EXPECT_EQ(readWhole(part, hit), file) << c.name << ": bytes differ";
        } else {
            expectOwnBytesOnly(part, hit, file, 12 * kBlock, c.name);
            // So it stays in the saved scan.
            kx::test::TempDir dir;
            const std::string path = dir.file("velorum.res");
            ASSERT_EQ(save_scan_result_fileheader(part, path.c_str()), 0);
            save_info info{};
            ASSERT_EQ(read_scan_result_fileheader(0, path.c_str(), &info), 0);
            hit = findAt(kFirstBlock * kBlock);
            ASSERT_NE(hit, nullptr) << c.name;
            expectOwnBytesOnly(part, hit, file, 12 * kBlock, std::string(c.name) + ", reloaded");
        }
        Search_FileHeadRceoverMian_exit();
        kx::test::freePartition(part);
    }
}

TEST(MarlowenExtLayout, SavedScanKeepsTheSkippedBlocksAndRefusesDamagedOnes)
{
    const Bytes file = bigBmp();
    const Bytes image = volumeWith(file, Pointers::Ext);
    kx::test::MemDevice disk(image);
    Partiton_Struct* part = kx::test::makePartition(disk.record(), 0, image.size(), FS_EXT3);
    set_ExportsData(true);
    Search_FileHeadRceoverMian(part);
    kx::test::TempDir dir;
    const std::string path = dir.file("velorum.res");
    ASSERT_EQ(save_scan_result_fileheader(part, path.c_str()), 0);
    Search_FileHeadRceoverMian_exit();

    save_info info{};
    ASSERT_EQ(read_scan_result_fileheader(0, path.c_str(), &info), 0);
    search_space_node* hit = findAt(kFirstBlock * kBlock);
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(readWhole(part, hit), file) << "the reloaded find reads past its pointer blocks";

    // The file ends with the skip records (20 bytes each: find index, offset,
    // length, 0 marking where a find's own bytes end) and the checksum; each
    // damage gets a fresh checksum.
    const Bytes good = kx::test::readFile(path);
    constexpr size_t kRecord = 20, kCrc = 4;
    const size_t lastSkip = good.size() - kCrc - kRecord;
    struct Damage {
        const char* name;
        size_t at;
        uint32_t value;
    };
    const Damage damages[] = {
        {"find index past the finds", lastSkip, 999},
        {"a skip after the end of the find's own bytes", lastSkip - kRecord + 12, 0},
        {"offset before the previous skip", lastSkip + 4, 1},
        {"offset past the find's bytes", lastSkip + 4 + 3, 0x40},
        {"skip count below the records", lastSkip - kRecord - 8, 1},
    };
    for (const Damage& d : damages) {
        Bytes bad = good;
        setLe32(bad, d.at, d.value);
        setLe32(bad, bad.size() - kCrc, carve_samples::crc32(bad.data(), bad.size() - kCrc));
        const std::string badPath = dir.file("bad.res");
        ASSERT_TRUE(kx::test::writeFile(badPath, bad));
        EXPECT_EQ(read_scan_result_fileheader(0, badPath.c_str(), &info), -2) << d.name;
        EXPECT_EQ(list_search_space, nullptr) << d.name;
    }
    Search_FileHeadRceoverMian_exit();
    kx::test::freePartition(part);
}

}  // namespace
