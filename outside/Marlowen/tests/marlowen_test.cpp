// Carver tests: planted files in random bytes, decoys, stop, save/reload,
// GUI-thread calls during a scan.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <thread>

#include "Marlowen/Marlowen.h"
#include "carve_samples.h"
#include "kx/mem_device.h"
#include "kx/test_support.h"

namespace {

using carve_samples::Bytes;
using carve_samples::Sample;

constexpr uint64_t kSector = 512;

struct Planted {
    uint64_t offset;
    Sample sample;
};

struct Image {
    Bytes bytes;
    std::vector<Planted> planted;
    std::vector<uint64_t> decoys;
};

uint64_t roundUp(uint64_t v) { return (v + kSector - 1) / kSector * kSector; }

// Random bytes with every sample planted at a sector start, separated by
// random gaps, and decoys (truncated or corrupted headers) between them.
Image plantedImage(size_t size, uint32_t seed, int rounds)
{
    Image img;
    img.bytes = kx::test::patternBytes(size, seed);
    uint64_t pos = 64 * kSector;
    auto place = [&](const Bytes& b) {
        const uint64_t at = pos;
        std::memcpy(img.bytes.data() + at, b.data(), b.size());
        pos = roundUp(at + b.size()) + kSector * (1 + (at / kSector) % 7);
        return at;
    };
    for (int r = 0; r < rounds; ++r)
        for (Sample& s : carve_samples::allSamples(seed + r)) {
            // A truncated copy first: it must not swallow the real file after it.
            Bytes half(s.bytes.begin(), s.bytes.begin() + s.bytes.size() / 2);
            img.decoys.push_back(place(half));
            img.planted.push_back({place(s.bytes), s});
        }
    // A RIFF header announcing more bytes than the partition holds.
    Bytes riff{'R', 'I', 'F', 'F', 0xF0, 0xFF, 0xFF, 0x7F, 'W', 'A', 'V', 'E'};
    img.decoys.push_back(place(riff));
    EXPECT_LT(pos, size) << "image too small for the samples";
    return img;
}

struct Collector {
    std::vector<void*> records;
    std::thread::id thread;
    bool wrongThread = false;
    int stopAfter = -1;
};

void collect(void* record, int kind, void* ctx)
{
    auto* c = static_cast<Collector*>(ctx);
    EXPECT_EQ(kind, 0);
    if (std::this_thread::get_id() != c->thread)
        c->wrongThread = true;
    c->records.push_back(record);
    if (c->stopAfter >= 0 && static_cast<int>(c->records.size()) >= c->stopAfter)
        set_ExportsData(false);
}

Bytes readFind(Partiton_Struct* part, void* rec, uint32_t block)
{
    const uint64_t size = Get_File_Size(rec);
    Bytes out;
    std::vector<uint8_t> buf(block);
    for (uint64_t off = 0; off < size; off += block) {
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(block, size - off));
        Get_file_data(part, rec, buf.data(), static_cast<int>(n));
        out.insert(out.end(), buf.begin(), buf.begin() + n);
    }
    Set_fileRW_Head();
    return out;
}

class MarlowenScan : public ::testing::Test {
protected:
    void SetUp() override
    {
        image = plantedImage(6 * 1024 * 1024, 7, 2);
        disk = std::make_unique<kx::test::MemDevice>(image.bytes);
        part = kx::test::makePartition(disk->record(), 0, image.bytes.size(), FS_EXT3);
        collector.thread = std::this_thread::get_id();
        set_ExportsData(true);  // a stop left by an earlier test would end this scan at once
        AddFoundFileCallBack(collect, &collector);
    }
    void TearDown() override
    {
        RemoveFoundFileCallback(&collector);
        Search_FileHeadRceoverMian_exit();
        kx::test::freePartition(part);
    }
    Image image;
    std::unique_ptr<kx::test::MemDevice> disk;
    Partiton_Struct* part = nullptr;
    Collector collector;
};

TEST_F(MarlowenScan, EveryPlantedFileComesBackWithItsType)
{
    const int n = Search_FileHeadRceoverMian(part);
    EXPECT_EQ(get_ExportsData(), 100);
    EXPECT_EQ(n, static_cast<int>(collector.records.size()));
    EXPECT_FALSE(collector.wrongThread);
    std::map<uint64_t, void*> byOffset;
    uint64_t last = 0;
    for (void* r : collector.records) {
        const auto* node = static_cast<search_space_node*>(r);
        EXPECT_GE(node->offset, last) << "finds out of offset order";
        last = node->offset;
        EXPECT_LE(node->offset + node->size, image.bytes.size()) << node->type;
        byOffset[node->offset] = r;
    }
    for (const Planted& p : image.planted) {
        auto it = byOffset.find(p.offset);
        ASSERT_NE(it, byOffset.end()) << p.sample.type << " at " << p.offset << " not found";
        EXPECT_STREQ(Get_Type(it->second), p.sample.type.c_str()) << "at " << p.offset;
        EXPECT_EQ(Get_File_Size(it->second), p.sample.bytes.size()) << p.sample.type;
        EXPECT_EQ(readFind(part, it->second, 4096), p.sample.bytes) << p.sample.type << " differs";
    }
    // Nothing is found inside a planted file: its own repeated headers belong to it.
    for (const Planted& p : image.planted) {
        auto inside = byOffset.upper_bound(p.offset);
        if (inside != byOffset.end()) {
            EXPECT_GE(inside->first, p.offset + p.sample.bytes.size())
                << Get_Type(inside->second) << " inside " << p.sample.type << " at " << p.offset;
        }
    }
    // A decoy never reaches into the planted file that follows it.
    for (uint64_t d : image.decoys) {
        auto it = byOffset.find(d);
        if (it == byOffset.end())
            continue;
        const auto* node = static_cast<search_space_node*>(it->second);
        auto next = std::find_if(image.planted.begin(), image.planted.end(), [&](const Planted& p) { return p.offset > d; });
        if (next != image.planted.end()) {
            EXPECT_LE(node->offset + node->size, next->offset + next->sample.bytes.size()) << node->type << " decoy at " << d;
        }
    }
    // The export list holds the same finds in the same order.
    size_t i = 0;
    for (search_space_node* n2 = list_search_space; n2; n2 = n2->next, ++i) {
        ASSERT_LT(i, collector.records.size());
        EXPECT_EQ(n2, collector.records[i]);
        EXPECT_EQ(n2->start_block, n2->offset / kSector);
    }
    EXPECT_EQ(i, collector.records.size());
}

TEST_F(MarlowenScan, TypeIterationAndIndexesCoverEveryFind)
{
    Search_FileHeadRceoverMian(part);
    size_t total = 0;
    std::vector<std::string> types;
    while (const char* t = Get_Dir()) {
        types.push_back(t);
        int i = 0;
        while (Get_File_pr(t, i))
            ++i;
        total += static_cast<size_t>(i);
    }
    EXPECT_EQ(total, collector.records.size());
    ASSERT_FALSE(types.empty());
    EXPECT_EQ(std::string(Get_Dir()), types.front()) << "iteration restarts after its null";
    EXPECT_EQ(Get_File_pr("nosuchtype", 0), nullptr);
    EXPECT_EQ(Get_File_pr(types.front().c_str(), -1), nullptr);
}

TEST_F(MarlowenScan, ReadsZeroFillPastTheEndAndRestartForAnotherFind)
{
    Search_FileHeadRceoverMian(part);
    ASSERT_GE(collector.records.size(), 2u);
    void* a = collector.records[0];
    void* b = collector.records[1];
    const uint64_t size = Get_File_Size(a);
    std::vector<uint8_t> buf(size + 1000, 0xEE);
    EXPECT_EQ(Get_file_data(part, a, buf.data(), static_cast<int>(buf.size())), static_cast<int>(size));
    for (size_t i = size; i < buf.size(); ++i)
        ASSERT_EQ(buf[i], 0) << "byte " << i << " past the end";
    std::vector<uint8_t> first(16), again(16);
    Get_file_data(part, b, first.data(), 16);
    Get_file_data(part, a, again.data(), 16);  // another find: back to its start
    EXPECT_EQ(0, std::memcmp(again.data(), image.bytes.data() + static_cast<search_space_node*>(a)->offset, 16));
    EXPECT_EQ(Get_file_data(part, nullptr, buf.data(), 16), -1);
    Set_fileRW_Head();
}

// The disk stops answering after the scan (pulled, image shortened): reads
// of a find say so instead of handing zeros over as its content.
int32_t refuseRead(Physics_Device_Struct*, void*, uint32_t, uint64_t)
{
    return -1;
}

TEST_F(MarlowenScan, ReadFromADiskThatNoLongerAnswersIsAFailure)
{
    Search_FileHeadRceoverMian(part);
    ASSERT_FALSE(collector.records.empty());
    void* a = collector.records[0];
    const Apple_System_Table dead{nullptr, refuseRead, nullptr, nullptr};
    const Apple_System_Table* live = part->device->ops;
    part->device->ops = &dead;
    std::vector<uint8_t> buf(4096, 0xEE);
    EXPECT_EQ(Get_file_data(part, a, buf.data(), static_cast<int>(buf.size())), -2);
    part->device->ops = live;
    Set_fileRW_Head();
    EXPECT_GT(Get_file_data(part, a, buf.data(), static_cast<int>(buf.size())), 0) << "a readable disk reads again";
    Set_fileRW_Head();
}

// A find whose first bytes on the disk were written over since the scan (the
// disk changed, or another disk of the same layout) is refused, every block
// of it, and no other bytes are handed over as its content. Every type the
// carver gives, those named after their content included, passes while its
// bytes are in place.
TEST_F(MarlowenScan, FindWhoseHeadChangedOnTheDiskIsRefused)
{
    Search_FileHeadRceoverMian(part);
    ASSERT_FALSE(collector.records.empty());
    std::map<uint64_t, void*> byOffset;
    for (void* r : collector.records)
        byOffset[static_cast<search_space_node*>(r)->offset] = r;
    std::vector<void*> planted;
    for (const Planted& p : image.planted) {
        auto it = byOffset.find(p.offset);
        ASSERT_NE(it, byOffset.end()) << p.sample.type;
        EXPECT_EQ(Find_head_matches(part, it->second), 1) << p.sample.type;
        planted.push_back(it->second);
    }
    EXPECT_EQ(Find_head_matches(part, nullptr), -1);
    EXPECT_EQ(Find_head_matches(nullptr, planted.front()), -1);

    Physics_Device_Struct* dev = disk->record();
    const std::vector<uint8_t> zeros(kSector, 0);
    for (size_t i = 0; i < planted.size(); ++i) {
        const auto* node = static_cast<search_space_node*>(planted[i]);
        ASSERT_EQ(dev->ops->write(dev, zeros.data(), static_cast<uint32_t>(zeros.size()), node->offset),
                  static_cast<int32_t>(zeros.size()));
        EXPECT_EQ(Find_head_matches(part, planted[i]), 0) << node->type;
        Set_fileRW_Head();
        std::vector<uint8_t> buf(4096, 0xEE);
        EXPECT_EQ(Get_file_data(part, planted[i], buf.data(), static_cast<int>(buf.size())), -3) << node->type;
        EXPECT_TRUE(std::all_of(buf.begin(), buf.end(), [](uint8_t b) { return b == 0; })) << node->type;
        EXPECT_EQ(Get_file_data(part, planted[i], buf.data(), static_cast<int>(buf.size())), -3)
            << node->type << ": the rest of it is refused too";
        Set_fileRW_Head();
    }
}

// Bytes read through the partition, and those read after a stop request was stored.
const Apple_System_Table* g_realOps = nullptr;
std::atomic<uint64_t> g_bytesBeforeEnd{0};
std::atomic<uint64_t> g_bytesAfterStop{0};

int32_t readCountingAfterStop(Physics_Device_Struct* dev, void* dst, uint32_t len, uint64_t off)
{
    g_bytesBeforeEnd += len;
    if (get_ExportsData() == 200)
        g_bytesAfterStop += len;
    return g_realOps->read(dev, dst, len, off);
}

TEST_F(MarlowenScan, HoldKeepsTheScanWithinOneReadBlockUntilReleased)
{
    // Held before it starts: the scan reads its first block, then waits at its
    // first progress step without reading or reporting more.
    ExportsData_Hold(1);
    std::atomic<long> scanner{0};
    std::atomic<int> found{-1};
    std::thread scan([&] {
        collector.thread = std::this_thread::get_id();
        scanner = kx::test::currentThreadId();
        found = Search_FileHeadRceoverMian(part);
    });
    // Bounded by yields, not by a clock: plenty under full load, and a failure
    // is told in seconds. The scan is stopped and joined before the assertion,
    // so a failure leaves no joinable thread behind.
    constexpr long kMaxWaitYields = 2000000;
    for (long spins = 0; ExportsData_Waiting() != 1 && spins < kMaxWaitYields; ++spins)
        std::this_thread::yield();
    if (ExportsData_Waiting() != 1) {
        set_ExportsData(false);
        ExportsData_Hold(0);
        scan.join();
        FAIL() << "the scan never waited at its first progress step";
    }
    const int64_t bytes = kx::test::threadBytesRead(scanner.load());
    EXPECT_GT(bytes, 0);
    EXPECT_LT(bytes, static_cast<int64_t>(image.bytes.size())) << "one read block, not the image";
    for (int i = 0; i < 100000; ++i)
        std::this_thread::yield();
    EXPECT_EQ(kx::test::threadBytesRead(scanner.load()), bytes);
    EXPECT_TRUE(collector.records.empty());
    EXPECT_EQ(found.load(), -1);
    ExportsData_Hold(0);
    scan.join();
    EXPECT_EQ(found.load(), static_cast<int>(collector.records.size()));
    EXPECT_FALSE(collector.records.empty());
    EXPECT_EQ(get_ExportsData(), 100);
    EXPECT_FALSE(collector.wrongThread);
}

TEST_F(MarlowenScan, StopRequestEndsTheScanWithTheFindsSoFar)
{
    collector.stopAfter = 3;
    g_realOps = part->device->ops;
    const Apple_System_Table counting = {g_realOps->write, readCountingAfterStop, g_realOps->clean, nullptr};
    part->device->ops = &counting;
    g_bytesBeforeEnd = 0;
    g_bytesAfterStop = 0;
    const int n = Search_FileHeadRceoverMian(part);
    part->device->ops = g_realOps;
    EXPECT_EQ(get_ExportsData(), 200) << "the stop request is kept";
    EXPECT_EQ(n, static_cast<int>(collector.records.size()));
    EXPECT_LT(collector.records.size(), image.planted.size());
    EXPECT_GE(collector.records.size(), 3u);
    // Nothing is read once the request is stored: the work after a stop is bounded.
    EXPECT_GT(g_bytesBeforeEnd.load(), 0u);
    EXPECT_EQ(g_bytesAfterStop.load(), 0u);
    int listed = 0;
    for (search_space_node* x = list_search_space; x; x = x->next)
        ++listed;
    EXPECT_EQ(listed, n);
}

TEST_F(MarlowenScan, GuiCallsDuringAScanAreSafe)
{
    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    std::thread gui([&] {
        std::vector<uint8_t> buf(4096);
        while (!done) {
            while (const char* t = Get_Dir()) {
                for (int i = 0;; ++i) {
                    void* r = Get_File_pr(t, i);
                    if (!r)
                        break;
                    Get_File_Size(r);
                    Get_Type(r);
                    Get_file_data(part, r, buf.data(), static_cast<int>(buf.size()));
                    ++reads;
                }
            }
            Set_fileRW_Head();
        }
    });
    Search_FileHeadRceoverMian(part);
    done = true;
    gui.join();
    EXPECT_GT(reads.load(), 0);
    for (const Planted& p : image.planted) {
        bool found = false;
        for (void* r : collector.records)
            found |= static_cast<search_space_node*>(r)->offset == p.offset;
        EXPECT_TRUE(found) << p.sample.type;
    }
}

TEST_F(MarlowenScan, SaveAndReloadGiveTheSameSet)
{
    Search_FileHeadRceoverMian(part);
    struct Find {
        std::string type;
        uint64_t offset, size;
        bool operator==(const Find& o) const { return type == o.type && offset == o.offset && size == o.size; }
    };
    auto snapshot = [] {
        std::vector<Find> v;
        for (search_space_node* n = list_search_space; n; n = n->next)
            v.push_back({n->type, n->offset, n->size});
        return v;
    };
    const auto before = snapshot();
    kx::test::TempDir dir;
    const std::string path = dir.file("velorum.res");
    ASSERT_EQ(save_scan_result_fileheader(part, path.c_str()), 0);
    Search_FileHeadRceoverMian_exit();
    EXPECT_EQ(list_search_space, nullptr);
    unsigned kind = 77;
    EXPECT_EQ(check_header_type(path.c_str(), &kind), 0);
    EXPECT_EQ(kind, 0u);
    disk_sequence_info identity{};
    Partiton_Struct saved{};
    save_info info{};
    info.identity = &identity;
    info.partition = &saved;
    ASSERT_EQ(read_scan_result_fileheader(0, path.c_str(), &info), 0);
    EXPECT_TRUE(snapshot() == before);
    EXPECT_EQ(saved.start, part->start);
    EXPECT_EQ(saved.size, part->size);
    // The reloaded finds read like the scanned ones.
    void* first = Get_File_pr(before.front().type.c_str(), 0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(Get_File_Size(first), before.front().size);

    // Damaged copies are refused and leave no finds.
    const Bytes good = kx::test::readFile(path);
    const std::string bad = dir.file("bad.res");
    struct Damage {
        const char* name;
        Bytes bytes;
    };
    std::vector<Damage> damages;
    for (size_t cut : {size_t{0}, size_t{10}, good.size() / 2, good.size() - 1})
        damages.push_back({"truncated", Bytes(good.begin(), good.begin() + cut)});
    for (size_t at : {size_t{5}, size_t{430}, size_t{445}, good.size() / 2, good.size() - 2}) {
        Bytes flipped = good;
        flipped[at] ^= 0x10;
        damages.push_back({"bit flip", flipped});
    }
    for (const Damage& d : damages) {
        ASSERT_TRUE(kx::test::writeFile(bad, d.bytes));
        ASSERT_EQ(read_scan_result_fileheader(0, path.c_str(), &info), 0);
        EXPECT_EQ(read_scan_result_fileheader(0, bad.c_str(), &info), -2) << d.name << " of " << d.bytes.size();
        EXPECT_EQ(list_search_space, nullptr) << d.name;
        EXPECT_EQ(Get_Dir(), nullptr) << d.name;
    }
    EXPECT_EQ(read_scan_result_fileheader(0, dir.file("missing").c_str(), &info), -1);
}

TEST(MarlowenKinds, SavedScanKindsByMagic)
{
    kx::test::TempDir dir;
    struct Case {
        std::string head;
        unsigned kind;
    };
    const Case cases[] = {{"NTFS_DELETE....", 1}, {"NTFS_FORMAT....", 2}, {"FAT_DELETE.....", 3}, {"FAT_FORMAT.....", 4},
                          {"TYPE_FILE_HFSP_DEL..", 8}, {"something else", MARLOWEN_KIND_UNKNOWN}, {"", MARLOWEN_KIND_UNKNOWN}};
    for (const Case& c : cases) {
        const std::string p = dir.file("f");
        ASSERT_TRUE(kx::test::writeFile(p, c.head));
        unsigned kind = 12345;
        check_header_type(p.c_str(), &kind);
        EXPECT_EQ(kind, c.kind) << c.head;
    }
    unsigned kind = 12345;
    EXPECT_EQ(check_header_type(dir.file("absent").c_str(), &kind), -1);
    EXPECT_EQ(kind, MARLOWEN_KIND_UNKNOWN);
}

TEST(MarlowenEdges, NullAndTinyPartitions)
{
    set_ExportsData(true);
    EXPECT_EQ(Search_FileHeadRceoverMian(nullptr), 0);
    EXPECT_EQ(get_ExportsData(), 100);
    Bytes tiny(700, 0);
    tiny[0] = 0xFF, tiny[1] = 0xD8, tiny[2] = 0xFF;
    kx::test::MemDevice disk(tiny);
    Partiton_Struct* part = kx::test::makePartition(disk.record(), 0, tiny.size(), FS_UNKNOWN);
    EXPECT_EQ(Search_FileHeadRceoverMian(part), 0);
    EXPECT_EQ(save_scan_result_fileheader(nullptr, "/tmp/x"), -1);
    Search_FileHeadRceoverMian_exit();
    kx::test::freePartition(part);
}

// Streams longer than a sector period come back as one find each; a header
// without a length runs to the next find; lookalike sectors give nothing;
// a cut stream ends where the next one begins.
TEST(MarlowenStreams, LongStreamsOneFindEachAndLookalikesRefused)
{
    Bytes img(1024 * 1024, 0);
    auto put = [&](uint64_t at, const Bytes& b) { std::memcpy(img.data() + at, b.data(), b.size()); };
    auto be32 = [](Bytes& b, uint32_t v) {
        for (int i = 3; i >= 0; --i)
            b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    // Sun audio of unknown length.
    const uint64_t auAt = 8 * kSector;
    Bytes au{'.', 's', 'n', 'd'};
    for (uint32_t v : {24u, 0xFFFFFFFFu, 2u, 8000u, 1u})
        be32(au, v);
    au.resize(3000, 0x11);
    put(auAt, au);
    // A transport stream of 300 packets: some packets start on sector starts inside it.
    const uint64_t tsAt = 16 * kSector;
    constexpr size_t kPackets = 300, kPacket = 188;
    Bytes ts;
    for (size_t i = 0; i < kPackets; ++i) {
        Bytes p{0x47, 0x01, 0x00, static_cast<uint8_t>(0x10 | (i & 0x0F))};
        p.resize(kPacket, static_cast<uint8_t>(i));
        ts.insert(ts.end(), p.begin(), p.end());
    }
    put(tsAt, ts);
    // Lookalikes, one a sector.
    const uint64_t fakes = roundUp(tsAt + ts.size()) + 2 * kSector;
    const std::vector<Bytes> lookalikes = {
        Bytes(kSector, 0x47),                                     // sync bytes everywhere, reserved scrambling
        Bytes{'#', '!', 'A', 'M', 'R', '\n'},                     // no frames after the magic
        Bytes{0x00, 0x00, 0x01, 0x00, 0x00, 0x00},                // icon with no images
        Bytes{0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 16, 16, 0, 0, 1, 0, 32, 0, 0x10, 0, 0, 0, 22, 0, 0, 0},
        Bytes{'.', 's', 'n', 'd', 0, 0, 0, 24, 0, 0, 0, 8, 0, 0, 0, 2, 0, 0, 0x1F, 0x40, 0, 0, 0, 0},  // no channels
        Bytes{0x00, 0x00, 0x01, 0xBA, 0x44, 0, 0, 0, 0, 0, 0, 0, 0, 0xF8},  // marker bits clear
    };
    for (size_t i = 0; i < lookalikes.size(); ++i)
        put(fakes + 2 * i * kSector, lookalikes[i]);

    // A cut program stream with a whole one right after it: the clock going
    // back at the second one's first pack ends the first.
    const auto samples = carve_samples::allSamples(5);
    const auto mpg = std::find_if(samples.begin(), samples.end(), [](const Sample& x) { return x.type == "mpg"; });
    ASSERT_NE(mpg, samples.end());
    constexpr size_t kCut = 2048 * 2;
    const uint64_t cutAt = fakes + 2 * lookalikes.size() * kSector;
    put(cutAt, Bytes(mpg->bytes.begin(), mpg->bytes.begin() + kCut));
    put(cutAt + kCut, mpg->bytes);

    kx::test::MemDevice disk(img);
    Partiton_Struct* part = kx::test::makePartition(disk.record(), 0, img.size(), FS_EXT3);
    set_ExportsData(true);
    Search_FileHeadRceoverMian(part);
    std::vector<search_space_node*> finds;
    for (search_space_node* n = list_search_space; n; n = n->next)
        finds.push_back(n);
    ASSERT_EQ(finds.size(), 4u);
    EXPECT_EQ(finds[0]->offset, auAt);
    EXPECT_STREQ(finds[0]->type, "au");
    EXPECT_EQ(finds[0]->size, tsAt - auAt);
    EXPECT_EQ(finds[1]->offset, tsAt);
    EXPECT_STREQ(finds[1]->type, "ts");
    EXPECT_EQ(finds[1]->size, ts.size());
    EXPECT_EQ(finds[2]->offset, cutAt);
    EXPECT_STREQ(finds[2]->type, "mpg");
    EXPECT_EQ(finds[2]->size, kCut);
    EXPECT_EQ(finds[3]->offset, cutAt + kCut);
    EXPECT_STREQ(finds[3]->type, "mpg");
    EXPECT_EQ(finds[3]->size, mpg->bytes.size());
    Search_FileHeadRceoverMian_exit();
    kx::test::freePartition(part);
}

// Files made by real tools, where they are installed.
TEST(MarlowenTools, ToolMadeFilesComeBackByteIdentical)
{
    kx::test::TempDir dir;
    std::vector<Sample> samples;
    if (kx::test::haveTool("convert")) {
        for (const char* ext : {"jpg", "png", "gif", "bmp", "pdf"}) {
            const std::string out = dir.file(std::string("img.") + ext);
            const auto r = kx::test::run({"convert", "-size", "64x48", "plasma:fractal", "-seed", "3", out});
            if (r.status == 0)
                samples.push_back({ext, kx::test::readFile(out)});
        }
    }
    if (kx::test::haveTool("zip")) {
        kx::test::writeFile(dir.file("a.txt"), kx::test::patternBytes(5000, 3));
        const auto r = kx::test::run({"zip", "-j", "-q", dir.file("z.zip"), dir.file("a.txt")});
        if (r.status == 0)
            samples.push_back({"zip", kx::test::readFile(dir.file("z.zip"))});
    }
    if (kx::test::haveTool("sqlite3")) {
        const auto r = kx::test::run({"sqlite3", dir.file("d.sqlite"), "create table t(a); insert into t values(1),(2);"});
        if (r.status == 0)
            samples.push_back({"sqlite", kx::test::readFile(dir.file("d.sqlite"))});
    }
    if (samples.empty())
        GTEST_SKIP() << "none of convert, zip, sqlite3 is installed";
    Bytes img = kx::test::patternBytes(4 * 1024 * 1024, 11);
    std::vector<uint64_t> at;
    uint64_t pos = 8 * kSector;
    for (const Sample& s : samples) {
        ASSERT_LT(pos + s.bytes.size(), img.size());
        std::memcpy(img.data() + pos, s.bytes.data(), s.bytes.size());
        at.push_back(pos);
        pos = roundUp(pos + s.bytes.size()) + 3 * kSector;
    }
    kx::test::MemDevice disk(img);
    Partiton_Struct* part = kx::test::makePartition(disk.record(), 0, img.size(), FS_EXT3);
    set_ExportsData(true);
    Search_FileHeadRceoverMian(part);
    for (size_t i = 0; i < samples.size(); ++i) {
        search_space_node* hit = nullptr;
        for (search_space_node* n = list_search_space; n; n = n->next)
            if (n->offset == at[i])
                hit = n;
        ASSERT_NE(hit, nullptr) << samples[i].type;
        EXPECT_STREQ(hit->type, samples[i].type.c_str());
        EXPECT_EQ(readFind(part, hit, 4096), samples[i].bytes) << samples[i].type;
    }
    Search_FileHeadRceoverMian_exit();
    kx::test::freePartition(part);
}

// Counts the bytes every reader asks of the device.
std::atomic<uint64_t> g_bytesRead{0};
int32_t countingRead(Physics_Device_Struct* dev, void* buf, uint32_t len, uint64_t off)
{
    g_bytesRead += len;
    return Apple_System.read(dev, buf, len, off);
}
const Apple_System_Table kCountingOps = {Apple_System.write, countingRead, Apple_System.clean, nullptr};

// Scans the partition through the counting reader; gives the bytes read.
uint64_t scanCountingReads(Partiton_Struct* part)
{
    part->device->ops = &kCountingOps;
    set_ExportsData(true);
    g_bytesRead = 0;
    Search_FileHeadRceoverMian(part);
    return g_bytesRead;
}

search_space_node* findAt(uint64_t offset)
{
    for (search_space_node* n = list_search_space; n; n = n->next)
        if (n->offset == offset)
            return n;
    return nullptr;
}

// Truncated files whose end is never found: each one's search for its end
// stops at what was already searched for an earlier one, so the device is not
// read again and again; the whole files after them still come back exactly.
TEST(MarlowenDamaged, TruncatedFilesDoNotRereadTheDisk)
{
    constexpr size_t kSize = 16 * 1024 * 1024;
    Bytes img = kx::test::patternBytes(kSize, 21);
    std::vector<Sample> whole;
    for (Sample& s : carve_samples::allSamples(5))
        if (s.type == "pdf" || s.type == "zip" || s.type == "jpg")
            whole.push_back(s);
    ASSERT_EQ(whole.size(), 3u);
    uint64_t pos = 16 * kSector;
    std::vector<uint64_t> cut;
    for (int i = 0; i < 48; ++i) {
        const Bytes& b = whole[i % whole.size()].bytes;
        std::memcpy(img.data() + pos, b.data(), b.size() / 2);
        cut.push_back(pos);
        pos = roundUp(pos + b.size() / 2) + 37 * kSector;
    }
    std::vector<uint64_t> at;
    for (const Sample& s : whole) {
        std::memcpy(img.data() + pos, s.bytes.data(), s.bytes.size());
        at.push_back(pos);
        pos = roundUp(pos + s.bytes.size()) + 5 * kSector;
    }
    ASSERT_LT(pos, kSize);
    kx::test::MemDevice disk(img);
    Partiton_Struct* part = kx::test::makePartition(disk.record(), 0, img.size(), FS_EXT3);
    const uint64_t read = scanCountingReads(part);
    for (size_t i = 0; i < whole.size(); ++i) {
        search_space_node* hit = findAt(at[i]);
        ASSERT_NE(hit, nullptr) << whole[i].type;
        EXPECT_EQ(readFind(part, hit, 4096), whole[i].bytes) << whole[i].type;
    }
    // A cut file never runs over the whole file after it.
    for (uint64_t c : cut) {
        if (search_space_node* n = findAt(c)) {
            EXPECT_LE(c + n->size, at[0]) << "a cut " << n->type << " at " << c << " swallowed later files";
        }
    }
    // The searches for ends read ahead what the sweep then finds already read.
    EXPECT_LE(read, kSize + kSize / 16) << "read " << read / (1024 * 1024) << " MiB of a 16 MiB disk";
    Search_FileHeadRceoverMian_exit();
    kx::test::freePartition(part);
}

// A disk larger than what the scan keeps in memory, with cut files either
// spread over it (each before a whole file of its type) or all in its first
// tenth (the whole files after them): every byte is read about once.
TEST(MarlowenDamaged, CutFilesSpreadOrInFrontAreReadOnce)
{
    constexpr size_t kSize = 128 * 1024 * 1024;
    std::vector<Sample> whole;
    for (Sample& s : carve_samples::allSamples(9))
        if (s.type == "pdf" || s.type == "zip" || s.type == "jpg" || s.type == "png")
            whole.push_back(s);
    ASSERT_EQ(whole.size(), 4u);
    struct Layout {
        const char* name;
        bool front;
    };
    for (const Layout& layout : {Layout{"spread", false}, Layout{"front", true}}) {
        Bytes img = kx::test::patternBytes(kSize, 23);
        constexpr int kCuts = 40, kWholes = 40;
        std::vector<uint64_t> at;
        auto put = [&](const Bytes& b, size_t n, uint64_t pos) {
            std::memcpy(img.data() + pos, b.data(), n);
        };
        const uint64_t firstWhole = layout.front ? kSize / 10 / kSector * kSector : 0;
        const uint64_t step = (kSize - firstWhole - kSize / 64) / kWholes / kSector * kSector;
        for (int i = 0; i < kWholes; ++i) {
            const uint64_t pos = firstWhole + i * step + 8 * kSector;
            put(whole[i % 4].bytes, whole[i % 4].bytes.size(), pos);
            at.push_back(pos);
        }
        for (int i = 0; i < kCuts; ++i) {
            const Bytes& b = whole[i % 4].bytes;
            // Spread: between the whole files; front: packed into the first tenth.
            const uint64_t pos = layout.front ? 8 * kSector + i * (kSize / 10 / kCuts) / kSector * kSector
                                              : at[i] - roundUp(b.size() / 2) - 4 * kSector;
            put(b, b.size() / 2, pos);
        }
        kx::test::MemDevice disk(img);
        Partiton_Struct* part = kx::test::makePartition(disk.record(), 0, img.size(), FS_EXT3);
        const uint64_t read = scanCountingReads(part);
        EXPECT_LE(read, kSize + kSize / 16) << layout.name << ": read " << read / (1024 * 1024) << " MiB of 128";
        for (size_t i = 0; i < at.size(); ++i) {
            search_space_node* hit = findAt(at[i]);
            ASSERT_NE(hit, nullptr) << layout.name << " " << i;
            EXPECT_EQ(hit->size, whole[i % 4].bytes.size()) << layout.name << " " << i;
        }
        Search_FileHeadRceoverMian_exit();
        kx::test::freePartition(part);
    }
}

// Ends a PDF whose objects start at offs: cross-reference table, trailer,
// startxref and %%EOF.
void appendXrefAndTrailer(std::string& s, const std::vector<size_t>& offs)
{
    const size_t xref = s.size();
    s += "xref\n0 " + std::to_string(offs.size() + 1) + "\n0000000000 65535 f \n";
    char line[32];
    for (size_t o : offs) {
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
        s += line;
    }
    s += "trailer\n<< /Size " + std::to_string(offs.size() + 1) + " /Root 1 0 R >>\nstartxref\n"
         + std::to_string(xref) + "\n%%EOF\n";
}

// PDFs as real tools write them: linearized (qpdf) and updated in place
// (exiftool appends an incremental update); and one whose update follows
// after blank lines. Each comes back whole; a cut PDF before them does not
// run into them.
TEST(MarlowenTools, LinearizedAndUpdatedPdfsComeBackWhole)
{
    if (!kx::test::haveTool("qpdf") || !kx::test::haveTool("exiftool"))
        GTEST_SKIP() << "qpdf or exiftool is not installed";
    kx::test::TempDir dir;
    std::string text;
    for (int i = 0; i < 400; ++i)
        text += std::to_string(i * 7919 % 10007) + " ";
    std::string s = "%PDF-1.4\n";
    std::vector<size_t> offs;
    auto obj = [&](const std::string& body) {
        offs.push_back(s.size());
        s += std::to_string(offs.size()) + " 0 obj\n" + body + "\nendobj\n";
    };
    obj("<< /Type /Catalog /Pages 2 0 R >>");
    obj("<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 >>");
    for (int page = 0; page < 2; ++page) {
        obj("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " + std::to_string(offs.size() + 2) + " 0 R >>");
        const std::string content = "BT /F1 10 Tf 20 700 Td (" + text + ") Tj ET";
        obj("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
    }
    appendXrefAndTrailer(s, offs);
    kx::test::writeFile(dir.file("plain.pdf"), Bytes(s.begin(), s.end()));
    ASSERT_EQ(kx::test::run({"qpdf", "--linearize", dir.file("plain.pdf"), dir.file("lin.pdf")}).status, 0);
    ASSERT_EQ(kx::test::run({"qpdf", "--linearize", "--object-streams=generate", dir.file("plain.pdf"), dir.file("upd.pdf")}).status, 0);
    ASSERT_EQ(kx::test::run({"exiftool", "-q", "-overwrite_original", "-Title=Recovered", dir.file("upd.pdf")}).status, 0);
    const Bytes lin = kx::test::readFile(dir.file("lin.pdf"));
    const Bytes upd = kx::test::readFile(dir.file("upd.pdf"));
    // The updated file with blank lines after each end marker, as some writers leave them.
    std::string spaced(upd.begin(), upd.end());
    for (size_t p = spaced.find("%%EOF\n"); p != std::string::npos && p + 7 < spaced.size(); p = spaced.find("%%EOF\n", p + 1))
        spaced.insert(p + 6, "\r\n\r\n");
    const std::vector<Bytes> pdfs = {lin, upd, Bytes(spaced.begin(), spaced.end())};
    for (const Bytes& b : pdfs) {
        const std::string t(b.begin(), b.end());
        ASSERT_NE(t.find("%%EOF"), t.rfind("%%EOF")) << "the tools wrote one section only";
    }
    Bytes img = kx::test::patternBytes(4 * 1024 * 1024, 13);
    uint64_t pos = 8 * kSector;
    const uint64_t cutAt = pos;
    std::memcpy(img.data() + pos, lin.data(), lin.size() / 2);
    pos = roundUp(pos + lin.size() / 2) + 2 * kSector;
    std::vector<uint64_t> at;
    for (const Bytes& b : pdfs) {
        std::memcpy(img.data() + pos, b.data(), b.size());
        at.push_back(pos);
        pos = roundUp(pos + b.size()) + 3 * kSector;
    }
    kx::test::MemDevice disk(img);
    Partiton_Struct* part = kx::test::makePartition(disk.record(), 0, img.size(), FS_EXT3);
    set_ExportsData(true);
    Search_FileHeadRceoverMian(part);
    for (size_t i = 0; i < pdfs.size(); ++i) {
        search_space_node* hit = findAt(at[i]);
        ASSERT_NE(hit, nullptr) << i;
        EXPECT_EQ(hit->size, pdfs[i].size()) << i;
        EXPECT_EQ(readFind(part, hit, 4096), pdfs[i]) << i;
    }
    if (search_space_node* n = findAt(cutAt)) {
        EXPECT_LE(cutAt + n->size, at[0]);
    }
    Search_FileHeadRceoverMian_exit();
    kx::test::freePartition(part);
}

// Embedded PostScript and Type 1 font programs end with "%%EOF" inside their
// streams; a deleted PDF holding several of them, less than 64 KiB apart,
// comes back whole, and so does the PDF after it.
TEST(MarlowenTools, PdfWithEndMarkersInsideStreamsComesBackWhole)
{
    std::string s = "%PDF-1.5\n%\xE2\xE3\xCF\xD3\n";
    std::vector<size_t> offs;
    auto obj = [&](const std::string& body) {
        offs.push_back(s.size());
        s += std::to_string(offs.size()) + " 0 obj\n" + body + "\nendobj\n";
    };
    auto stream = [&](const std::string& dict, const std::string& data) {
        obj("<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream");
    };
    std::string filler;
    for (int i = 0; filler.size() < 9000; ++i)
        filler += std::to_string(i * 7919 % 10007) + " " + std::to_string(i % 97) + " moveto\n";
    const std::string postscript = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 200 200\n" + filler
                                   + "showpage\n%%Trailer\n%%EOF\n";
    obj("<< /Type /Catalog /Pages 2 0 R >>");
    obj("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    obj("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R "
        "/Resources << /XObject << /P1 5 0 R /P2 6 0 R >> /Font << /F1 7 0 R >> >> >>");
    stream("", "q /P1 Do Q q /P2 Do Q BT /F1 12 Tf 20 100 Td (embedded) Tj ET\n%%EOF");
    stream("/Type /XObject /Subtype /PS", postscript);
    stream("/Type /XObject /Subtype /PS", postscript + "% second copy\n");
    obj("<< /Type /Font /Subtype /Type1 /BaseFont /Kx /FontDescriptor 8 0 R >>");
    obj("<< /Type /FontDescriptor /FontName /Kx /Flags 32 /FontFile 9 0 R >>");
    stream("/Length1 " + std::to_string(filler.size() + 40) + " /Length2 0 /Length3 0",
           "%!PS-AdobeFont-1.0: Kx 001.000\n" + filler + "cleartomark\n%%EOF\n");
    appendXrefAndTrailer(s, offs);
    const Bytes pdf(s.begin(), s.end());
    if (kx::test::haveTool("qpdf")) {
        kx::test::TempDir dir;
        kx::test::writeFile(dir.file("in.pdf"), pdf);
        const auto check = kx::test::run({"qpdf", "--check", dir.file("in.pdf")});
        ASSERT_EQ(check.status, 0) << check.out << check.err;
    }
    size_t markers = 0;
    for (size_t p = s.find("%%EOF"); p != std::string::npos; p = s.find("%%EOF", p + 1))
        ++markers;
    ASSERT_GE(markers, 5u);
    ASSERT_LT(pdf.size(), 64u * 1024);
    const Bytes after = carve_samples::allSamples(3)[0].bytes;
    Bytes img = kx::test::patternBytes(1024 * 1024, 17);
    const uint64_t at = 8 * kSector;
    std::memcpy(img.data() + at, pdf.data(), pdf.size());
    const uint64_t next = roundUp(at + pdf.size()) + 4 * kSector;
    std::memcpy(img.data() + next, after.data(), after.size());
    kx::test::MemDevice disk(img);
    Partiton_Struct* part = kx::test::makePartition(disk.record(), 0, img.size(), FS_EXT3);
    set_ExportsData(true);
    Search_FileHeadRceoverMian(part);
    search_space_node* hit = findAt(at);
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(hit->size, pdf.size());
    EXPECT_EQ(readFind(part, hit, 4096), pdf);
    search_space_node* second = findAt(next);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(readFind(part, second, 4096), after);
    Search_FileHeadRceoverMian_exit();
    kx::test::freePartition(part);
}

// A gzip member whose OS byte is 19 (what zlib writes on macOS), written by
// Perl's gzip module, and one with the usual Unix byte.
TEST(MarlowenTools, GzipOfEveryOsValueComesBack)
{
    if (!kx::test::haveTool("perl"))
        GTEST_SKIP() << "perl is not installed";
    kx::test::TempDir dir;
    kx::test::writeFile(dir.file("in.bin"), kx::test::patternBytes(30000, 4));
    std::vector<Bytes> members;
    for (const char* os : {"19", "3"}) {
        const std::string out = dir.file(std::string("os") + os + ".gz");
        const auto r = kx::test::run({"perl", "-MIO::Compress::Gzip=gzip", "-e",
                                      "gzip($ARGV[0] => $ARGV[1], -OS_Code => $ARGV[2]) or die",
                                      dir.file("in.bin"), out, os});
        if (r.status != 0)
            GTEST_SKIP() << "perl has no IO::Compress::Gzip: " << r.err;
        members.push_back(kx::test::readFile(out));
        ASSERT_EQ(members.back().at(9), std::stoi(os));
    }
    Bytes img = kx::test::patternBytes(2 * 1024 * 1024, 17);
    std::vector<uint64_t> at;
    uint64_t pos = 8 * kSector;
    for (const Bytes& b : members) {
        std::memcpy(img.data() + pos, b.data(), b.size());
        at.push_back(pos);
        pos = roundUp(pos + b.size()) + 3 * kSector;
    }
    kx::test::MemDevice disk(img);
    Partiton_Struct* part = kx::test::makePartition(disk.record(), 0, img.size(), FS_EXT3);
    set_ExportsData(true);
    Search_FileHeadRceoverMian(part);
    for (size_t i = 0; i < members.size(); ++i) {
        search_space_node* hit = findAt(at[i]);
        ASSERT_NE(hit, nullptr) << i;
        EXPECT_STREQ(hit->type, "gz");
        EXPECT_EQ(readFind(part, hit, 4096), members[i]);
    }
    Search_FileHeadRceoverMian_exit();
    kx::test::freePartition(part);
}

}  // namespace
