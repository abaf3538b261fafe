#include "kx/ntfs_cases.h"

#include <cstring>

#include "kx/images.h"
#include "kx/ntfs_record_builder.h"
#include "kx/test_support.h"

namespace kx::test {
namespace {

constexpr uint32_t kRecordSize = 1024;
constexpr size_t kSectorEnd = 510;
constexpr uint32_t kTypeAttrList = 0x20, kTypeFileName = 0x30, kTypeEnd = 0xFFFFFFFF;

uint64_t le(const std::vector<uint8_t>& b, size_t off, size_t width)
{
    uint64_t v = 0;
    for (size_t i = 0; i < width; ++i)
        v |= uint64_t{b[off + i]} << (8 * i);
    return v;
}
void put(std::vector<uint8_t>& b, size_t off, uint64_t v, size_t width)
{
    for (size_t i = 0; i < width; ++i)
        b[off + i] = static_cast<uint8_t>(v >> (8 * i));
}

struct Mft {
    uint64_t offset = 0;  // byte offset of record 0 in the image (the MFT's first run)
    uint64_t records = 0;
};

Mft locate(const std::vector<uint8_t>& img)
{
    Mft m;
    if (img.size() < 512)
        return m;
    const uint64_t cluster = le(img, 11, 2) * img[13];
    m.offset = le(img, 0x30, 8) * cluster;
    m.records = m.offset < img.size() ? (img.size() - m.offset) / kRecordSize : 0;
    return m;
}

// Offset of the first attribute of `type` in record bytes, or 0.
size_t findAttr(const std::vector<uint8_t>& img, size_t rec, uint32_t type)
{
    size_t off = rec + le(img, rec + 20, 2);
    while (off + 8 <= rec + kRecordSize) {
        const uint32_t t = static_cast<uint32_t>(le(img, off, 4));
        const uint32_t len = static_cast<uint32_t>(le(img, off + 4, 4));
        if (t == kTypeEnd || len == 0)
            return 0;
        if (t == type)
            return off;
        off += len;
    }
    return 0;
}

// Record number of the in-use record whose file name is `name` (ASCII), or 0.
uint64_t findRecord(const std::vector<uint8_t>& img, const Mft& m, const std::string& name)
{
    for (uint64_t n = 16; n < m.records && n < 4096; ++n) {
        const size_t rec = m.offset + n * kRecordSize;
        if (std::memcmp(&img[rec], "FILE", 4) != 0 || !(img[rec + 22] & 1))
            continue;
        const size_t a = findAttr(img, rec, kTypeFileName);
        if (!a)
            continue;
        const size_t v = a + le(img, a + 20, 2);
        if (img[v + 64] != name.size())
            continue;
        bool same = true;
        for (size_t i = 0; i < name.size() && same; ++i)
            same = img[v + 66 + 2 * i] == static_cast<uint8_t>(name[i]) && img[v + 67 + 2 * i] == 0;
        if (same)
            return n;
    }
    return 0;
}

}  // namespace

NtfsCaseImage makeNtfsPathCases(const std::string& path, const std::string& scratch)
{
    NtfsCaseImage c;
    c.path = path;
    if (!mkntfs(path, 8u << 20, 4096, "KxCases")) {
        c.error = "mkntfs failed";
        return c;
    }
    const auto f = patternBytes(5000, 11), h = patternBytes(777, 12), x = patternBytes(9000, 13),
               g = patternBytes(100, 14), spare = patternBytes(10, 15);
    const std::string hf = scratch + "/f.bin", hh = scratch + "/h.bin", hx = scratch + "/x.bin",
                      hg = scratch + "/g.bin", hs = scratch + "/s.bin";
    writeFile(hf, f);
    writeFile(hh, h);
    writeFile(hx, x);
    writeFile(hg, g);
    writeFile(hs, spare);
    // Each call mounts anew: the next record handed out is the lowest free one,
    // so "g" takes the record "d" left.
    const std::vector<std::vector<std::string>> steps = {
        {"mkdir", "/d", "add", "/d/f", hf, "mkdir", "/e", "add", "/e/h", hh, "mkdir", "/top", "mkdir", "/top/big",
         "add", "/top/big/x", hx, "add", "/top/spare", hs},
        {"rm", "/d/f", "rm", "/d"},
        {"add", "/g", hg, "rm", "/e/h", "rm", "/e", "rm", "/top/big/x", "rm", "/top/spare"},
    };
    for (const auto& ops : steps) {
        const auto r = ntfsFixture(path, ops);
        if (r.status != 0) {
            c.error = "fixture helper failed: " + r.err;
            return c;
        }
    }
    std::vector<uint8_t> img = readFile(path);
    const Mft m = locate(img);
    const uint64_t big = findRecord(img, m, "big");
    const uint64_t gRec = findRecord(img, m, "g");
    if (!big || !gRec) {
        c.error = "records of big or g not found";
        return c;
    }
    // The spare file's freed record becomes big's extension record: it holds
    // big's file name, and big's own file name turns into an attribute list
    // that points there.
    uint64_t ext = 0;
    for (uint64_t n = big + 1; n < m.records && n < 4096 && !ext; ++n) {
        const size_t rec = m.offset + n * kRecordSize;
        if (std::memcmp(&img[rec], "FILE", 4) != 0 || (img[rec + 22] & 1))
            continue;
        const size_t a = findAttr(img, rec, kTypeFileName);
        if (a && img[a + le(img, a + 20, 2) + 64] == 5 && img[a + le(img, a + 20, 2) + 66] == 's')
            ext = n;
    }
    const size_t bigRec = m.offset + big * kRecordSize;
    const size_t a = findAttr(img, bigRec, kTypeFileName);
    if (!ext || !a) {
        c.error = "extension record or big's name not found";
        return c;
    }
    const size_t value = a + le(img, a + 20, 2);
    if (value + 32 > bigRec + kSectorEnd) {
        c.error = "big's name lies across a sector end";
        return c;
    }
    const uint64_t parent = le(img, value, 8);
    const uint16_t bigSeq = static_cast<uint16_t>(le(img, bigRec + 16, 2));
    put(img, a, kTypeAttrList, 4);
    put(img, a + 16, 32, 4);
    std::fill(img.begin() + static_cast<long>(value), img.begin() + static_cast<long>(value + 32), 0);
    put(img, value, kTypeFileName, 4);
    put(img, value + 4, 32, 2);
    img[value + 7] = 26;
    put(img, value + 16, ext | (uint64_t{1} << 48), 8);
    NtfsName bn;
    bn.name = u"big";
    bn.parent = parent;
    bn.fileFlags = 0x10000000;
    const auto extBytes = MftRecordBuilder(kRecordSize, static_cast<uint32_t>(ext))
                              .flags(1)
                              .baseReference(big | (uint64_t{bigSeq} << 48))
                              .fileName(bn)
                              .build();
    std::memcpy(&img[m.offset + ext * kRecordSize], extBytes.data(), kRecordSize);
    if (!writeFile(path, img)) {
        c.error = "cannot write the image";
        return c;
    }
    c.deleted = {{"f", f}, {"e/h", h}, {"top/big/x", x}};
    return c;
}

}  // namespace kx::test
