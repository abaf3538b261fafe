// Every find as long as its own format says: streams that end where their
// units stop (program streams without an end code, piped Matroska, piped
// FLAC), lengths a header states (an MP3's VBR header), files of several
// parts (chained Ogg, gzip members, MP3 tags after the last frame), and the
// walks that size them costing what the stream costs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "Marlowen/Marlowen.h"
#include "carve_samples.h"
#include "kx/mem_device.h"
#include "kx/test_support.h"

namespace {

using carve_samples::Bytes;
using carve_samples::Sample;

constexpr uint64_t kSector = 512;

uint64_t roundUp(uint64_t v) { return (v + kSector - 1) / kSector * kSector; }

struct Find {
    std::string type;
    Bytes bytes;
    std::string damage;  // empty when untold
};

// Scans the image; every find by its offset.
std::map<uint64_t, Find> scanImage(const Bytes& img)
{
    kx::test::MemDevice disk(img);
    Partiton_Struct* part = kx::test::makePartition(disk.record(), 0, img.size(), FS_EXT3);
    set_ExportsData(true);
    Search_FileHeadRceoverMian(part);
    std::map<uint64_t, Find> finds;
    for (search_space_node* n = list_search_space; n; n = n->next) {
        Find& f = finds[n->offset];
        f.type = n->type;
        std::vector<uint8_t> buf(4096);
        for (uint64_t off = 0; off < n->size; off += buf.size()) {
            const uint32_t len = static_cast<uint32_t>(std::min<uint64_t>(buf.size(), n->size - off));
            Get_file_data(part, n, buf.data(), static_cast<int>(len));
            f.bytes.insert(f.bytes.end(), buf.begin(), buf.begin() + len);
        }
        Set_fileRW_Head();
        const char* d = Get_File_Damage(n);
        f.damage = d ? d : "";
    }
    Search_FileHeadRceoverMian_exit();
    kx::test::freePartition(part);
    return finds;
}

// Files planted at sector starts in random bytes, a gap of random sectors
// after each; their offsets.
std::vector<uint64_t> plant(Bytes& img, const std::vector<Bytes>& files, uint64_t from = 16 * kSector)
{
    std::vector<uint64_t> at;
    uint64_t pos = from;
    for (const Bytes& f : files) {
        EXPECT_LE(pos + f.size(), img.size());
        if (pos + f.size() > img.size())
            break;
        std::memcpy(img.data() + pos, f.data(), f.size());
        at.push_back(pos);
        pos = roundUp(pos + f.size()) + 4 * kSector;
    }
    return at;
}

Bytes sampleOf(const std::string& type, uint32_t seed, size_t nth = 0)
{
    for (const Sample& s : carve_samples::allSamples(seed))
        if (s.type == type && nth-- == 0)
            return s.bytes;
    return {};
}

// Each named file comes back at its offset exact, of its type and untold.
void expectExactAndUntold(const std::vector<std::pair<std::string, Sample>>& files, uint32_t seed)
{
    std::vector<Bytes> bytes;
    for (const auto& f : files)
        bytes.push_back(f.second.bytes);
    uint64_t total = 0;
    for (const Bytes& b : bytes)
        total += roundUp(b.size()) + 4 * kSector;
    Bytes img = kx::test::patternBytes(roundUp(total + 64 * kSector + 256 * 1024), seed);
    const std::vector<uint64_t> at = plant(img, bytes);
    const auto finds = scanImage(img);
    for (size_t i = 0; i < at.size(); ++i) {
        const std::string& what = files[i].first;
        const auto it = finds.find(at[i]);
        ASSERT_NE(it, finds.end()) << what << ": not found";
        EXPECT_EQ(it->second.type, files[i].second.type) << what;
        EXPECT_EQ(it->second.bytes.size(), bytes[i].size()) << what;
        EXPECT_TRUE(it->second.bytes == bytes[i]) << what << ": not exact";
        EXPECT_EQ(it->second.damage, "") << what << ": an exact file is told";
    }
}

// ---- MPEG program streams

// Program streams as writers leave them: no end code after the last pack.
TEST(MarlowenStatedLength, ProgramStreamsWithoutEndCodeAreExactAndUntold)
{
    std::vector<std::pair<std::string, Sample>> files;
    for (size_t mpeg1 = 0; mpeg1 < 2; ++mpeg1) {
        Bytes ps = sampleOf("mpg", 90 + static_cast<uint32_t>(mpeg1), mpeg1);
        ASSERT_GT(ps.size(), 4u);
        ps.resize(ps.size() - 4);  // the end code
        files.push_back({mpeg1 ? "MPEG-1 packs without end code" : "MPEG-2 packs without end code", {"mpg", ps}});
    }
    // The real muxer, where it is installed: none of its formats writes the end code.
    if (kx::test::haveTool("ffmpeg")) {
        kx::test::TempDir dir;
        for (const char* format : {"mpeg", "vob", "dvd", "svcd"}) {
            const std::string out = dir.file(std::string("made.") + format);
            const auto r = kx::test::run({"ffmpeg", "-v", "error", "-nostdin", "-f", "lavfi", "-i",
                                          "testsrc=size=96x64:rate=25", "-f", "lavfi", "-i",
                                          "sine=frequency=440:sample_rate=44100", "-t", "1", "-bitexact", "-f",
                                          format, out});
            ASSERT_EQ(r.status, 0) << format << ": " << r.err;
            files.push_back({std::string("ffmpeg -f ") + format, {"mpg", kx::test::readFile(out)}});
        }
    }
    expectExactAndUntold(files, 3);
}

// A run of 262,144 packs with no packet in them: every pack-aligned sector
// is a candidate, and none is taken. The run is walked once, not once from
// each of its sectors.
TEST(MarlowenStatedLength, RunOfEmptyPacksIsWalkedOnce)
{
    constexpr size_t kPacks = 262144;
    // MPEG-2 pack header: '01' and the SCR with its markers, mux rate, no stuffing.
    const uint8_t pack[14] = {0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x04, 0x00, 0x04, 0x01, 0x01, 0x89, 0xC3, 0xF8};
    Bytes run;
    run.reserve(kPacks * sizeof pack);
    for (size_t i = 0; i < kPacks; ++i)
        run.insert(run.end(), pack, pack + sizeof pack);
    const Bytes after = sampleOf("mpg", 12);
    Bytes img = kx::test::patternBytes(roundUp(run.size()) + 64 * 1024, 5);
    const std::vector<uint64_t> at = plant(img, {run, after});
    ASSERT_EQ(at.size(), 2u);
    const auto finds = scanImage(img);
    const uint64_t steps = Get_Stream_Steps();
    EXPECT_EQ(finds.count(at[0]), 0u) << "packs without packets taken for a stream";
    const auto it = finds.find(at[1]);
    ASSERT_NE(it, finds.end());
    EXPECT_TRUE(it->second.bytes == after);
    // One step a pack, and one a sector probed for a file inside one.
    EXPECT_LE(steps, 2 * kPacks + run.size() / kSector) << "the run of packs was walked again";
}

}  // namespace
