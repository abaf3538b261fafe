// Files on a 1 KiB-block ext volume, built in memory and laid out as ext's
// allocator lays them out: each block at the next free one from the last, a
// pointer block right before the data it maps, blocks that belong to others
// (a live file, the next group's tables) passed over. The carver reads such a
// file where its pointer blocks say, across gaps and past other files; reads
// a file straight where the block after its twelfth is not a pointer block
// (a block that starts with a small number and zeros is data when the file
// needs more than it names, and one with numbers after a zero is data
// whatever they name); tells a file whose pointer blocks lead outside
// the volume; and its saved scan keeps what is needed to read each find again.
#include <gtest/gtest.h>

#include <algorithm>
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
constexpr uint64_t kDirect = 12;
constexpr uint64_t kVolumeBlocks = 4096;
constexpr uint64_t kFirstBlock = 600;
constexpr uint64_t kSuperblock = 1024;

void setLe32(Bytes& b, uint64_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

uint64_t blocksOf(uint64_t bytes) { return (bytes + kBlock - 1) / kBlock; }

// An uncompressed 24-bit BMP of width x height pixels.
Bytes bmpOf(uint32_t width, uint32_t height, uint32_t seed)
{
    const uint32_t row = width * 3, data = row * height;
    Bytes b(54, 0);
    b[0] = 'B', b[1] = 'M';
    setLe32(b, 2, 54 + data);
    setLe32(b, 10, 54);
    setLe32(b, 14, 40);
    setLe32(b, 18, width);
    setLe32(b, 22, height);
    b[26] = 1, b[28] = 24;
    setLe32(b, 34, data);
    const Bytes pixels = kx::test::patternBytes(data, seed);
    b.insert(b.end(), pixels.begin(), pixels.end());
    return b;
}

// About 300 KiB: past the double-indirect block.
Bytes bigBmp() { return bmpOf(256, 400, 17); }

// A block of `file` from byte `at` on that reads as the block number 7
// followed by zeros: what a careless test of "pointer block" takes for one.
void putSevenAndZeros(Bytes& file, size_t at)
{
    std::memset(file.data() + at, 0, kBlock);
    file[at] = 7;
}

// A stored ZIP whose 13th block reads [7, 0, 0, ...].
Bytes zipWithSevenBlock()
{
    constexpr size_t kLocalHeader = 30 + 5;  // with the 5-byte name
    Bytes member = kx::test::patternBytes(30 * kBlock, 41);
    putSevenAndZeros(member, kDirect * kBlock - kLocalHeader);
    return carve_samples::storedZip({{"a.bin", member}});
}

// A BMP of 118 blocks whose 13th block reads [7, 0, 0, ...].
Bytes bmpWithSevenBlock()
{
    Bytes b = bmpOf(160, 251, 43);
    EXPECT_EQ(blocksOf(b.size()), 118u);
    putSevenAndZeros(b, kDirect * kBlock);
    return b;
}

// A BMP of 118 blocks, written straight from block kFirstBlock on, whose
// 13th block begins with the numbers of the blocks after it, then a zero and
// more small numbers (zeros after them): every entry lies inside the volume
// and the first names the next block, so only "zeros after the last entry"
// shows that it is data, not a pointer block.
Bytes bmpWithNumbersZeroNumbersBlock()
{
    Bytes b = bmpOf(160, 251, 47);
    EXPECT_EQ(blocksOf(b.size()), 118u);
    const size_t at = kDirect * kBlock;
    std::memset(b.data() + at, 0, kBlock);
    uint32_t words[] = {kFirstBlock + kDirect + 1, kFirstBlock + kDirect + 2, kFirstBlock + kDirect + 3, 0, 5, 9, 40};
    for (size_t i = 0; i < std::size(words); ++i)
        for (size_t k = 0; k < 4; ++k)
            b[at + 4 * i + k] = static_cast<uint8_t>(words[i] >> (8 * k));
    return b;
}

// A 1 KiB-block ext volume in memory: random bytes and an ext2 superblock.
class ExtImage {
public:
    explicit ExtImage(uint64_t blocks = kVolumeBlocks)
        : m_bytes(kx::test::patternBytes(blocks * kBlock, 23)), m_used(blocks, false)
    {
        std::memset(m_bytes.data() + kSuperblock, 0, kBlock);
        setLe32(m_bytes, kSuperblock + 0, 128);  // inodes
        setLe32(m_bytes, kSuperblock + 4, static_cast<uint32_t>(blocks));
        setLe32(m_bytes, kSuperblock + 20, 1);  // first data block of 1 KiB blocks
        setLe32(m_bytes, kSuperblock + 24, 0);
        setLe32(m_bytes, kSuperblock + 32, 8192);  // blocks per group
        setLe32(m_bytes, kSuperblock + 40, 128);   // inodes per group
        m_bytes[kSuperblock + 56] = 0x53, m_bytes[kSuperblock + 57] = 0xEF;
        take(0, kFirstBlock / 2);
    }
    // Blocks of another owner (a live file, a group's tables): passed over.
    void take(uint64_t first, uint64_t count)
    {
        for (uint64_t b = first; b < first + count && b < m_used.size(); ++b)
            m_used[b] = true;
    }
    // Another owner's bytes from block `first` on, its blocks taken.
    void takeWith(uint64_t first, const Bytes& content)
    {
        std::memcpy(m_bytes.data() + first * kBlock, content.data(), content.size());
        take(first, blocksOf(content.size()));
    }
    // Lays `file` out from block `first` as ext does: each block at the next
    // free one, pointer blocks (single, double, triple indirect) right before
    // the data they map. Zeroed pointer blocks are what older ext3 drivers
    // leave of a deleted file. With `kernel`, as the running kernel does:
    // the first 16 blocks in line, the pointer blocks together from
    // kernel->meta on, the data past the 16th from kernel->rest on.
    struct Kernel {
        uint64_t meta;
        uint64_t rest;
    };
    void write(const Bytes& file, uint64_t first, bool zeroPointers = false, const Kernel* kernel = nullptr)
    {
        m_goal = first;
        m_kernel = kernel;
        if (kernel)
            m_metaGoal = kernel->meta;
        uint64_t ind = 0, dind = 0, tind = 0, indN = 0, dindN = 0, tindN = 0;
        auto put = [&](uint64_t block, uint64_t& n, uint64_t value) {
            if (!zeroPointers)
                setLe32(m_bytes, block * kBlock + 4 * n, static_cast<uint32_t>(value));
            ++n;
        };
        for (uint64_t lb = 0; lb < blocksOf(file.size()); ++lb) {
            if (lb >= kDirect) {
                const uint64_t r = lb - kDirect, k2 = kPerBlock * kPerBlock;
                if (r == 0) {
                    ind = pointerBlock(), indN = 0;
                } else if (r >= kPerBlock && r < kPerBlock + k2) {
                    const uint64_t r2 = r - kPerBlock;
                    if (r2 == 0)
                        dind = pointerBlock(), dindN = 0;
                    if (r2 % kPerBlock == 0)
                        ind = pointerBlock(), indN = 0, put(dind, dindN, ind);
                } else if (r >= kPerBlock + k2) {
                    const uint64_t r3 = r - kPerBlock - k2;
                    if (r3 == 0)
                        tind = pointerBlock(), tindN = 0;
                    if (r3 % k2 == 0)
                        dind = pointerBlock(), dindN = 0, put(tind, tindN, dind);
                    if (r3 % kPerBlock == 0)
                        ind = pointerBlock(), indN = 0, put(dind, dindN, ind);
                }
            }
            if (kernel && lb == 16)
                m_goal = kernel->rest;
            const uint64_t data = allocate();
            const uint64_t n = std::min<uint64_t>(kBlock, file.size() - lb * kBlock);
            std::memcpy(m_bytes.data() + data * kBlock, file.data() + lb * kBlock, n);
            if (lb >= kDirect)
                put(ind, indN, data);
        }
    }
    // A file written straight from block `first` on, as no ext driver lays one out.
    void plant(const Bytes& file, uint64_t first)
    {
        std::memcpy(m_bytes.data() + first * kBlock, file.data(), file.size());
        take(first, blocksOf(file.size()));
    }
    // Entry `index` of the pointer block at `block`.
    void setEntry(uint64_t block, uint64_t index, uint32_t value) { setLe32(m_bytes, block * kBlock + 4 * index, value); }
    // Pointer blocks in the order they were laid out.
    const std::vector<uint64_t>& pointerBlocks() const { return m_pointers; }
    const Bytes& bytes() const { return m_bytes; }

private:
    uint64_t allocate(uint64_t& goal)
    {
        while (m_used.at(goal))
            ++goal;
        m_used[goal] = true;
        return goal++;
    }
    uint64_t allocate() { return allocate(m_goal); }
    uint64_t pointerBlock()
    {
        const uint64_t b = m_kernel ? allocate(m_metaGoal) : allocate();
        std::memset(m_bytes.data() + b * kBlock, 0, kBlock);
        m_pointers.push_back(b);
        return b;
    }

    Bytes m_bytes;
    std::vector<bool> m_used;
    std::vector<uint64_t> m_pointers;
    uint64_t m_goal = 0;
    uint64_t m_metaGoal = 0;
    const Kernel* m_kernel = nullptr;
};

// A volume image on an in-memory disk, scanned; its finds released with it.
class Scanned {
public:
    explicit Scanned(const Bytes& image)
        : m_disk(image), m_part(kx::test::makePartition(m_disk.record(), 0, image.size(), FS_EXT3))
    {
        set_ExportsData(true);
        Search_FileHeadRceoverMian(m_part);
    }
    ~Scanned()
    {
        Search_FileHeadRceoverMian_exit();
        kx::test::freePartition(m_part);
    }
    Scanned(const Scanned&) = delete;
    Scanned& operator=(const Scanned&) = delete;
    Partiton_Struct* part() const { return m_part; }

private:
    kx::test::MemDevice m_disk;
    Partiton_Struct* m_part;
};

Bytes readWhole(Partiton_Struct* part, search_space_node* n, int* status = nullptr)
{
    Bytes out(n->size);
    const int got = Get_file_data(part, n, out.data(), static_cast<int>(out.size()));
    if (status)
        *status = got;
    Set_fileRW_Head();
    return out;
}

search_space_node* findAt(uint64_t offset)
{
    for (search_space_node* n = list_search_space; n; n = n->next)
        if (n->offset == offset)
            return n;
    return nullptr;
}

// The find at `offset`: its type, its size, and its bytes, all of them its
// own (`own` = the file's size) or only its first `own` (a read past them
// fails, with zeros after them).
void expectFind(Partiton_Struct* part, uint64_t offset, const Bytes& file, const char* type, uint64_t own,
                const std::string& what)
{
    search_space_node* hit = findAt(offset);
    ASSERT_NE(hit, nullptr) << what << ": nothing found";
    EXPECT_STREQ(hit->type, type) << what;
    EXPECT_EQ(hit->size, file.size()) << what;
    int status = 0;
    const Bytes got = readWhole(part, hit, &status);
    Bytes want(file.begin(), file.begin() + static_cast<long>(std::min<uint64_t>(own, file.size())));
    want.resize(file.size(), 0);
    EXPECT_EQ(status, own >= file.size() ? static_cast<int>(file.size()) : -2)
        << what << (own >= file.size() ? ": read whole" : ": a read past the file's own bytes is told");
    const auto diff = std::mismatch(got.begin(), got.end(), want.begin());
    EXPECT_TRUE(diff.first == got.end()) << what << ": bytes differ from byte " << (diff.first - got.begin());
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

struct Layout {
    const char* name;
    Bytes file;
    const char* type;
    // Lays the file out from kFirstBlock on.
    void (*lay)(ExtImage& v, const Bytes& file);
    uint64_t own;  // the file's own bytes that a read gives (its size: all)
};

const uint64_t kAll = UINT64_MAX;

std::vector<Layout> layouts()
{
    // The next group's tables, as on a volume whose file runs from group 0 into group 1.
    constexpr uint64_t kTablesAfter = 150, kTables = 612;
    const Bytes wave = carve_samples::waveOfSize(3, 1000044);
    const Bytes pdf = carve_samples::pdfOfSize(9, 23153);
    const Bytes mp3 = carve_samples::mp3OfFrames(11, 60);
    return {
        {"laid out by ext", bigBmp(), "bmp", [](ExtImage& v, const Bytes& f) { v.write(f, kFirstBlock); }, kAll},
        {"written straight at a block start", bigBmp(), "bmp",
         [](ExtImage& v, const Bytes& f) { v.plant(f, kFirstBlock); }, kAll},
        {"end record across the pointer block", zipAcrossTheIndirectBlock(), "zip",
         [](ExtImage& v, const Bytes& f) { v.write(f, kFirstBlock); }, kAll},
        {"end marker across the pointer block", pdfAcrossTheIndirectBlock(), "pdf",
         [](ExtImage& v, const Bytes& f) { v.write(f, kFirstBlock); }, kAll},
        // The indirect block lists the blocks before the tables and then those after them.
        {"wave across the next group's tables", wave, "wav",
         [](ExtImage& v, const Bytes& f) {
             v.take(kFirstBlock + kDirect + 1 + kTablesAfter, kTables);
             v.write(f, kFirstBlock);
         },
         kAll},
        // A hole of 21 blocks before a live file: the indirect block lists
        // the hole's last 8 blocks, then blocks past the live file.
        {"pdf in a hole before a live file", pdf, "pdf",
         [](ExtImage& v, const Bytes& f) {
             v.takeWith(kFirstBlock + 21, carve_samples::pdfOfSize(13, 31 * kBlock));
             v.write(f, kFirstBlock);
         },
         kAll},
        {"mp3 in a hole before a live file", mp3, "mp3",
         [](ExtImage& v, const Bytes& f) {
             v.takeWith(kFirstBlock + 21, kx::test::patternBytes(31 * kBlock, 29));
             v.write(f, kFirstBlock);
         },
         kAll},
        // Pointer blocks that lead past another file and back before the file's start.
        {"pointer blocks leading elsewhere", bigBmp(), "bmp",
         [](ExtImage& v, const Bytes& f) {
             v.take(kFirstBlock + kDirect + 1, 2000);
             v.write(f, kFirstBlock);
         },
         kAll},
        {"stored zip with a block [7, 0, ...], written straight", zipWithSevenBlock(), "zip",
         [](ExtImage& v, const Bytes& f) { v.plant(f, kFirstBlock); }, kAll},
        {"bmp with a block [7, 0, ...], written straight", bmpWithSevenBlock(), "bmp",
         [](ExtImage& v, const Bytes& f) { v.plant(f, kFirstBlock); }, kAll},
        {"bmp with a block [7, 0, ...], laid out by ext", bmpWithSevenBlock(), "bmp",
         [](ExtImage& v, const Bytes& f) { v.write(f, kFirstBlock); }, kAll},
        // As the running kernel lays a file out: the first 16 blocks in line,
        // the pointer blocks together elsewhere, the rest of the data
        // elsewhere again (after the file's start, or before it).
        {"laid out as the kernel does, its data after its start", bigBmp(), "bmp",
         [](ExtImage& v, const Bytes& f) {
             static const ExtImage::Kernel kernel{kFirstBlock + 400, kFirstBlock + 700};
             v.write(f, kFirstBlock, false, &kernel);
         },
         kAll},
        {"laid out as the kernel does, its data before its start", wave, "wav",
         [](ExtImage& v, const Bytes& f) {
             static const ExtImage::Kernel kernel{kFirstBlock + 1500, kFirstBlock / 2};
             v.write(f, kFirstBlock, false, &kernel);
         },
         kAll},
        // Entries that name a block the walk gave already end the file's own bytes there.
        {"indirect block naming one of the direct blocks", bigBmp(), "bmp",
         [](ExtImage& v, const Bytes& f) {
             v.write(f, kFirstBlock);
             v.setEntry(v.pointerBlocks()[0], 5, kFirstBlock + 3);
         },
         (kDirect + 5) * kBlock},
        {"indirect block naming itself", bigBmp(), "bmp",
         [](ExtImage& v, const Bytes& f) {
             v.write(f, kFirstBlock);
             v.setEntry(v.pointerBlocks()[0], 7, static_cast<uint32_t>(v.pointerBlocks()[0]));
         },
         (kDirect + 7) * kBlock},
        {"double-indirect block naming itself", bigBmp(), "bmp",
         [](ExtImage& v, const Bytes& f) {
             v.write(f, kFirstBlock);
             v.setEntry(v.pointerBlocks()[1], 0, static_cast<uint32_t>(v.pointerBlocks()[1]));
         },
         (kDirect + kPerBlock) * kBlock},
        {"double-indirect block naming its first indirect block twice", wave, "wav",
         [](ExtImage& v, const Bytes& f) {
             v.write(f, kFirstBlock);
             v.setEntry(v.pointerBlocks()[1], 1, static_cast<uint32_t>(v.pointerBlocks()[2]));
         },
         (kDirect + 2 * kPerBlock) * kBlock},
        {"bmp with a block [613, 614, 615, 0, 5, 9, 40, 0, ...], written straight", bmpWithNumbersZeroNumbersBlock(),
         "bmp", [](ExtImage& v, const Bytes& f) { v.plant(f, kFirstBlock); }, kAll},
        // A double-indirect block whose entry lies past the volume: the
        // blocks it would map cannot be placed.
        {"double-indirect entry outside the volume", bigBmp(), "bmp",
         [](ExtImage& v, const Bytes& f) {
             v.write(f, kFirstBlock);
             v.setEntry(v.pointerBlocks()[1], 0, kVolumeBlocks + 5);
         },
         (kDirect + kPerBlock) * kBlock},
        // The indirect block under the double-indirect one holds no block numbers.
        {"indirect block that holds no block numbers", bigBmp(), "bmp",
         [](ExtImage& v, const Bytes& f) {
             v.write(f, kFirstBlock);
             v.setEntry(v.pointerBlocks()[2], 3, 0xFFFFFFF0u);
         },
         (kDirect + kPerBlock) * kBlock},
    };
}

TEST(MarlowenExtLayout, FilesAreReadWhereTheirPointerBlocksSay)
{
    for (const Layout& l : layouts()) {
        ExtImage volume;
        l.lay(volume, l.file);
        const Scanned scanned(volume.bytes());
        Partiton_Struct* part = scanned.part();
        const uint64_t at = kFirstBlock * kBlock;
        expectFind(part, at, l.file, l.type, l.own, l.name);
        // The saved scan reads each find as the scan did.
        kx::test::TempDir dir;
        const std::string path = dir.file("velorum.res");
        ASSERT_EQ(save_scan_result_fileheader(part, path.c_str()), 0) << l.name;
        Search_FileHeadRceoverMian_exit();
        save_info info{};
        ASSERT_EQ(read_scan_result_fileheader(0, path.c_str(), &info), 0) << l.name;
        expectFind(part, at, l.file, l.type, l.own, std::string(l.name) + ", reloaded");
    }
}

// A live MP3 in the gap of a deleted one is a find of its own, and the
// deleted one is read past it.
TEST(MarlowenExtLayout, AStreamReadPastAnotherLeavesThatOneFound)
{
    const Bytes deleted = carve_samples::mp3OfFrames(11, 60), live = carve_samples::mp3OfFrames(51, 70);
    ExtImage volume;
    volume.takeWith(kFirstBlock + 21, live);
    volume.write(deleted, kFirstBlock);
    const Scanned scanned(volume.bytes());
    Partiton_Struct* part = scanned.part();
    expectFind(part, kFirstBlock * kBlock, deleted, "mp3", kAll, "the deleted mp3");
    expectFind(part, (kFirstBlock + 21) * kBlock, live, "mp3", kAll, "the live mp3 in its gap");
}

// Past 12 + 256 + 256 x 256 blocks a file is mapped through a
// triple-indirect block; taken blocks inside each range move the pointer
// blocks and the data away from where a file laid out in one piece has them.
TEST(MarlowenExtLayout, TripleIndirectFilesAreReadWhole)
{
    constexpr uint64_t kBlocks = 80 * 1024;
    const uint64_t triple = kDirect + kPerBlock + kPerBlock * kPerBlock;
    const Bytes wave = carve_samples::waveOfSize(7, (triple + 3 * kPerBlock + 40) * kBlock + 300);
    ExtImage volume(kBlocks);
    volume.take(kFirstBlock + 100, 50);
    volume.take(kFirstBlock + 20000, 300);
    volume.take(kFirstBlock + triple + 1000, 7);
    volume.write(wave, kFirstBlock);
    const Scanned scanned(volume.bytes());
    Partiton_Struct* part = scanned.part();
    expectFind(part, kFirstBlock * kBlock, wave, "wav", kAll, "a wave past its triple-indirect block");
}

// Older ext3 drivers zero the pointer blocks of a file they delete. A photo
// is read past all-zero blocks at the places of its pointer blocks when its
// JPEG data decodes without them and not with them; a file whose format
// cannot tell (pixels) is told; a zero block the format accepts is the file's.
TEST(MarlowenExtLayout, ZeroedPointerBlocksArePassedWhereTheFormatSaysSo)
{
    const Bytes small = carve_samples::photo(31, carve_samples::PhotoShape{320, 240, false, 0, 92, 0x3F});
    const Bytes large = carve_samples::photo(32, carve_samples::PhotoShape{640, 480, false, 0, 95, 0x7F});
    const Bytes progressive = carve_samples::photo(33, carve_samples::PhotoShape{400, 300, true, 0, 92, 0x3F});
    ASSERT_GT(small.size(), (kDirect + 1) * kBlock);
    ASSERT_GT(large.size(), (kDirect + kPerBlock + 1) * kBlock);
    const Bytes mp3 = carve_samples::mp3OfFrames(34, 200);
    const Bytes ts = carve_samples::transportStream(35, 400);
    const Bytes flv = carve_samples::flvOfTags(36, 120);
    Bytes zeroBlockBmp = bigBmp();
    std::fill(zeroBlockBmp.begin() + kDirect * kBlock, zeroBlockBmp.begin() + (kDirect + 1) * kBlock, 0);
    struct Case {
        const char* name;
        const Bytes& file;
        const char* type;
        bool zeroPointers;
        bool told;  // else read whole and exact, nothing said
    };
    const Case cases[] = {
        {"photo past its zeroed indirect block", small, "jpg", true, false},
        {"photo past its zeroed indirect and double-indirect blocks", large, "jpg", true, false},
        {"progressive photo past its zeroed pointer blocks", progressive, "jpg", true, false},
        {"photo with its pointer blocks kept", large, "jpg", false, false},
        {"bmp past its zeroed pointer blocks: pixels cannot tell", bigBmp(), "bmp", true, true},
        {"bmp whose 13th block is zeros, its pointer blocks kept", zeroBlockBmp, "bmp", false, false},
        // Streams whose check walks frames or packets: the walk ends at the zeros as at the file's end.
        {"mp3 past its zeroed pointer blocks", mp3, "mp3", true, false},
        {"transport stream past its zeroed pointer blocks", ts, "ts", true, false},
        {"flv past its zeroed pointer blocks: no check to tell", flv, "flv", true, true},
    };
    for (const Case& c : cases) {
        ExtImage volume;
        volume.write(c.file, kFirstBlock, c.zeroPointers);
        const Scanned scanned(volume.bytes());
        Partiton_Struct* part = scanned.part();
        search_space_node* hit = findAt(kFirstBlock * kBlock);
        ASSERT_NE(hit, nullptr) << c.name;
        EXPECT_STREQ(hit->type, c.type) << c.name;
        const char* damage = Get_File_Damage(hit);
        if (c.told) {
            EXPECT_NE(damage, nullptr) << c.name << ": not told";
        } else {
            EXPECT_EQ(damage, nullptr) << c.name << ": told " << damage;
            expectFind(part, kFirstBlock * kBlock, c.file, c.type, kAll, c.name);
        }
    }
}

// The saved body after the finds: the piece count, the pieces (20 bytes:
// find index, partition offset, length), the own-bytes count and its records
// (12 bytes: find index, own bytes), then the checksum.
TEST(MarlowenExtLayout, SavedScanKeepsThePiecesAndRefusesDamagedOnes)
{
    ExtImage volume;
    volume.take(kFirstBlock + kDirect + 1 + 100, 300);
    const Bytes file = bigBmp();
    volume.write(file, kFirstBlock);
    const Scanned scanned(volume.bytes());
    Partiton_Struct* part = scanned.part();
    kx::test::TempDir dir;
    const std::string path = dir.file("velorum.res");
    ASSERT_EQ(save_scan_result_fileheader(part, path.c_str()), 0);
    Search_FileHeadRceoverMian_exit();

    const Bytes good = kx::test::readFile(path);
    constexpr size_t kPiece = 20, kCount = 8, kCrc = 4;
    // No own-bytes record: the count right before the checksum is 0. The
    // pieces: the direct blocks, the blocks before the taken ones, those after
    // them, those of the double-indirect range.
    const size_t ownCount = good.size() - kCrc - kCount;
    constexpr size_t kPieces = 4;
    const size_t pieceCount = ownCount - kPieces * kPiece - kCount, firstPiece = pieceCount + kCount;
    const size_t lastPiece = ownCount - kPiece;
    ASSERT_EQ(good[pieceCount], kPieces);
    ASSERT_EQ(good[ownCount], 0);
    struct Damage {
        const char* name;
        size_t at;
        uint32_t value;
    };
    const Damage damages[] = {
        {"find index past the finds", lastPiece, 999},
        {"first piece not at the find's start", firstPiece + 4, 1},
        {"pieces shorter than the find", lastPiece + 12, 1},
        {"piece of length 0", lastPiece + 12, 0},
        {"piece count above the records", pieceCount, kPieces + 1},
        {"own-bytes count with no record", ownCount, 1},
    };
    for (const Damage& d : damages) {
        Bytes bad = good;
        setLe32(bad, d.at, d.value);
        setLe32(bad, bad.size() - kCrc, carve_samples::crc32(bad.data(), bad.size() - kCrc));
        const std::string badPath = dir.file("bad.res");
        ASSERT_TRUE(kx::test::writeFile(badPath, bad));
        save_info info{};
        EXPECT_EQ(read_scan_result_fileheader(0, badPath.c_str(), &info), -2) << d.name;
        EXPECT_EQ(list_search_space, nullptr) << d.name;
    }
    // A piece outside the partition: the find is left out and counted.
    Bytes far = good;
    setLe32(far, lastPiece + 4 + 4, 0x40);
    setLe32(far, far.size() - kCrc, carve_samples::crc32(far.data(), far.size() - kCrc));
    const std::string farPath = dir.file("far.res");
    ASSERT_TRUE(kx::test::writeFile(farPath, far));
    save_info farInfo{};
    EXPECT_EQ(read_scan_result_fileheader(0, farPath.c_str(), &farInfo), 0);
    EXPECT_EQ(farInfo.refused, 1u);
    EXPECT_EQ(findAt(kFirstBlock * kBlock), nullptr);
    Search_FileHeadRceoverMian_exit();

    save_info info{};
    ASSERT_EQ(read_scan_result_fileheader(0, path.c_str(), &info), 0);
    expectFind(part, kFirstBlock * kBlock, file, "bmp", kAll, "reloaded");
}

// A scan saved before finds were kept as pieces lists the pointer blocks to
// skip (20 bytes: find index, partition offset, length; a length of 0 marks
// where the find's own bytes end): it still reads each find as it was.
TEST(MarlowenExtLayout, ScansSavedWithSkippedBlocksStillRead)
{
    ExtImage volume;
    const Bytes file = bigBmp();
    volume.write(file, kFirstBlock);
    const Scanned scanned(volume.bytes());
    Partiton_Struct* part = scanned.part();
    ASSERT_EQ(list_search_space ? list_search_space->offset : 0, kFirstBlock * kBlock);
    ASSERT_EQ(list_search_space->next, nullptr);
    kx::test::TempDir dir;
    const std::string path = dir.file("velorum.res");
    ASSERT_EQ(save_scan_result_fileheader(part, path.c_str()), 0);
    Search_FileHeadRceoverMian_exit();
    // The body: version (the reading in its upper half), 1 type, 1 find, the type name, the find.
    const Bytes saved = kx::test::readFile(path);
    constexpr size_t kBodyStart = 16 + 8 + 20;
    Bytes bodyStart{3, 0, 1, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
    const auto it = std::search(saved.begin(), saved.end(), bodyStart.begin(), bodyStart.end());
    ASSERT_NE(it, saved.end());
    const size_t body = static_cast<size_t>(it - saved.begin());
    struct Old {
        const char* name;
        std::vector<std::pair<uint64_t, uint64_t>> skips;  // blocks: first, count (0: own bytes end)
        uint64_t own;
    };
    const std::vector<uint64_t>& pointers = volume.pointerBlocks();
    const Old olds[] = {
        {"pointer blocks skipped", {{pointers[0], 1}, {pointers[1], 2}}, kAll},
        {"own bytes ending at the indirect block", {{kFirstBlock + kDirect, 0}}, kDirect * kBlock},
        {"own bytes ending after a skip", {{pointers[0], 1}, {pointers[1], 0}}, (kDirect + kPerBlock) * kBlock},
    };
    for (const Old& o : olds) {
        Bytes old(saved.begin(), saved.begin() + static_cast<long>(body + kBodyStart));
        old[body] = 2;
        old[body + 2] = 0;  // as earlier versions wrote it: no reading
        auto put = [&](uint64_t v, size_t width) {
            for (size_t i = 0; i < width; ++i)
                old.push_back(static_cast<uint8_t>(v >> (8 * i)));
        };
        put(o.skips.size(), 8);
        for (const auto& [first, count] : o.skips) {
            put(0, 4);
            put(first * kBlock, 8);
            put(count * kBlock, 8);
        }
        put(carve_samples::crc32(old.data(), old.size()), 4);
        const std::string oldPath = dir.file("old.res");
        ASSERT_TRUE(kx::test::writeFile(oldPath, old));
        save_info info{};
        ASSERT_EQ(read_scan_result_fileheader(0, oldPath.c_str(), &info), 0) << o.name;
        expectFind(part, kFirstBlock * kBlock, file, "bmp", o.own, o.name);
        Search_FileHeadRceoverMian_exit();
    }
}

}  // namespace

namespace {

// Bytes read through the device while a scan runs.
uint64_t g_readBytes = 0;

int32_t countedRead(Physics_Device_Struct* dev, void* dst, uint32_t length, uint64_t offset)
{
    g_readBytes += length;
    return Apple_System.read(dev, dst, length, offset);
}

// A file whose data past its twelfth block no pointer block maps (its
// indirect block, apart from the data as the kernel puts it, zeroed) is read
// as it lies, and told; one that the kernel laid out is read through its
// indirect block wherever it lies, nothing said.
TEST(MarlowenExtLayout, FilesNoPointerBlockMapsAreTold)
{
    static const ExtImage::Kernel kernel{kFirstBlock + 400, kFirstBlock + 700};
    for (const bool zeroed : {false, true}) {
        ExtImage volume;
        volume.write(bigBmp(), kFirstBlock, zeroed, &kernel);
        const Scanned scanned(volume.bytes());
        search_space_node* hit = findAt(kFirstBlock * kBlock);
        ASSERT_NE(hit, nullptr);
        const char* damage = Get_File_Damage(hit);
        if (zeroed)
            EXPECT_NE(damage, nullptr) << "read straight on past its twelfth block, not told";
        else
            EXPECT_EQ(damage, nullptr) << damage;
    }
}

// A wave whose RIFF size says 4 GiB and whose double-indirect block names its
// first indirect block in every entry: the find is no larger than the
// volume, its own bytes end at the second naming, told, and the scan reads
// the volume a bounded number of times.
TEST(MarlowenExtLayout, PointerLoopsGiveNoMoreThanTheVolume)
{
    const Bytes wave = carve_samples::waveOfSize(3, 1000044);
    ExtImage volume;
    volume.write(wave, kFirstBlock);
    const std::vector<uint64_t> pointers = volume.pointerBlocks();
    for (uint64_t i = 0; i < kPerBlock; ++i)
        volume.setEntry(pointers[1], i, static_cast<uint32_t>(pointers[2]));
    Bytes image = volume.bytes();
    setLe32(image, kFirstBlock * kBlock + 4, 0xFFFFFFF0u);
    kx::test::MemDevice disk(image);
    Partiton_Struct* part = kx::test::makePartition(disk.record(), 0, image.size(), FS_EXT3);
    Apple_System_Table counted = Apple_System;
    counted.read = countedRead;
    part->device->ops = &counted;
    g_readBytes = 0;
    set_ExportsData(true);
    Search_FileHeadRceoverMian(part);
    EXPECT_LE(g_readBytes, 4 * image.size()) << "the scan read the volume more than four times";
    search_space_node* hit = findAt(kFirstBlock * kBlock);
    ASSERT_NE(hit, nullptr);
    EXPECT_LE(hit->size, image.size());
    Bytes out(static_cast<size_t>(std::min<uint64_t>(hit->size, image.size())));
    const int got = Get_file_data(part, hit, out.data(), static_cast<int>(out.size()));
    Set_fileRW_Head();
    EXPECT_EQ(got, -2) << "a read past the file's own bytes is told";
    const uint64_t own = (kDirect + 2 * kPerBlock) * kBlock;
    ASSERT_GT(out.size(), own);
    EXPECT_TRUE(std::equal(out.begin() + 12, out.begin() + static_cast<long>(own), wave.begin() + 12));
    Search_FileHeadRceoverMian_exit();
    part->device->ops = &Apple_System;
    kx::test::freePartition(part);
}

}  // namespace
