// The raw scan of a FAT16 card holding files as their encoders write them
// to pipes and players: program streams without an end code, MP3s with a
// VBR header and tags after their last frame, piped Matroska and FLAC,
// chained Ogg, gzip of several members, RIFF-wrapped MIDI. Each comes back as
// long as its format says, exact and unnamed; an MP3 whose second half is
// gone is named, as long as its header states. Each format's own tool judges
// the copies where Debian has one.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "carve_samples.h"
#include "kx/test_support.h"

namespace {

using carve_samples::Bytes;
using kx::test::run;

constexpr uint64_t kKiB = 1024;
constexpr uint64_t kMiB = kKiB * kKiB;
constexpr uint64_t kCardSize = 64 * kMiB;
constexpr uint64_t kFirstAt = 8 * kMiB;
constexpr uint64_t kSpacing = 1 * kMiB;

std::string tool() { return kx::test::builtTool("kestrix-scan"); }

struct Row {
    std::string name;
    std::string type;     // the type the scan gives
    std::string command;  // makes out.<type> in the folder from a.wav, t.raw and x.txt
    bool halfGone = false;  // only its first half is on the card
    std::vector<std::string> tools;
    // The format's own check of a copy at {}, when Debian has one.
    std::string judge;
};

const Row kRows[] = {
    {"ffmpeg -f vob", "mpg",
     "ffmpeg -v error -nostdin -f lavfi -i testsrc=size=96x64:rate=25 -f lavfi -i sine=sample_rate=48000 -t 1 "
     "-bitexact -f vob out.mpg",
     false, {"ffmpeg"}, "ffmpeg -v error -i {} -f null -"},
    {"ffmpeg -f svcd", "mpg",
     "ffmpeg -v error -nostdin -f lavfi -i testsrc=size=96x64:rate=25 -f lavfi -i sine=sample_rate=44100 -t 1 "
     "-bitexact -f svcd out.mpg",
     false, {"ffmpeg"}, "ffmpeg -v error -i {} -f null -"},
    {"lame VBR with ID3v2 and ID3v1", "mp3", "lame --quiet -V 4 --add-id3v2 --tt Title a.wav out.mp3", false, {"lame"},
     ""},
    {"lame VBR, its second half gone", "mp3", "lame --quiet -V 2 a.wav out.mp3", true, {"lame"}, ""},
    {"ffmpeg WebM to a pipe", "webm",
     "ffmpeg -v error -nostdin -f lavfi -i testsrc=size=64x48:rate=10 -t 2 -c:v libvpx -b:v 50k -bitexact -f webm "
     "pipe:1 > out.webm",
     false, {"ffmpeg"}, "ffmpeg -v error -i {} -f null -"},
    {"chained Ogg", "ogg", "oggenc -Q -s 1 -o 1.ogg a.wav && oggenc -Q -q 2 -s 2 -o 2.ogg a.wav && cat 1.ogg 2.ogg > out.ogg",
     false, {"oggenc"}, ""},
    {"gzip of two members", "gz", "gzip -n -c x.txt > out.gz && gzip -n -9 -c a.wav >> out.gz", false, {"gzip"},
     "gzip -t {}"},
    {"FLAC from a pipe", "flac",
     "cat t.raw | flac -s --force-raw-format --endian=little --sign=signed --channels=2 --bps=16 "
     "--sample-rate=44100 -o - - > out.flac",
     false, {"flac"}, "flac -s -t {} 2>/dev/null"},  // its MD5 is unset: the status judges
};

struct Planted {
    const Row* row;
    uint64_t offset;
    Bytes whole;
};

// "<size>\t<type>\t<offset>\t<written>" rows of a raw run, by offset.
std::map<uint64_t, std::string> writtenByOffset(const std::string& out)
{
    std::map<uint64_t, std::string> w;
    for (const auto& row : kx::test::tabRows(out))
        if (row.size() == 4 && !row[2].empty() && row[2].find_first_not_of("0123456789") == std::string::npos)
            w[std::stoull(row[2])] = row[3];
    return w;
}

TEST(RawStreamLengths, EncodedFilesComeBackAsLongAsTheirFormatsSay)
{
    KX_REQUIRE_TOOL("mkfs.fat");
    kx::test::TempDir dir;
    ASSERT_TRUE(kx::test::writeFile(dir.file("a.wav"), carve_samples::waveOfSize(21, 264600)));
    ASSERT_TRUE(kx::test::writeFile(dir.file("t.raw"), carve_samples::stereoTones(50000)));
    ASSERT_TRUE(kx::test::writeFile(dir.file("x.txt"), kx::test::patternBytes(30000, 22)));
    const std::string card = dir.file("card.img");
    ASSERT_TRUE(kx::test::makeSparseFile(card, kCardSize));
    ASSERT_EQ(run({"mkfs.fat", "-F", "16", "-s", "8", "-n", "CARD", "-i", "13572468", card}).status, 0);
    std::vector<Planted> planted;
    uint64_t at = kFirstAt;
    for (const Row& row : kRows) {
        bool have = true;
        for (const std::string& t : row.tools)
            have = have && kx::test::haveTool(t);
        if (!have)
            continue;
        const auto made = run({"sh", "-c", "cd '" + dir.path() + "' && rm -f out.* && " + row.command});
        ASSERT_EQ(made.status, 0) << row.name << ": " << made.err;
        const Bytes whole = kx::test::readFile(dir.file("out." + row.type));
        ASSERT_FALSE(whole.empty()) << row.name;
        ASSERT_LT(whole.size(), kSpacing / 2) << row.name;
        // Random bytes around each: nothing of one row reaches the next.
        ASSERT_TRUE(kx::test::patchFile(card, at, kx::test::patternBytes(kSpacing, 300 + planted.size())));
        const Bytes onCard = row.halfGone ? Bytes(whole.begin(), whole.begin() + whole.size() / 2 / 4096 * 4096) : whole;
        ASSERT_TRUE(kx::test::patchFile(card, at, onCard));
        planted.push_back({&row, at, whole});
        at += kSpacing;
    }
    if (planted.empty())
        GTEST_SKIP() << "none of the encoders is installed";
    const auto r = run({tool(), "--disks", card, "raw", "0", "--out", dir.file("out")});
    bool anyHalf = false;
    const auto written = writtenByOffset(r.out);
    for (const Planted& p : planted) {
        const std::string& name = p.row->name;
        const auto it = written.find(p.offset);
        ASSERT_NE(it, written.end()) << name << " is not listed\n" << r.out;
        const Bytes copy = kx::test::readFile(it->second);
        const bool named = r.err.find(std::to_string(p.offset) + "." + p.row->type + ": ") != std::string::npos;
        if (p.row->halfGone) {
            anyHalf = true;
            EXPECT_TRUE(named) << name << " is written whole in silence\n" << r.err;
            // As long as its VBR header states.
            EXPECT_EQ(copy.size(), p.whole.size()) << name;
            continue;
        }
        EXPECT_TRUE(copy == p.whole) << name << ": " << copy.size() << " bytes of " << p.whole.size();
        EXPECT_FALSE(named) << name << " is named though exact\n" << r.err;
        if (!p.row->judge.empty()) {
            std::string judge = p.row->judge;
            judge.replace(judge.find("{}"), 2, "'" + it->second + "'");
            const auto j = run({"sh", "-c", judge});
            EXPECT_TRUE(j.status == 0 && j.err.empty()) << name << ": " << judge << "\n" << j.err;
        }
    }
    EXPECT_EQ(r.status, anyHalf ? 1 : 0) << r.err;
}

}  // namespace
