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

// ---- Files made by the encoders, where they are installed

struct Made {
    kx::test::TempDir dir;
    // Runs a shell command in the folder; the bytes of `out` there.
    Bytes make(const std::string& command, const std::string& out)
    {
        const auto r = kx::test::run({"sh", "-c", "cd '" + dir.path() + "' && " + command});
        EXPECT_EQ(r.status, 0) << command << ": " << r.err;
        return kx::test::readFile(dir.file(out));
    }
    void wave(const std::string& name, uint32_t seed, size_t bytes)
    {
        kx::test::writeFile(dir.file(name), carve_samples::waveOfSize(seed, bytes));
    }
};

// An APEv2 tag with one text item and a footer, and a header when asked.
Bytes apeTag(const std::string& key, const std::string& value, bool withHeader = true)
{
    Bytes items;
    auto le32 = [](Bytes& b, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    le32(items, static_cast<uint32_t>(value.size()));
    le32(items, 0);
    items.insert(items.end(), key.begin(), key.end());
    items.push_back(0);
    items.insert(items.end(), value.begin(), value.end());
    auto block = [&](bool header) {
        Bytes b{'A', 'P', 'E', 'T', 'A', 'G', 'E', 'X'};
        le32(b, 2000);
        le32(b, static_cast<uint32_t>(items.size() + 32));
        le32(b, 1);
        le32(b, (withHeader ? 0x80000000u : 0) | (header ? 0x20000000u : 0));
        b.resize(b.size() + 8, 0);
        return b;
    };
    Bytes tag = withHeader ? block(true) : Bytes();
    tag.insert(tag.end(), items.begin(), items.end());
    const Bytes footer = block(false);
    tag.insert(tag.end(), footer.begin(), footer.end());
    return tag;
}

TEST(MarlowenStatedLength, MpegAudioTagsAfterTheLastFrameAreTheFiles)
{
    KX_REQUIRE_TOOL("lame");
    Made m;
    m.wave("a.wav", 3, 176400);
    const Bytes tagged = m.make("lame --quiet -V 4 --add-id3v2 --tt Title --ta Artist a.wav t.mp3", "t.mp3");
    ASSERT_GT(tagged.size(), 128u);
    ASSERT_TRUE(std::equal(tagged.end() - 128, tagged.end() - 125, "TAG"));
    // An APE tag in front of the ID3v1 tag, as taggers put it.
    Bytes apeAndId3(tagged.begin(), tagged.end() - 128);
    const Bytes ape = apeTag("Title", "A title");
    apeAndId3.insert(apeAndId3.end(), ape.begin(), ape.end());
    apeAndId3.insert(apeAndId3.end(), tagged.end() - 128, tagged.end());
    const Bytes plain = m.make("lame --quiet -b 128 a.wav c.mp3", "c.mp3");
    Bytes apeOnly = plain;
    apeOnly.insert(apeOnly.end(), ape.begin(), ape.end());
    Bytes footerOnly = plain;
    const Bytes bare = apeTag("Artist", "Someone", false);
    footerOnly.insert(footerOnly.end(), bare.begin(), bare.end());
    expectExactAndUntold({{"VBR with ID3v2 and ID3v1", {"mp3", tagged}},
                          {"VBR with an APE tag and ID3v1", {"mp3", apeAndId3}},
                          {"CBR with an APE tag", {"mp3", apeOnly}},
                          {"CBR with an APE tag of no header", {"mp3", footerOnly}}},
                         7);
}

// An MP3 whose VBR header states its length, its second half gone: written
// as long as it states, and told.
TEST(MarlowenStatedLength, MpegAudioShortOfItsStatedLengthIsTold)
{
    KX_REQUIRE_TOOL("lame");
    Made m;
    m.wave("a.wav", 4, 352800);
    const Bytes whole = m.make("lame --quiet -V 2 --add-id3v2 --tt Half a.wav h.mp3", "h.mp3");
    const size_t half = whole.size() / 2 / kSector * kSector;
    Bytes img = kx::test::patternBytes(roundUp(whole.size()) + 256 * 1024, 8);
    const uint64_t at = 16 * kSector;
    std::memcpy(img.data() + at, whole.data(), half);  // the rest: other bytes
    const auto finds = scanImage(img);
    const auto it = finds.find(at);
    ASSERT_NE(it, finds.end());
    EXPECT_EQ(it->second.type, "mp3");
    EXPECT_TRUE(std::equal(whole.begin(), whole.begin() + half, it->second.bytes.begin()));
    // As long as its header says: the ID3v2 tag and the stated audio bytes (the ID3v1 tag is not stated).
    EXPECT_EQ(it->second.bytes.size(), whole.size() - 128);
    EXPECT_NE(it->second.damage.find("cut short"), std::string::npos) << it->second.damage;
}

// ---- Matroska of unknown segment size (piped or live recordings)

TEST(MarlowenStatedLength, MatroskaOfUnknownSizeEndsWhereItsElementsStop)
{
    std::vector<std::pair<std::string, Sample>> files = {{"live WebM", {"webm", carve_samples::liveWebm(5)}}};
    if (kx::test::haveTool("ffmpeg")) {
        Made m;
        files.push_back({"piped WebM",
                         {"webm", m.make("ffmpeg -v error -nostdin -f lavfi -i testsrc=size=64x48:rate=10 -t 2 -c:v libvpx "
                                         "-b:v 50k -bitexact -f webm pipe:1 > p.webm",
                                         "p.webm")}});
        files.push_back({"piped Matroska",
                         {"mkv", m.make("ffmpeg -v error -nostdin -f lavfi -i testsrc=size=64x48:rate=10 -t 2 -c:v mpeg4 "
                                        "-bitexact -f matroska pipe:1 > p.mkv",
                                        "p.mkv")}});
    }
    expectExactAndUntold(files, 11);
}

// ---- Files of several parts

TEST(MarlowenStatedLength, ChainedOggAndGzipMembersAreOneFile)
{
    std::vector<std::pair<std::string, Sample>> files;
    Made m;
    if (kx::test::haveTool("oggenc")) {
        m.wave("a.wav", 5, 88200);
        m.wave("b.wav", 6, 132300);
        files.push_back({"chained Ogg", {"ogg", m.make("oggenc -Q -s 11 -o a.ogg a.wav && oggenc -Q -s 12 -o b.ogg b.wav "
                                                       "&& cat a.ogg b.ogg > ab.ogg",
                                                       "ab.ogg")}});
    }
    kx::test::writeFile(m.dir.file("x.txt"), kx::test::patternBytes(20000, 1));
    kx::test::writeFile(m.dir.file("y.txt"), kx::test::patternBytes(30000, 2));
    files.push_back({"gzip of two members",
                     {"gz", m.make("gzip -n -c x.txt > xy.gz && gzip -n -c y.txt >> xy.gz && gzip -t xy.gz", "xy.gz")}});
    expectExactAndUntold(files, 13);
}

// ---- Formats of more than one layout

TEST(MarlowenStatedLength, RiffMidiAndPipedFlacAreFound)
{
    std::vector<std::pair<std::string, Sample>> files = {{"RIFF MIDI", {"rmi", carve_samples::riffMidi(3)}},
                                                         {"RIFF MIDI, another", {"rmi", carve_samples::riffMidi(4)}}};
    if (kx::test::haveTool("flac")) {
        Made m;
        kx::test::writeFile(m.dir.file("a.raw"), kx::test::patternBytes(300000, 9));
        // Samples from a pipe: the encoder cannot know their count, and leaves it 0.
        const Bytes piped = m.make("cat a.raw | flac -s --force-raw-format --endian=little --sign=signed --channels=2 "
                                   "--bps=16 --sample-rate=44100 -o - - > p.flac",
                                   "p.flac");
        ASSERT_GT(piped.size(), 26u);
        EXPECT_EQ(piped[21] & 0x0F, 0);
        EXPECT_EQ(piped[22] | piped[23] | piped[24] | piped[25], 0) << "the encoder wrote a sample count";
        files.push_back({"piped FLAC", {"flac", piped}});
        // Tones, which the encoder predicts (fixed and LPC subframes, Rice residuals).
        kx::test::writeFile(m.dir.file("t.raw"), carve_samples::stereoTones(70001));
        files.push_back({"piped FLAC of tones",
                         {"flac", m.make("cat t.raw | flac -s -8 --force-raw-format --endian=little --sign=signed "
                                         "--channels=2 --bps=16 --sample-rate=44100 -o - - > t.flac",
                                         "t.flac")}});
        m.wave("b.wav", 7, 200000);
        files.push_back({"FLAC of known length", {"flac", m.make("flac -s -o b.flac b.wav", "b.flac")}});
    }
    expectExactAndUntold(files, 17);
}

}  // namespace
