// Photos in pieces on a FAT32 card: each split by zeros, by another photo's
// data or by an older copy of itself (at cluster and at sector grain), cut
// and continued by another photo, or with its pieces out of order. The raw
// scan, its saved scan reopened, and their copies never give such a photo as
// whole in silence: it is named with the reason and the status is 1; the
// intact photos come back exact and unnamed. The JPEG decoder of the system
// (djpeg) is the peer: it finds every named copy corrupt and every other
// one clean.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "carve_samples.h"
#include "kx/test_support.h"

namespace {

using carve_samples::Bytes;
using carve_samples::PhotoShape;
using kx::test::run;

constexpr uint64_t kKiB = 1024;
constexpr uint64_t kMiB = kKiB * kKiB;
constexpr uint64_t kCardSize = 300 * kMiB;
constexpr uint64_t kFirstAt = 16 * kMiB;
constexpr uint64_t kSpacing = 2 * kMiB;

std::string tool()
{
    return kx::test::builtTool("kestrix-scan");
}

enum class Gap { Zeros, OtherPhoto, OlderCopy, RestOfAnother, OutOfOrder };

struct Layout {
    const char* name;
    Gap gap;
    int shape;       // index into shapes()
    uint64_t at;      // bytes of the first piece (with fromEnd: bytes after it)
    uint64_t length;  // bytes of the gap
    bool fromEnd;
};

const std::vector<PhotoShape>& shapes()
{
    static const std::vector<PhotoShape> s = {
        PhotoShape{800, 600, false, 0, 90, 0x3F},  // baseline
        PhotoShape{800, 600, true, 0, 90, 0x3F},   // progressive
        PhotoShape{800, 600, false, 4, 90, 0x3F},  // baseline with restart markers
    };
    return s;
}

// Twenty-three ways a photo's clusters (4 KiB) or sectors (512) lie apart.
const Layout kLayouts[] = {
    {"zeros 4K at 64K", Gap::Zeros, 0, 64 * kKiB, 4 * kKiB, false},
    {"zeros 32K at 64K", Gap::Zeros, 0, 64 * kKiB, 32 * kKiB, false},
    {"zeros 4K at 16K, progressive", Gap::Zeros, 1, 16 * kKiB, 4 * kKiB, false},
    {"zeros 64K at 96K, progressive", Gap::Zeros, 1, 96 * kKiB, 64 * kKiB, false},
    {"zeros 4K at 64K, restarts", Gap::Zeros, 2, 64 * kKiB, 4 * kKiB, false},
    {"zeros 512 at 8K", Gap::Zeros, 0, 8 * kKiB, 512, false},
    {"zeros 4K before the last 8K", Gap::Zeros, 0, 8 * kKiB, 4 * kKiB, true},
    {"other photo 4K at 64K", Gap::OtherPhoto, 0, 64 * kKiB, 4 * kKiB, false},
    {"other photo 32K at 64K", Gap::OtherPhoto, 0, 64 * kKiB, 32 * kKiB, false},
    {"other photo 4K at 32K, progressive", Gap::OtherPhoto, 1, 32 * kKiB, 4 * kKiB, false},
    {"other photo 16K at 48K, restarts", Gap::OtherPhoto, 2, 48 * kKiB, 16 * kKiB, false},
    {"other photo 1K at 10K", Gap::OtherPhoto, 0, 10 * kKiB, kKiB, false},
    {"other photo 4K before the last 8K", Gap::OtherPhoto, 0, 8 * kKiB, 4 * kKiB, true},
    {"older copy 4K at 64K", Gap::OlderCopy, 0, 64 * kKiB, 4 * kKiB, false},
    {"older copy 32K at 64K", Gap::OlderCopy, 0, 64 * kKiB, 32 * kKiB, false},
    {"older copy 4K at 40K, progressive", Gap::OlderCopy, 1, 40 * kKiB, 4 * kKiB, false},
    {"older copy 8K at 64K, restarts", Gap::OlderCopy, 2, 64 * kKiB, 8 * kKiB, false},
    {"older copy 1K at 12K", Gap::OlderCopy, 0, 12 * kKiB, kKiB, false},
    {"older copy 4K before the last 8K, progressive", Gap::OlderCopy, 1, 8 * kKiB, 4 * kKiB, true},
    {"first 64K, then the rest of another", Gap::RestOfAnother, 0, 64 * kKiB, 0, false},
    {"first 32K, then the rest of another, progressive", Gap::RestOfAnother, 1, 32 * kKiB, 0, false},
    {"first 48K, then the rest of another, restarts", Gap::RestOfAnother, 2, 48 * kKiB, 0, false},
    {"second and third 16K swapped", Gap::OutOfOrder, 0, 32 * kKiB, 16 * kKiB, false},
};

Bytes slice(const Bytes& b, uint64_t from, uint64_t length)
{
    from = std::min<uint64_t>(from, b.size());
    length = std::min<uint64_t>(length, b.size() - from);
    return Bytes(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(from + length));
}

Bytes join(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The bytes on the card for a layout of photo a; b is another photo and
// older the same picture saved before at another quality.
Bytes laidOut(const Layout& l, const Bytes& a, const Bytes& b, const Bytes& older)
{
    const uint64_t cut = l.fromEnd ? a.size() - l.at : l.at;
    const Bytes head = slice(a, 0, cut), tail = slice(a, cut, a.size());
    // The other file's clusters from the same part of it (it may be smaller).
    const auto sameSpot = [&](const Bytes& other) {
        return std::min<uint64_t>(cut * other.size() / a.size() / 512 * 512, other.size() - l.length);
    };
    switch (l.gap) {
    case Gap::Zeros:
        return join({head, Bytes(l.length, 0), tail});
    case Gap::OtherPhoto:
        return join({head, slice(b, sameSpot(b), l.length), tail});
    case Gap::OlderCopy:
        return join({head, slice(older, sameSpot(older), l.length), tail});
    case Gap::RestOfAnother:
        return join({head, slice(b, sameSpot(b), b.size())});
    case Gap::OutOfOrder:
        return join({head, slice(a, cut + l.length, l.length), slice(a, cut, l.length),
                     slice(a, cut + 2 * l.length, a.size())});
    }
    return a;
}

struct Planted {
    std::string name;
    uint64_t offset;
    Bytes bytes;
    bool intact;
};

// "<size>\t<type>\t<offset>\t<written>" rows of a raw run (or
// "<size>\t<name>\t<written>" of resume), by offset.
std::map<uint64_t, std::string> writtenByOffset(const std::string& out, bool resumed)
{
    std::map<uint64_t, std::string> w;
    for (const auto& row : kx::test::tabRows(out)) {
        if (!resumed && row.size() == 4 && row[1] == "jpg")
            w[std::stoull(row[2])] = row[3];
        if (resumed && row.size() == 3 && row[1].size() > 4 && row[1].substr(row[1].size() - 4) == ".jpg")
            w[std::stoull(row[1])] = row[2];
    }
    return w;
}

bool namedOnStderr(const std::string& err, uint64_t offset)
{
    return err.find(std::to_string(offset) + ".jpg: its JPEG data is corrupt from byte ") != std::string::npos;
}

// djpeg decodes the copy without a warning.
bool peerFindsClean(const std::string& path)
{
    const auto r = run({"djpeg", "-outfile", "/dev/null", path});
    return r.status == 0 && r.err.empty();
}

class JpegPieces : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!kx::test::haveTool("mkfs.fat"))
            GTEST_SKIP() << "mkfs.fat is not installed";
        card = dir.file("card.img");
        ASSERT_TRUE(kx::test::makeSparseFile(card, kCardSize));
        ASSERT_EQ(run({"mkfs.fat", "-F", "32", "-s", "8", "-n", "CARD", "-i", "2468ace0", card}).status, 0);
        uint64_t at = kFirstAt;
        auto plant = [&](const std::string& name, const Bytes& bytes, bool intact) {
            planted.push_back({name, at, bytes, intact});
            // Random bytes around each: nothing of one layout reaches the next.
            ASSERT_TRUE(kx::test::patchFile(card, at - kMiB / 2, kx::test::patternBytes(kSpacing, 900 + planted.size())));
            ASSERT_TRUE(kx::test::patchFile(card, at, bytes));
            at += kSpacing;
        };
        for (size_t s = 0; s < shapes().size(); ++s)
            plant("intact shape " + std::to_string(s), carve_samples::photo(10 + s, shapes()[s]), true);
        uint32_t seed = 100;
        for (const Layout& l : kLayouts) {
            const PhotoShape& shape = shapes()[l.shape];
            const Bytes a = carve_samples::photo(seed, shape);
            PhotoShape earlier = shape;
            earlier.quality = 75;
            const Bytes older = carve_samples::photo(seed, earlier);
            // Another scene: its detail, and so its data's density, differs.
            PhotoShape scene = shape;
            scene.grain = 0x0F;
            const Bytes b = carve_samples::photo(seed + 1, scene);
            plant(l.name, laidOut(l, a, b, older), false);
            seed += 2;
        }
    }

    // Every planted layout either is named or not listed, and every intact
    // photo is listed, exact and unnamed; djpeg agrees with each copy.
    void expectTold(const kx::test::RunResult& r, bool resumed)
    {
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        const auto written = writtenByOffset(r.out, resumed);
        for (const Planted& p : planted) {
            const auto it = written.find(p.offset);
            if (p.intact) {
                ASSERT_NE(it, written.end()) << p.name << " is not listed\n" << r.out;
                EXPECT_EQ(kx::test::readFile(it->second), p.bytes) << p.name;
                EXPECT_FALSE(namedOnStderr(r.err, p.offset)) << p.name << "\n" << r.err;
                EXPECT_TRUE(peerFindsClean(it->second)) << p.name;
                continue;
            }
            if (it == written.end())
                continue;  // not listed: not written whole either
            EXPECT_TRUE(namedOnStderr(r.err, p.offset)) << p.name << " is written whole in silence\n" << r.err;
            EXPECT_FALSE(peerFindsClean(it->second)) << p.name << ": djpeg finds the copy clean";
        }
    }

    kx::test::TempDir dir;
    std::string card;
    std::vector<Planted> planted;
};

TEST_F(JpegPieces, RawScanNamesEveryPhotoInPiecesAndKeepsTheIntactOnes)
{
    KX_REQUIRE_TOOL("djpeg");
    const auto r = run({tool(), "--disks", card, "raw", "0", "--out", dir.file("out")});
    expectTold(r, false);
    // Without copies, the same finds are named.
    const auto listed = run({tool(), "--disks", card, "raw", "0"});
    EXPECT_EQ(listed.status, 1);
    for (const Planted& p : planted) {
        if (namedOnStderr(r.err, p.offset)) {
            EXPECT_TRUE(listed.err.find(std::to_string(p.offset) + ".jpg: its JPEG data") != std::string::npos)
                << p.name << "\n" << listed.err;
        }
    }
}

TEST_F(JpegPieces, SavedScanReopenedNamesThemToo)
{
    KX_REQUIRE_TOOL("djpeg");
    const std::string saved = dir.file("card.res");
    ASSERT_EQ(run({tool(), "--disks", card, "save", "0", saved, "--raw"}).status, 0);
    const auto r = run({tool(), "--disks", card, "resume", saved, "--out", dir.file("again")});
    expectTold(r, true);
}

}  // namespace
