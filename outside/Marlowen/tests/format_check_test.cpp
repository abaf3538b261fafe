// Every carved type in pieces: each sample alone (the control), split by
// zeros, by a piece of another file of its type or by random bytes, cut
// short, and overwritten in place. A find is never written whole in silence
// where its own format shows the damage: it comes back exact, or is told
// (Get_File_Damage), or is not listed; the control comes back exact and
// untold. Where Debian has the format's own tool, it checks our verdicts.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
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
constexpr uint64_t kKiB = 1024;
constexpr uint64_t kImageSize = 768 * 1024;
constexpr uint64_t kPlantAt = 64 * kSector;
constexpr uint64_t kGap = 2 * kSector;

enum class Layout { Intact, Zeros, Other, Random, Cut, Overwritten };
const char* layoutName(Layout l)
{
    switch (l) {
    case Layout::Intact: return "intact";
    case Layout::Zeros: return "split by zeros";
    case Layout::Other: return "split by another of its type";
    case Layout::Random: return "split by random bytes";
    case Layout::Cut: return "cut short";
    case Layout::Overwritten: return "overwritten in place";
    }
    return "?";
}
constexpr Layout kLayouts[] = {Layout::Intact, Layout::Zeros,  Layout::Other,
                               Layout::Random, Layout::Cut, Layout::Overwritten};

uint64_t splitPoint(const Bytes& a)
{
    return std::max<uint64_t>(kSector, a.size() / 2 / kSector * kSector);
}

// The bytes laid at kPlantAt for a layout of sample a (b: another of its type).
Bytes laidOut(Layout l, const Bytes& a, const Bytes& b, uint32_t seed)
{
    const uint64_t k = std::min<uint64_t>(splitPoint(a), a.size());
    const Bytes head(a.begin(), a.begin() + static_cast<long>(k));
    const Bytes tail(a.begin() + static_cast<long>(k), a.end());
    Bytes gap;
    switch (l) {
    case Layout::Intact:
        return a;
    case Layout::Zeros:
        gap.assign(kGap, 0);
        break;
    case Layout::Other: {
        // A piece from the other file's middle, as its clusters would lie.
        const uint64_t from = b.size() / 4;
        gap.assign(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(std::min<uint64_t>(b.size(), from + kGap)));
        const Bytes fill = kx::test::patternBytes(kGap - gap.size(), seed + 1);
        gap.insert(gap.end(), fill.begin(), fill.end());
        break;
    }
    case Layout::Random:
    case Layout::Cut:
        gap = kx::test::patternBytes(kGap, seed + 2);
        break;
    case Layout::Overwritten: {
        Bytes out = a;
        const Bytes noise = kx::test::patternBytes(kGap, seed + 3);
        for (uint64_t i = 0; i < kGap && k + i + 1 < out.size(); ++i)
            out[k + i] = noise[i];
        return out;
    }
    }
    Bytes out = head;
    out.insert(out.end(), gap.begin(), gap.end());
    if (l != Layout::Cut)
        out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

struct Outcome {
    bool found = false;
    std::string type;
    Bytes bytes;
    std::string damage;  // empty when untold
};

Bytes readFind(Partiton_Struct* part, void* rec)
{
    const uint64_t size = Get_File_Size(rec);
    Bytes out;
    std::vector<uint8_t> buf(4096);
    for (uint64_t off = 0; off < size; off += buf.size()) {
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(buf.size(), size - off));
        Get_file_data(part, rec, buf.data(), static_cast<int>(n));
        out.insert(out.end(), buf.begin(), buf.begin() + n);
    }
    Set_fileRW_Head();
    return out;
}

// Every find of an image at its offset: type, bytes and what it is told.
std::map<uint64_t, Outcome> scanAll(const Bytes& img)
{
    kx::test::MemDevice disk(img);
    Partiton_Struct* part = kx::test::makePartition(disk.record(), 0, img.size(), FS_EXT3);
    set_ExportsData(true);
    Search_FileHeadRceoverMian(part);
    std::map<uint64_t, Outcome> finds;
    for (search_space_node* n = list_search_space; n; n = n->next) {
        Outcome& o = finds[n->offset];
        o.found = true;
        o.type = n->type;
        o.bytes = readFind(part, n);
        const char* d = Get_File_Damage(n);
        o.damage = d ? d : "";
    }
    Search_FileHeadRceoverMian_exit();
    kx::test::freePartition(part);
    return finds;
}

Outcome scanLaidOut(const Bytes& laid, uint32_t seed)
{
    // Room for the file and as much again after it.
    Bytes img = kx::test::patternBytes(std::max<uint64_t>(kImageSize, kPlantAt + 2 * laid.size()) / kSector * kSector, seed);
    std::memcpy(img.data() + kPlantAt, laid.data(), laid.size());
    const auto finds = scanAll(img);
    const auto it = finds.find(kPlantAt);
    return it == finds.end() ? Outcome{} : it->second;
}

// Where a type's own format carries nothing over the damaged bytes (raw
// samples, pixels, media payloads, frames without a length of the whole),
// nothing can tell the damage: those cases are not asked to be told.
struct Blind {
    const char* type;
    std::vector<Layout> layouts;  // empty: every damaged layout
};
const Blind kBlind[] = {
    {"bmp", {}}, {"wav", {}}, {"aif", {}}, {"au", {}}, {"avi", {}}, {"amr", {}}, {"mp3", {}}, {"ts", {}},
    {"flv", {}}, {"doc", {}}, {"xls", {}},
    {"mp4", {Layout::Overwritten}}, {"mov", {Layout::Overwritten}}, {"m4a", {Layout::Overwritten}},
    {"3gp", {Layout::Overwritten}}, {"pdf", {Layout::Overwritten}},
    // Program streams need no end code: one ends where its pack chain ends,
    // and a packet whose payload took in other bytes shows nothing.
    {"mpg", {}},
};

bool blind(const std::string& type, Layout l)
{
    for (const Blind& b : kBlind)
        if (type == b.type)
            return b.layouts.empty() || std::find(b.layouts.begin(), b.layouts.end(), l) != b.layouts.end();
    return false;
}

// The format's own tool, where Debian has one: true when it finds the bytes
// whole, false when it finds them damaged, nothing when there is no tool.
std::optional<bool> peerSaysWhole(const std::string& type, const Bytes& bytes, const kx::test::TempDir& dir)
{
    const std::string path = dir.file("peer." + type);
    kx::test::writeFile(path, bytes);
    auto clean = [](const kx::test::RunResult& r) { return r.status == 0; };
    if (type == "jpg" && kx::test::haveTool("djpeg")) {
        const auto r = kx::test::run({"djpeg", "-outfile", "/dev/null", path});
        return r.status == 0 && r.err.empty();
    }
    if (type == "gz" && kx::test::haveTool("gzip"))
        return clean(kx::test::run({"gzip", "-t", path}));
    if ((type == "zip" || type == "docx" || type == "xlsx") && kx::test::haveTool("unzip"))
        return clean(kx::test::run({"unzip", "-tqq", path}));
    if (type == "pdf" && kx::test::haveTool("qpdf"))
        return clean(kx::test::run({"qpdf", "--check", path}));
    if (type == "7z" && kx::test::haveTool("7z"))
        return clean(kx::test::run({"7z", "t", path}));
    if (type == "sqlite" && kx::test::haveTool("sqlite3")) {
        const auto r = kx::test::run({"sqlite3", path, "pragma integrity_check"});
        return r.status == 0 && r.out == "ok\n";
    }
    if (type == "png" && kx::test::haveTool("python3")) {
        // Every chunk's CRC, as zlib sums it.
        const char* script = "import sys,struct,zlib\nb=open(sys.argv[1],'rb').read();p=8\n"
                             "while p<len(b):\n n,=struct.unpack('>I',b[p:p+4]);t=b[p+4:p+8]\n"
                             " if zlib.crc32(b[p+4:p+8+n])!=struct.unpack('>I',b[p+8+n:p+12+n])[0]: sys.exit(1)\n"
                             " p+=12+n\n if t==b'IEND': break\n";
        return clean(kx::test::run({"python3", "-c", script, path}));
    }
    return std::nullopt;
}

TEST(MarlowenFormatCheck, EveryTypeInPiecesIsExactToldOrLeftOut)
{
    kx::test::TempDir dir;
    const std::vector<Sample> as = carve_samples::allSamples(41);
    const std::vector<Sample> bs = carve_samples::allSamples(77);
    int told = 0;
    for (size_t i = 0; i < as.size(); ++i) {
        const Sample& a = as[i];
        for (Layout l : kLayouts) {
            const std::string what = a.type + ", " + layoutName(l);
            const Outcome o = scanLaidOut(laidOut(l, a.bytes, bs[i].bytes, 5 + static_cast<uint32_t>(i)), 9);
            if (l == Layout::Intact) {
                ASSERT_TRUE(o.found) << what;
                EXPECT_EQ(o.type, a.type) << what;
                EXPECT_TRUE(o.bytes == a.bytes) << what << ": not exact";
                EXPECT_EQ(o.damage, "") << what << ": an intact file is told";
                EXPECT_NE(peerSaysWhole(a.type, o.bytes, dir), std::optional<bool>(false)) << what;
                continue;
            }
            if (!o.found || o.bytes == a.bytes || blind(a.type, l))
                continue;
            EXPECT_NE(o.damage, "") << what << ": written whole in silence";
            if (!o.damage.empty()) {
                ++told;
                EXPECT_NE(peerSaysWhole(a.type, o.bytes, dir), std::optional<bool>(true))
                    << what << ": told (" << o.damage << ") but its format's own tool finds it whole";
            }
        }
    }
    // The table is not empty of damage the formats show.
    EXPECT_GE(told, 50);
}

Bytes sampleOf(const std::string& type, uint32_t seed, size_t nth = 0)
{
    for (const Sample& s : carve_samples::allSamples(seed))
        if (s.type == type && nth-- == 0)
            return s.bytes;
    return {};
}

// A stream cut short by another of its type: the other begins at a sector
// inside the first one's last frame or pack, whose length runs over it. The
// other comes back exact and untold; the first ends where the other begins
// and is told as cut short.
TEST(MarlowenFormatCheck, StreamCutShortByAnotherLeavesTheOtherWhole)
{
    struct Case {
        const char* name;
        Bytes first, second;
        uint64_t cut;  // bytes of the first file on the disk
    };
    const Bytes mp3b = sampleOf("mp3", 62);
    const Case cases[] = {
        {"mp3 by mp3", sampleOf("mp3", 61), mp3b, 5 * kSector},
        {"mp3 by mp3 without a tag", sampleOf("mp3", 63), Bytes(mp3b.begin() + 30, mp3b.end()), 7 * kSector},
        {"mpeg-2 program stream by another", sampleOf("mpg", 64, 0), sampleOf("mpg", 65, 0), 5 * kSector},
        {"mpeg-1 program stream by another", sampleOf("mpg", 66, 1), sampleOf("mpg", 67, 1), 6 * kSector},
        {"transport stream by another", sampleOf("ts", 68), sampleOf("ts", 69), 4 * kSector},
        {"transport stream by another, later", sampleOf("ts", 70), sampleOf("ts", 71), 6 * kSector},
    };
    for (const Case& c : cases) {
        ASSERT_GT(c.first.size(), c.cut) << c.name;
        Bytes img = kx::test::patternBytes(kImageSize, 33);
        std::memcpy(img.data() + kPlantAt, c.first.data(), c.cut);
        std::memcpy(img.data() + kPlantAt + c.cut, c.second.data(), c.second.size());
        const auto finds = scanAll(img);
        const auto second = finds.find(kPlantAt + c.cut);
        ASSERT_NE(second, finds.end()) << c.name << ": the file after the cut is not found";
        EXPECT_TRUE(second->second.bytes == c.second) << c.name << ": the file after the cut is not exact";
        EXPECT_EQ(second->second.damage, "") << c.name;
        const auto first = finds.find(kPlantAt);
        ASSERT_NE(first, finds.end()) << c.name;
        EXPECT_EQ(first->second.bytes.size(), c.cut) << c.name << ": the cut file runs into the other";
        EXPECT_NE(first->second.damage.find("cut short"), std::string::npos) << c.name << ": " << first->second.damage;
    }
}

// Writes the zlib CRC-32 of everything before the last four bytes into them,
// as the saved-scan file carries it.
void resum(Bytes& file)
{
    const uint32_t crc = carve_samples::crc32(file.data(), file.size() - 4);
    for (int k = 0; k < 4; ++k)
        file[file.size() - 4 + k] = static_cast<uint8_t>(crc >> (8 * k));
}

// What a find's format told survives the saved scan; damaged records of it
// are refused (with their checksum made right, so the reader's own checks
// are what refuse them).
TEST(MarlowenFormatCheck, SavedScanKeepsWhatTheFormatsTold)
{
    const Bytes photo = sampleOf("jpg", 81);
    const Bytes split = laidOut(Layout::Zeros, photo, {}, 3);
    Bytes img = kx::test::patternBytes(kImageSize, 44);
    std::memcpy(img.data() + kPlantAt, split.data(), split.size());
    const uint64_t wholeAt = kPlantAt + 64 * kSector;
    std::memcpy(img.data() + wholeAt, photo.data(), photo.size());
    kx::test::MemDevice disk(img);
    Partiton_Struct* part = kx::test::makePartition(disk.record(), 0, img.size(), FS_EXT3);
    set_ExportsData(true);
    Search_FileHeadRceoverMian(part);
    std::map<uint64_t, std::string> told;
    for (search_space_node* n = list_search_space; n; n = n->next)
        told[n->offset] = Get_File_Damage(n) ? Get_File_Damage(n) : "";
    ASSERT_NE(told[kPlantAt], "");
    ASSERT_EQ(told[wholeAt], "");
    kx::test::TempDir dir;
    const std::string path = dir.file("checked.res");
    ASSERT_EQ(save_scan_result_fileheader(part, path.c_str()), 0);
    Search_FileHeadRceoverMian_exit();
    save_info info{};
    ASSERT_EQ(read_scan_result_fileheader(0, path.c_str(), &info), 0);
    std::map<uint64_t, std::string> reloaded;
    for (search_space_node* n = list_search_space; n; n = n->next)
        reloaded[n->offset] = Get_File_Damage(n) ? Get_File_Damage(n) : "";
    EXPECT_EQ(reloaded, told);
    Search_FileHeadRceoverMian_exit();

    // The record of the told find: index, bytes, reason length, reason.
    const Bytes good = kx::test::readFile(path);
    const std::string& reason = told[kPlantAt];
    const auto hit = std::search(good.begin(), good.end(), reason.begin(), reason.end());
    ASSERT_NE(hit, good.end());
    const size_t text = static_cast<size_t>(hit - good.begin()), record = text - 14;
    struct Change {
        const char* name;
        size_t at;
        uint8_t value;
    };
    const Change changes[] = {
        {"find index past the finds", record + 2, 0x7F},
        {"bytes past the find's size", record + 11, 0x7F},
        {"no reason", record + 12, 0},
        {"reason longer than the body", record + 13, 0x40},
        {"reason not text", text, 0x07},
        {"count larger than the records", record - 8, 9},
    };
    for (const Change& c : changes) {
        Bytes bad = good;
        bad[c.at] = c.value;
        resum(bad);
        const std::string badPath = dir.file("bad.res");
        ASSERT_TRUE(kx::test::writeFile(badPath, bad));
        EXPECT_EQ(read_scan_result_fileheader(0, badPath.c_str(), &info), -2) << c.name;
        EXPECT_EQ(list_search_space, nullptr) << c.name;
    }
    // Bytes left after the records are no records.
    Bytes longer = good;
    longer.insert(longer.end() - 4, uint8_t{0});
    resum(longer);
    ASSERT_TRUE(kx::test::writeFile(dir.file("longer.res"), longer));
    EXPECT_EQ(read_scan_result_fileheader(0, dir.file("longer.res").c_str(), &info), -2);
    kx::test::freePartition(part);
}

// Files the formats' own tools write (several layouts each: progressive and
// restart-marked JPEG, LZW, Deflate and PackBits TIFF, PDF with
// cross-reference tables, streams and linearized, ZIP deflated and stored,
// gzip, 7z stored and compressed with plain or packed headers, SQLite):
// whole, they are never told; split by zeros, they are told or left out,
// and their own tool agrees with what is told.
TEST(MarlowenFormatCheck, ToolMadeFilesAreWholeAndTheirPiecesTold)
{
    kx::test::TempDir dir;
    struct Made {
        std::string type;
        std::vector<std::string> argv;  // writes `out`
        std::string out;
    };
    const std::string picture = dir.file("picture.ppm");
    const std::string text = dir.file("text.txt");
    const std::string noise = dir.file("noise.bin");
    const std::string samplePdf = dir.file("sample.pdf");
    {
        std::string t;
        for (int i = 0; i < 4000; ++i)
            t += "line " + std::to_string(i * 7919 % 10007) + " of some text to pack\n";
        ASSERT_TRUE(kx::test::writeFile(text, t));
        ASSERT_TRUE(kx::test::writeFile(noise, kx::test::patternBytes(40000, 5)));
        ASSERT_TRUE(kx::test::writeFile(samplePdf, carve_samples::pdfOfSize(3, 60000)));
    }
    // Each tool writes "%o" (no shell quoting is needed: the folder is ours).
    std::vector<Made> made;
    auto add = [&](const std::string& type, const std::string& name, std::string command) {
        const std::string out = dir.file(name);
        command.replace(command.find("%o"), 2, out);
        made.push_back({type, {"sh", "-c", command}, out});
    };
    if (kx::test::haveTool("convert")) {
        ASSERT_EQ(kx::test::run({"convert", "-size", "400x300", "plasma:fractal", "-seed", "4", picture}).status, 0);
        add("jpg", "p.jpg", "convert " + picture + " -interlace JPEG %o");
        add("jpg", "r.jpg", "convert " + picture + " -define jpeg:restart-interval=4 %o");
        add("png", "p.png", "convert " + picture + " %o");
        for (const char* method : {"LZW", "Zip", "RLE"})
            add("tif", std::string("p-") + method + ".tif", "convert " + picture + " -compress " + method + " %o");
    }
    if (kx::test::haveTool("qpdf")) {
        add("pdf", "streams.pdf", "qpdf --compress-streams=n --object-streams=generate " + samplePdf + " %o");
        add("pdf", "linear.pdf", "qpdf --compress-streams=n --linearize " + samplePdf + " %o");
    }
    if (kx::test::haveTool("zip")) {
        add("zip", "deflated.zip", "zip -q -j %o " + text + " " + noise);
        add("zip", "stored.zip", "zip -q -0 -j %o " + text + " " + noise);
    }
    if (kx::test::haveTool("gzip"))
        add("gz", "t.gz", "gzip -c " + text + " > %o");
    if (kx::test::haveTool("7z")) {
        add("7z", "copy.7z", "7z a -m0=Copy -mhc=off %o " + text + " " + noise + " > /dev/null");
        add("7z", "lzma.7z", "7z a %o " + text + " " + noise + " > /dev/null");
    }
    if (kx::test::haveTool("sqlite3")) {
        std::string sql = "create table t(a integer primary key, b text); create index tb on t(b); begin;";
        for (int i = 0; i < 400; ++i)
            sql += "insert into t(b) values('" + std::to_string(i * 104729 % 99991) + std::string(40, 'x') + "');";
        sql += "commit;";
        add("sqlite", "d.sqlite", "sqlite3 %o \"" + sql + "\"");
    }
    if (made.empty())
        GTEST_SKIP() << "none of convert, qpdf, zip, gzip, 7z, sqlite3 is installed";
    int checked = 0;
    for (const Made& m : made) {
        const auto r = kx::test::run(m.argv);
        ASSERT_EQ(r.status, 0) << m.out << ": " << r.err;
        const Bytes whole = kx::test::readFile(m.out);
        ASSERT_GT(whole.size(), 4 * kSector) << m.out;
        const Outcome o = scanLaidOut(whole, 12);
        ASSERT_TRUE(o.found) << m.out << " is not found";
        EXPECT_TRUE(o.bytes == whole) << m.out << ": not exact";
        EXPECT_EQ(o.damage, "") << m.out << ": a whole file is told";
        for (Layout l : {Layout::Zeros, Layout::Overwritten}) {
            const Outcome split = scanLaidOut(laidOut(l, whole, {}, 13), 12);
            if (!split.found || split.bytes == whole || blind(m.type, l))
                continue;
            ++checked;
            EXPECT_NE(split.damage, "") << m.out << ", " << layoutName(l) << ": written whole in silence";
            EXPECT_NE(peerSaysWhole(m.type, split.bytes, dir), std::optional<bool>(true)) << m.out << ": " << split.damage;
        }
    }
    EXPECT_GT(checked, 0);
}

// Writers that miscount a line end leave cross-reference offsets a byte or
// two off: such a PDF is whole. Offsets off by a sector are not a writer's.
TEST(MarlowenFormatCheck, PdfOffsetsAFewBytesOffAreNoDamage)
{
    const Bytes pdf = carve_samples::pdfOfSize(9, 5000);
    std::string text(pdf.begin(), pdf.end());
    const std::string head = "xref\n0 5\n";
    const size_t table = text.find(head);
    ASSERT_NE(table, std::string::npos);
    struct Case {
        const char* name;
        int64_t shift;
        bool told;
    };
    const Case cases[] = {{"one byte before", -1, false}, {"two bytes after", 2, false}, {"a sector after", 512, true}};
    for (const Case& c : cases) {
        std::string shifted = text;
        // The in-use entries after the free one: ten digits each, 20 bytes a line.
        for (size_t e = 1; e <= 4; ++e) {
            const size_t at = table + head.size() + 20 * e;
            const long long offset = std::stoll(shifted.substr(at, 10)) + c.shift;
            char digits[11];
            std::snprintf(digits, sizeof digits, "%010lld", offset);
            shifted.replace(at, 10, digits);
        }
        const Outcome o = scanLaidOut(Bytes(shifted.begin(), shifted.end()), 3);
        ASSERT_TRUE(o.found) << c.name;
        EXPECT_EQ(!o.damage.empty(), c.told) << c.name << ": " << o.damage;
    }
}

// The library's own judgement of a written database: true when its
// integrity check finds it whole.
bool sqliteSaysWhole(const Bytes& bytes, const kx::test::TempDir& dir)
{
    const std::string path = dir.file("judged.sqlite");
    std::remove(path.c_str());
    kx::test::writeFile(path, bytes);
    sqlite3* db = nullptr;
    std::string answer;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_exec(
            db, "pragma integrity_check",
            [](void* out, int, char** values, char**) {
                *static_cast<std::string*>(out) += values[0] ? values[0] : "";
                return 0;
            },
            &answer, nullptr);
    }
    sqlite3_close(db);
    return answer == "ok";
}

std::string rowsSql(int rows, const std::string& pragmas)
{
    std::string sql = pragmas + "CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, note TEXT); CREATE INDEX tn ON t(name);"
                                "CREATE TABLE u(k TEXT PRIMARY KEY, v BLOB) WITHOUT ROWID; BEGIN;";
    for (int i = 0; i < rows; ++i)
        sql += "INSERT INTO t(name, note) VALUES('n" + std::to_string(i * 7919 % 10007) + "', '" + std::string(30 + i % 50, 'a' + i % 26)
               + "'); INSERT INTO u VALUES('k" + std::to_string(i) + "', zeroblob(" + std::to_string(i % 3 ? 20 : 3000) + "));";
    return sql + "COMMIT;";
}

// A database whose pages all moved on (its first KiB, then other bytes) is
// told, and the library's own check agrees; databases the library wrote
// (auto-vacuum, free pages, UTF-16, large overflowing rows) stay whole.
TEST(MarlowenFormatCheck, SqliteWhosePagesMovedIsTold)
{
    kx::test::TempDir dir;
    const Bytes plain = carve_samples::sqliteOf(rowsSql(300, "PRAGMA page_size=4096;"));
    const Bytes other = carve_samples::sqliteOf(rowsSql(200, "PRAGMA page_size=4096;") + "INSERT INTO t(name) VALUES('other');");
    struct Whole {
        const char* name;
        Bytes bytes;
    };
    const Whole wholes[] = {
        {"plain", plain},
        {"auto-vacuum", carve_samples::sqliteOf(rowsSql(300, "PRAGMA page_size=1024; PRAGMA auto_vacuum=FULL;"))},
        {"free pages", carve_samples::sqliteOf(rowsSql(300, "PRAGMA page_size=2048;") + "DELETE FROM t WHERE id % 3 = 0; DELETE FROM u;")},
        {"utf-16", carve_samples::sqliteOf(rowsSql(100, "PRAGMA encoding='UTF-16be'; PRAGMA page_size=512;"))},
    };
    for (const Whole& w : wholes) {
        ASSERT_GT(w.bytes.size(), 8 * kSector) << w.name;
        ASSERT_TRUE(sqliteSaysWhole(w.bytes, dir)) << w.name;
        const Outcome o = scanLaidOut(w.bytes, 21);
        ASSERT_TRUE(o.found) << w.name;
        EXPECT_TRUE(o.bytes == w.bytes) << w.name;
        EXPECT_EQ(o.damage, "") << w.name;
    }
    struct Moved {
        const char* name;
        Bytes gap;
    };
    const Moved moved[] = {
        {"zeros", Bytes(2 * kKiB, 0)},
        {"another database's pages", Bytes(other.begin() + 8 * kKiB, other.begin() + 10 * kKiB)},
        {"random bytes", kx::test::patternBytes(2 * kKiB, 4)},
    };
    for (const Moved& m : moved) {
        Bytes laid(plain.begin(), plain.begin() + kKiB);
        laid.insert(laid.end(), m.gap.begin(), m.gap.end());
        laid.insert(laid.end(), plain.begin() + kKiB, plain.end());
        const Outcome o = scanLaidOut(laid, 22);
        if (!o.found)
            continue;
        EXPECT_NE(o.damage, "") << m.name << ": written whole in silence";
        EXPECT_FALSE(sqliteSaysWhole(o.bytes, dir)) << m.name;
    }
}

// A PDF whose cross-reference table a gap cuts: the table cannot be read
// where its trailer says it is, which is damage, not a file left unjudged.
TEST(MarlowenFormatCheck, PdfWhoseTableCannotBeReadIsTold)
{
    std::string s = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    for (int i = 1; i <= 120; ++i) {
        offsets.push_back(s.size());
        s += std::to_string(i) + " 0 obj\n" + (i == 1 ? "<< /Type /Catalog /Pages 2 0 R >>" : i == 2 ? "<< /Type /Pages /Kids [] /Count 0 >>" : "(" + std::to_string(i * 31) + ")") + "\nendobj\n";
    }
    const size_t xref = s.size();
    s += "xref\n0 121\n0000000000 65535 f \n";
    char line[32];
    for (size_t o : offsets) {
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
        s += line;
    }
    s += "trailer\n<< /Size 121 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    const Bytes pdf(s.begin(), s.end());
    kx::test::TempDir dir;
    const Outcome whole = scanLaidOut(pdf, 5);
    ASSERT_TRUE(whole.found);
    EXPECT_EQ(whole.damage, "");
    EXPECT_NE(peerSaysWhole("pdf", whole.bytes, dir), std::optional<bool>(false));
    // The table's first sector boundary past its start: the gap goes there.
    const uint64_t cut = (xref / kSector + 2) * kSector;
    ASSERT_LT(cut + kSector, s.find("trailer"));
    for (const Bytes& gap : {Bytes(2 * kSector, 0), kx::test::patternBytes(2 * kSector, 6)}) {
        Bytes laid(pdf.begin(), pdf.begin() + long(cut));
        laid.insert(laid.end(), gap.begin(), gap.end());
        laid.insert(laid.end(), pdf.begin() + long(cut), pdf.end());
        const Outcome o = scanLaidOut(laid, 5);
        ASSERT_TRUE(o.found);
        EXPECT_NE(o.damage, "") << "written whole in silence";
        EXPECT_NE(peerSaysWhole("pdf", o.bytes, dir), std::optional<bool>(true)) << o.damage;
    }
}

// A gzip file whose deflate stream a gap breaks is kept: its first bytes are
// the file's. It is told, and ends where its stream breaks.
TEST(MarlowenFormatCheck, GzipBrokenByAGapIsKeptAndTold)
{
    kx::test::TempDir dir;
    for (uint32_t seed : {3u, 4u, 5u}) {
        const Bytes gz = sampleOf("gz", seed);
        for (Layout l : {Layout::Zeros, Layout::Random, Layout::Cut}) {
            const std::string what = std::string("seed ") + std::to_string(seed) + ", " + layoutName(l);
            const Outcome o = scanLaidOut(laidOut(l, gz, {}, seed), 31);
            ASSERT_TRUE(o.found) << what << ": dropped";
            EXPECT_NE(o.damage, "") << what;
            const uint64_t k = splitPoint(gz);
            ASSERT_GE(o.bytes.size(), k) << what;
            EXPECT_TRUE(std::equal(gz.begin(), gz.begin() + long(k), o.bytes.begin())) << what;
            EXPECT_NE(peerSaysWhole("gz", o.bytes, dir), std::optional<bool>(true)) << what;
        }
    }
}

}  // namespace
