#include "kx/ntfs_data_cases.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <sstream>
#include <string>

#include "kx/images.h"
#include "kx/test_support.h"

namespace kx::test {
namespace {

constexpr int kCluster = 4096;
constexpr uint64_t kVolumeBytes = 16u << 20;
constexpr size_t kBootBytes = 512;
constexpr size_t kSectorStride = 512;
constexpr uint32_t kTypeAttrList = 0x20, kTypeFileName = 0x30, kTypeData = 0x80, kTypeEnd = 0xFFFFFFFF;
constexpr size_t kRecSequence = 16, kRecFlags = 22, kRecBase = 32, kRecAttrs = 20;
constexpr int kFillFiles = 4000;  // more than a 16 MiB volume holds: the last adds fail
constexpr size_t kFragBytes = 2000000;
constexpr size_t kPiece = 4096;

uint64_t le(const uint8_t* p, size_t width)
{
    uint64_t v = 0;
    for (size_t i = 0; i < width; ++i)
        v |= uint64_t{p[i]} << (8 * i);
    return v;
}

struct Run {
    uint64_t vcn = 0, length = 0;
    int64_t lcn = -1;
};

// Mapping pairs of a non-resident attribute at `a` inside a fixed-up record.
std::vector<Run> runsOf(const std::vector<uint8_t>& r, size_t a)
{
    std::vector<Run> runs;
    const size_t end = a + le(&r[a + 4], 4);
    size_t p = a + le(&r[a + 32], 2);
    uint64_t vcn = le(&r[a + 16], 8);
    int64_t lcn = 0;
    while (p < end && r[p] != 0) {
        const size_t lb = r[p] & 0x0F, ob = r[p] >> 4;
        if (p + 1 + lb + ob > end)
            break;
        Run run;
        run.vcn = vcn;
        run.length = le(&r[p + 1], lb);
        if (ob) {
            int64_t off = static_cast<int64_t>(le(&r[p + 1 + lb], ob));
            if (ob < 8 && (off >> (8 * ob - 1)) & 1)
                off -= int64_t{1} << (8 * ob);
            lcn += off;
            run.lcn = lcn;
        }
        runs.push_back(run);
        vcn += run.length;
        p += 1 + lb + ob;
    }
    return runs;
}

// Offset of the first attribute of a type in a fixed-up record, or 0.
size_t findAttr(const std::vector<uint8_t>& r, uint32_t type)
{
    size_t off = le(&r[kRecAttrs], 2);
    while (off + 8 <= r.size()) {
        const uint32_t t = static_cast<uint32_t>(le(&r[off], 4));
        const uint32_t len = static_cast<uint32_t>(le(&r[off + 4], 4));
        if (t == kTypeEnd || len == 0)
            return 0;
        if (t == type)
            return off;
        off += len;
    }
    return 0;
}

// The MFT of an image: where each record lies, through record 0's own runs.
struct Mft {
    uint64_t cluster = 0, recordSize = 0;
    std::vector<Run> runs;
    bool ok() const { return !runs.empty(); }
    uint64_t offsetOf(uint64_t n) const
    {
        const uint64_t byte = n * recordSize;
        for (const Run& r : runs)
            if (r.lcn >= 0 && byte >= r.vcn * cluster && byte < (r.vcn + r.length) * cluster)
                return static_cast<uint64_t>(r.lcn) * cluster + byte - r.vcn * cluster;
        return 0;
    }
    uint64_t records() const
    {
        return runs.empty() ? 0 : (runs.back().vcn + runs.back().length) * cluster / recordSize;
    }
};

std::vector<uint8_t> fixedUp(const std::vector<uint8_t>& img, uint64_t at, uint64_t size)
{
    std::vector<uint8_t> r(img.begin() + static_cast<long>(at), img.begin() + static_cast<long>(at + size));
    const size_t usa = le(&r[4], 2);
    for (size_t i = 1; i * kSectorStride <= size && usa + 2 * i + 1 < size; ++i) {
        r[i * kSectorStride - 2] = r[usa + 2 * i];
        r[i * kSectorStride - 1] = r[usa + 2 * i + 1];
    }
    return r;
}

Mft mapMft(const std::vector<uint8_t>& img)
{
    Mft m;
    if (img.size() < kBootBytes)
        return m;
    m.cluster = le(&img[11], 2) * img[13];
    const int8_t perRecord = static_cast<int8_t>(img[64]);
    m.recordSize = perRecord < 0 ? uint64_t{1} << -perRecord : perRecord * m.cluster;
    const uint64_t at = le(&img[0x30], 8) * m.cluster;
    if (!m.cluster || at + m.recordSize > img.size())
        return m;
    const auto r0 = fixedUp(img, at, m.recordSize);
    const size_t data = findAttr(r0, kTypeData);
    if (data)
        m.runs = runsOf(r0, data);
    return m;
}

std::string text(size_t bytes, int seed)
{
    std::string s;
    for (int i = 0; s.size() < bytes; ++i)
        s += "line " + std::to_string(seed * 100000 + i) + " of a text that compresses well, as most text does\n";
    s.resize(bytes);
    return s;
}

void append(std::vector<uint8_t>& v, const std::string& s) { v.insert(v.end(), s.begin(), s.end()); }
void append(std::vector<uint8_t>& v, const std::vector<uint8_t>& s) { v.insert(v.end(), s.begin(), s.end()); }

}  // namespace

NtfsDataImage makeNtfsCompressedImage(const std::string& path, const std::string& scratch)
{
    NtfsDataImage c;
    c.path = path;
    if (!mkntfs(path, kVolumeBytes, kCluster, "KxComp")) {
        c.error = "mkntfs failed";
        return c;
    }
    std::vector<uint8_t> units;
    append(units, text(kCompressionUnitBytes, 1));
    append(units, patternBytes(kCompressionUnitBytes, 21));
    units.resize(units.size() + kCompressionUnitBytes, 0);
    append(units, text(kCompressionUnitBytes, 2));
    append(units, text(10000, 3));
    std::vector<uint8_t> tail;
    append(tail, text(2 * kCompressionUnitBytes, 4));
    append(tail, patternBytes(20000, 22));
    std::vector<uint8_t> kept = units;
    kept[5] = '#';
    const std::string hu = scratch + "/units.bin", ht = scratch + "/tail.bin", hs = scratch + "/small.bin",
                      hk = scratch + "/kept.bin";
    writeFile(hu, units);
    writeFile(ht, tail);
    writeFile(hk, kept);
    writeFile(hs, text(300, 5));
    // Written a unit at a time: a unit of zeros is never written and stays a hole.
    const std::string unit = std::to_string(kCompressionUnitBytes);
    const std::vector<std::vector<std::string>> steps = {
        {"cmkdir", "/cz", "addpieces", "/cz/units.txt", hu, unit, "addpieces", "/cz/plain-tail.bin", ht, unit, "add",
         "/cz/small.txt", hs, "addpieces", "/cz/kept.txt", hk, unit},
        {"rm", "/cz/units.txt", "rm", "/cz/plain-tail.bin", "rm", "/cz/small.txt"},
    };
    for (const auto& ops : steps) {
        const auto r = ntfsFixture(path, ops);
        if (r.status != 0) {
            c.error = "fixture helper failed: " + r.err;
            return c;
        }
    }
    c.deleted = {{"units.txt", units}, {"plain-tail.bin", tail}, {"small.txt", readFile(hs)}};
    c.live = {{"cz/kept.txt", kept}};
    return c;
}

std::vector<uint8_t> validPrefix(const std::vector<uint8_t>& stored, uint64_t valid)
{
    std::vector<uint8_t> out(stored.size(), 0);
    std::copy(stored.begin(), stored.begin() + static_cast<long>(std::min<uint64_t>(valid, stored.size())), out.begin());
    return out;
}

NtfsDataImage makeNtfsValidLengthImage(const std::string& path, const std::string& scratch)
{
    NtfsDataImage c;
    c.path = path;
    if (!mkntfs(path, kVolumeBytes, kCluster, "KxValid")) {
        c.error = "mkntfs failed";
        return c;
    }
    struct File {
        const char* path;
        const char* name;
        std::vector<uint8_t> stored;
        uint64_t valid;
    };
    const std::string packed = text(150000, 33);
    const File files[] = {{"/vdl/ten.bin", "ten.bin", patternBytes(100000, 31), 10000},
                          {"/vdl/none.bin", "none.bin", patternBytes(42595, 32), 0},
                          {"/vdlc/packed.txt", "packed.txt", {packed.begin(), packed.end()}, 70000}};
    std::vector<std::string> add = {"mkdir", "/vdl", "cmkdir", "/vdlc"}, rm;
    for (const File& f : files) {
        const std::string host = scratch + "/valid-" + f.name;
        writeFile(host, f.stored);
        add.insert(add.end(), {"add", f.path, host, "valid", f.path, std::to_string(f.valid)});
        rm.insert(rm.end(), {"rm", f.path});
        c.deleted[f.name] = validPrefix(f.stored, f.valid);
    }
    for (const auto& ops : {add, rm}) {
        const auto r = ntfsFixture(path, ops);
        if (r.status != 0) {
            c.error = "fixture helper failed: " + r.err;
            return c;
        }
    }
    return c;
}

const std::vector<ClaimedSize>& claimedSizes()
{
    static const std::vector<ClaimedSize> sizes = {
        {"below.bin", kClaimedAllocation - 1},   {"at.bin", kClaimedAllocation},
        {"past.bin", kClaimedAllocation + 1},    {"twice.bin", 2 * kClaimedAllocation},
        {"4gib.bin", uint64_t{1} << 32},         {"1tib.bin", uint64_t{1} << 40},
        {"max63.bin", uint64_t{INT64_MAX}},      {"max64.bin", UINT64_MAX},
    };
    return sizes;
}

NtfsDataImage makeNtfsClaimedSizeImage(const std::string& path, const std::string& scratch, bool live)
{
    constexpr size_t kWritten = 12000;
    NtfsDataImage c;
    c.path = path;
    if (!mkntfs(path, 8u << 20, kCluster, "KxSize")) {
        c.error = "mkntfs failed";
        return c;
    }
    std::vector<std::string> add = {"mkdir", "/sz"}, rm;
    uint32_t seed = 90;
    for (const ClaimedSize& z : claimedSizes()) {
        const std::string host = scratch + "/claimed-" + z.name;
        const std::vector<uint8_t> bytes = patternBytes(kWritten, seed++);
        writeFile(host, bytes);
        const std::string at = std::string("/sz/") + z.name;
        add.insert(add.end(), {"add", at, host, "datasize", at, std::to_string(z.size)});
        rm.insert(rm.end(), {"rm", at});
        std::vector<uint8_t> want = bytes;
        want.resize(static_cast<size_t>(std::min(z.size, kClaimedAllocation)), 0);
        (live ? c.live[std::string("sz/") + z.name] : c.deleted[z.name]) = std::move(want);
    }
    for (const auto& ops : {add, live ? std::vector<std::string>{} : rm}) {
        if (ops.empty())
            continue;
        const auto r = ntfsFixture(path, ops);
        if (r.status != 0) {
            c.error = "fixture helper failed: " + r.err;
            return c;
        }
    }
    return c;
}

uint64_t compressedUnitOffset(const std::string& image, uint64_t record, uint64_t unit)
{
    const auto img = readFile(image);
    const Mft m = mapMft(img);
    const uint64_t at = m.ok() ? m.offsetOf(record) : 0;
    if (!at || at + m.recordSize > img.size())
        return 0;
    const auto r = fixedUp(img, at, m.recordSize);
    const size_t data = findAttr(r, kTypeData);
    if (!data || !r[data + 8])
        return 0;
    const uint64_t vcn = unit * kCompressionUnitBytes / m.cluster;
    for (const Run& run : runsOf(r, data))
        if (run.lcn >= 0 && vcn >= run.vcn && vcn < run.vcn + run.length)
            return (static_cast<uint64_t>(run.lcn) + vcn - run.vcn) * m.cluster;
    return 0;
}

bool setDataFlags(const std::string& image, uint64_t record, uint16_t flags)
{
    const auto img = readFile(image);
    const Mft m = mapMft(img);
    const uint64_t at = m.ok() ? m.offsetOf(record) : 0;
    if (!at || at + m.recordSize > img.size())
        return false;
    const auto r = fixedUp(img, at, m.recordSize);
    const size_t data = findAttr(r, kTypeData);
    constexpr size_t kAttrFlags = 12;
    // A field on a sector's last word would sit under the update sequence.
    if (!data || (data + kAttrFlags) % kSectorStride >= kSectorStride - 2)
        return false;
    return patchFile(image, at + data + kAttrFlags, {static_cast<uint8_t>(flags), static_cast<uint8_t>(flags >> 8)});
}

bool setRecordState(const std::string& image, uint64_t number, bool inUse, uint16_t sequence)
{
    auto img = readFile(image);
    const Mft m = mapMft(img);
    const uint64_t at = m.ok() ? m.offsetOf(number) : 0;
    if (!at || at + m.recordSize > img.size())
        return false;
    // Both fields lie in the first sector, away from its update-sequence word.
    img[at + kRecSequence] = static_cast<uint8_t>(sequence);
    img[at + kRecSequence + 1] = static_cast<uint8_t>(sequence >> 8);
    img[at + kRecFlags] = static_cast<uint8_t>(inUse ? (img[at + kRecFlags] | 1) : (img[at + kRecFlags] & ~1));
    return patchFile(image, at + kRecSequence, {img[at + kRecSequence], img[at + kRecSequence + 1]}) &&
           patchFile(image, at + kRecFlags, {img[at + kRecFlags]});
}

uint16_t recordSequence(const std::string& image, uint64_t number)
{
    const auto img = readFile(image);
    const Mft m = mapMft(img);
    const uint64_t at = m.ok() ? m.offsetOf(number) : 0;
    if (!at || at + m.recordSize > img.size())
        return 0;
    return static_cast<uint16_t>(le(&img[at + kRecSequence], 2));
}

bool hasRecordNamed(const std::vector<uint8_t>& image, const std::string& name)
{
    constexpr size_t kRecord = 1024;
    std::string utf16;
    for (char ch : name)
        utf16 += std::string{ch, '\0'};
    for (size_t at = 0; at + kRecord <= image.size(); at += kRecord) {
        if (std::memcmp(&image[at], "FILE", 4) != 0)
            continue;
        const std::string record(reinterpret_cast<const char*>(&image[at]), kRecord);
        if (record.find(utf16) != std::string::npos)
            return true;
    }
    return false;
}

namespace {

// A full volume of one-cluster files whose odd ones are removed (holesOp
// "rmodd") or emptied ("truncodd"), then frag.bin written 4 KiB at a time
// into the holes; its base and extension records found.
NtfsListImage fragmentedListImage(const std::string& path, const std::string& scratch, const std::string& holesOp,
                                  size_t fragBytes)
{
    NtfsListImage c;
    c.path = path;
    if (!mkntfs(path, kVolumeBytes, kCluster, "KxList")) {
        c.error = "mkntfs failed";
        return c;
    }
    const std::string one = scratch + "/one.bin", frag = scratch + "/frag.bin";
    writeFile(one, patternBytes(kCluster, 31));
    c.bytes = patternBytes(fragBytes, 32);
    writeFile(frag, c.bytes);
    std::string fill = "mkdir\t/fill\n", holes;
    for (int i = 0; i < kFillFiles; ++i) {
        fill += "add\t/fill/f" + std::to_string(i) + "\t" + one + "\n";
        holes += holesOp + "\t/fill/f" + std::to_string(i) + "\n";
    }
    // The fill ends when the volume is full: its failure is expected.
    run({builtTool("kx-ntfs-fixture"), path, "-"}, {}, fill);
    const std::vector<std::pair<std::vector<std::string>, std::string>> steps = {
        {{builtTool("kx-ntfs-fixture"), path, "-"}, holes},
        {{builtTool("kx-ntfs-fixture"), path, "addpieces", "/frag.bin", frag, std::to_string(kPiece)}, {}},
    };
    for (const auto& s : steps) {
        const auto r = run(s.first, {}, s.second);
        if (r.status != 0 && s.second.empty()) {
            c.error = "fixture helper failed: " + r.err;
            return c;
        }
    }
    auto img = readFile(path);
    const Mft m = mapMft(img);
    if (!m.ok()) {
        c.error = "MFT not mapped";
        return c;
    }
    // The base is the one in-use record with an attribute list outside the system files.
    for (uint64_t n = 24; n < m.records() && !c.base; ++n) {
        const uint64_t at = m.offsetOf(n);
        if (!at || std::memcmp(&img[at], "FILE", 4) != 0 || !(img[at + kRecFlags] & 1))
            continue;
        const auto r = fixedUp(img, at, m.recordSize);
        if (le(&r[kRecBase], 8) == 0 && findAttr(r, kTypeAttrList))
            c.base = n;
    }
    for (uint64_t n = 24; n < m.records() && c.base; ++n) {
        const uint64_t at = m.offsetOf(n);
        if (!at || std::memcmp(&img[at], "FILE", 4) != 0 || !(img[at + kRecFlags] & 1))
            continue;
        const auto r = fixedUp(img, at, m.recordSize);
        if ((le(&r[kRecBase], 8) & 0xFFFFFFFFFFFFull) != c.base)
            continue;
        if (findAttr(r, 0x30))
            c.nameRecord = n;
        if (findAttr(r, kTypeData))
            c.dataRecord = n;
    }
    if (!c.base || !c.nameRecord || !c.dataRecord)
        c.error = "frag.bin did not get its name and part of its data into extension records";
    return c;
}

}  // namespace

NtfsListImage makeNtfsEmptiedListImage(const std::string& path, const std::string& scratch)
{
    constexpr size_t kEmptiedFragBytes = 2457723;
    NtfsListImage c = fragmentedListImage(path, scratch, "truncodd", kEmptiedFragBytes);
    if (!c.error.empty())
        return c;
    const auto r = ntfsFixture(path, {"rm", "/frag.bin"});
    if (r.status != 0)
        c.error = "fixture helper failed: " + r.err;
    return c;
}

NtfsListImage makeNtfsListImage(const std::string& path, const std::string& scratch)
{
    NtfsListImage c = fragmentedListImage(path, scratch, "rmodd", kFragBytes);
    if (!c.error.empty())
        return c;
    for (uint64_t n : std::set<uint64_t>{c.base, c.nameRecord, c.dataRecord})
        if (!setRecordState(path, n, false, static_cast<uint16_t>(recordSequence(path, n) + 1))) {
            c.error = "cannot mark record " + std::to_string(n) + " free";
            return c;
        }
    return c;
}

namespace {

// Record numbers of paths, as the fixture tool gives them ("PATH<tab>N" lines).
std::map<std::string, uint64_t> recordsOf(const std::string& image, const std::vector<std::string>& paths)
{
    std::string ops;
    for (const std::string& p : paths)
        ops += "ino\t" + p + "\n";
    std::map<std::string, uint64_t> out;
    std::istringstream in(run({builtTool("kx-ntfs-fixture"), image, "-"}, {}, ops).out);
    for (std::string line; std::getline(in, line);) {
        const size_t tab = line.find('\t');
        if (tab != std::string::npos)
            out[line.substr(0, tab)] = std::stoull(line.substr(tab + 1));
    }
    return out;
}

}  // namespace

NtfsMftListImage makeNtfsMftListImage(const std::string& path, const std::string& scratch, int clusterSize)
{
    const bool large = clusterSize > kCluster;
    const uint64_t volumeBytes = large ? 40u << 20 : kVolumeBytes;
    const int fillFiles = large ? 1000 : kFillFiles, files = large ? 18000 : 3000;
    constexpr size_t kFileBytes = 300;
    // Few deleted files: the peer reads the whole MFT for each.
    constexpr int kDeleteEvery = 40;
    NtfsMftListImage c;
    c.path = path;
    if (!mkntfs(path, volumeBytes, clusterSize, "KxMftList")) {
        c.error = "mkntfs failed";
        return c;
    }
    const std::string one = scratch + "/mft-one.bin";
    writeFile(one, patternBytes(static_cast<size_t>(clusterSize), 41));
    std::string fill = "mkdir\t/fill\n", holes, many = "mkdir\t/many\n";
    for (int i = 0; i < fillFiles; ++i) {
        fill += "add\t/fill/f" + std::to_string(i) + "\t" + one + "\n";
        holes += "truncodd\t/fill/f" + std::to_string(i) + "\n";
    }
    std::map<std::string, std::vector<uint8_t>> bytes;
    std::vector<std::string> paths;
    for (int i = 0; i < files; ++i) {
        const std::string name = "e" + std::to_string(i), host = scratch + "/mft-" + name;
        bytes["many/" + name] = patternBytes(kFileBytes, static_cast<uint32_t>(1000 + i));
        writeFile(host, bytes["many/" + name]);
        many += "add\t/many/" + name + "\t" + host + "\n";
        paths.push_back("/many/" + name);
    }
    // The fill ends when the volume is full, and so may the last files: expected.
    const std::string tool = builtTool("kx-ntfs-fixture");
    run({tool, path, "-"}, {}, fill);
    run({tool, path, "-"}, {}, holes);
    run({tool, path, "-"}, {}, many);
    const auto img = readFile(path);
    const Mft m = mapMft(img);
    const uint64_t at0 = m.ok() ? m.offsetOf(0) : 0;
    if (!at0 || !findAttr(fixedUp(img, at0, m.recordSize), kTypeAttrList)) {
        c.error = "the MFT did not go on in an extension record";
        return c;
    }
    c.firstUnmapped = m.records();
    std::string rm;
    int past = 0;
    paths.insert(paths.begin(), "/many");
    for (const auto& [p, n] : recordsOf(path, paths)) {
        if (p == "/many")
            c.folder = n;
        if (n < c.firstUnmapped || p == "/many")
            continue;
        const std::string rel = p.substr(1);
        c.records[rel] = n;
        (past++ % kDeleteEvery == 0 ? c.deleted : c.live)[rel] = bytes[rel];
        if (c.deleted.count(rel))
            rm += "rm\t" + p + "\n";
    }
    if (c.deleted.empty() || c.live.empty()) {
        c.error = "no file lies past what record 0 maps";
        return c;
    }
    const auto r = run({tool, path, "-"}, {}, rm);
    if (r.status != 0)
        c.error = "fixture helper failed: " + r.err;
    return c;
}

const std::vector<NamelessShape>& namelessShapes()
{
    static const std::vector<NamelessShape> shapes = {
        {"small-file-moved", true}, {"file-with-long-links", true}, {"compressed-file-moved-and-appended", false}};
    return shapes;
}

// A small file's resident data nearly fills its base record: the long name
// it is moved to (linked, then the old name removed) goes to an extension
// record. A larger file takes two long names, the second one there. A
// compressed file likewise, grown by a unit under its new name.
NtfsNamelessImage makeNtfsNamelessImage(const std::string& path, const std::string& scratch, const std::string& shape)
{
    NtfsNamelessImage c;
    c.path = path;
    const bool compressed = shape == "compressed-file-moved-and-appended";
    if (!mkntfs(path, compressed ? kVolumeBytes : kVolumeBytes / 2, kCluster, "KxNameless")) {
        c.error = "mkntfs failed";
        return c;
    }
    const std::string longL = "/" + std::string(250, 'L'), longM = "/" + std::string(250, 'M');
    const std::string host = scratch + "/nameless-" + shape;
    std::vector<std::vector<std::string>> steps;
    std::string first;
    if (shape == "small-file-moved") {
        c.bytes = patternBytes(600, 61);
        writeFile(host, c.bytes);
        first = "/moved.bin";
        steps = {{"add", first, host, "link", first, "/" + std::string(100, 'L')},
                 {"rm", first, "rm", "/" + std::string(100, 'L')}};
    } else if (shape == "file-with-long-links") {
        c.bytes = patternBytes(30000, 62);
        writeFile(host, c.bytes);
        first = "/linked.bin";
        steps = {{"add", first, host, "link", first, longL, "link", first, longM}, {"rm", first, "rm", longL, "rm", longM}};
    } else if (compressed) {
        // Written 100,000 bytes, then its last unit's pieces again and one more.
        append(c.bytes, text(106496, 6));
        const std::string start = host + "-start";
        writeFile(start, std::vector<uint8_t>(c.bytes.begin(), c.bytes.begin() + 100000));
        writeFile(host, c.bytes);
        first = "/c/text.txt";
        steps = {{"cmkdir", "/c", "add", first, start, "link", first, "/c" + longL, "link", first, "/c" + longM},
                 {"rm", first, "piece", "/c" + longM, host, "24", "piece", "/c" + longM, host, "25"},
                 {"rm", "/c" + longL, "rm", "/c" + longM}};
    } else {
        c.error = "no such shape: " + shape;
        return c;
    }
    for (size_t i = 0; i < steps.size(); ++i) {
        if (i == 1) {
            const auto n = recordsOf(path, {first});
            if (!n.count(first)) {
                c.error = "no record for " + first;
                return c;
            }
            c.record = n.at(first);
        }
        const auto r = ntfsFixture(path, steps[i]);
        if (r.status != 0) {
            c.error = "fixture helper failed: " + r.err;
            return c;
        }
    }
    // The layout itself: the base record holds neither a name nor a list.
    const auto img = readFile(path);
    const Mft m = mapMft(img);
    const uint64_t at = m.ok() ? m.offsetOf(c.record) : 0;
    const auto base = at ? fixedUp(img, at, m.recordSize) : std::vector<uint8_t>{};
    if (base.empty() || findAttr(base, kTypeAttrList) || findAttr(base, kTypeFileName) || !findAttr(base, kTypeData))
        c.error = "record " + std::to_string(c.record) + " is not a base record with data and neither a name nor a list";
    return c;
}

MftListPlace mftListPlace(const std::string& image)
{
    MftListPlace p;
    const auto img = readFile(image);
    const Mft m = mapMft(img);
    const uint64_t at = m.ok() ? m.offsetOf(0) : 0;
    if (!at || at + m.recordSize > img.size())
        return p;
    const auto r0 = fixedUp(img, at, m.recordSize);
    const size_t list = findAttr(r0, kTypeAttrList);
    constexpr size_t kNonResident = 8, kValueLength = 16, kValueOffset = 20, kRunsOffset = 32, kDataSize = 48;
    constexpr size_t kEntryLength = 4, kEntryVcn = 8, kEntryReference = 16, kMinEntry = 26;
    if (!list)
        return p;
    uint64_t valueAt = 0, length = 0;
    if (r0[list + kNonResident] == 0) {
        length = le(&r0[list + kValueLength], 4);
        valueAt = at + list + le(&r0[list + kValueOffset], 2);
        p.sizeField = list + kValueLength;
    } else {
        const std::vector<Run> runs = runsOf(r0, list);
        if (runs.size() != 1 || runs[0].lcn <= 0)
            return p;
        length = le(&r0[list + kDataSize], 8);
        valueAt = static_cast<uint64_t>(runs[0].lcn) * m.cluster;
        p.sizeField = list + kDataSize;
        const size_t pairs = list + static_cast<size_t>(le(&r0[list + kRunsOffset], 2));
        p.runClusterByte = pairs + 1 + (r0[pairs] & 0x0F);
    }
    if (valueAt + length > img.size())
        return p;
    for (size_t e = 0; e + kMinEntry <= length;) {
        const uint8_t* entry = &img[valueAt + e];
        const size_t len = static_cast<size_t>(le(entry + kEntryLength, 2));
        if (len < kMinEntry)
            break;
        if (le(entry, 4) == kTypeData && le(entry + kEntryVcn, 8) != 0) {
            p.found = true;
            p.entryAt = valueAt + e;
            p.entryInList = e;
            p.extension = le(entry + kEntryReference, 6);
            return p;
        }
        e += len;
    }
    return p;
}

bool patchRecordByte(const std::string& image, uint64_t record, size_t offset, uint8_t value)
{
    const auto img = readFile(image);
    const Mft m = mapMft(img);
    const uint64_t at = m.ok() ? m.offsetOf(record) : 0;
    if (!at || offset >= m.recordSize || at + m.recordSize > img.size())
        return false;
    size_t place = offset;
    if (offset % kSectorStride >= kSectorStride - 2) {
        const size_t usa = static_cast<size_t>(le(&img[at + 4], 2));
        place = usa + 2 * (offset / kSectorStride + 1) + offset % 2;
    }
    return patchFile(image, at + place, {value});
}

uint8_t recordByte(const std::string& image, uint64_t record, size_t offset)
{
    const auto img = readFile(image);
    const Mft m = mapMft(img);
    const uint64_t at = m.ok() ? m.offsetOf(record) : 0;
    if (!at || offset >= m.recordSize || at + m.recordSize > img.size())
        return 0;
    return fixedUp(img, at, m.recordSize)[offset];
}

}  // namespace kx::test
