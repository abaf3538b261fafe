// Byte-level parsers of the NTFS scanner on hand-made structures.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "core.h"
#include "kx/ntfs_record_builder.h"

using namespace kx::orvelle;
using kx::ByteView;
using kx::test::MftRecordBuilder;
using kx::test::NtfsName;

namespace {

// Builds a 512-byte NTFS boot sector holding just the fields the parser tests vary, with
// everything else left zero. Multi-byte values are stored low byte first. perRecord and perIndex
// are signed bytes: positive counts clusters, negative gives the size as a power of two, so -10
// means 1024 bytes.
std::vector<uint8_t> bootSector(uint16_t bps, uint8_t spc, int8_t perRecord, int8_t perIndex, uint64_t sectors,
                                uint64_t mftCluster)
{
    std::vector<uint8_t> b(512);
    std::memcpy(b.data() + 3, "NTFS    ", 8);
    b[11] = static_cast<uint8_t>(bps);
    b[12] = static_cast<uint8_t>(bps >> 8);
    b[13] = spc;
    // Both 64-bit fields are written one byte per pass, total sectors from offset 40 and the first
    // $MFT cluster from offset 48.
    for (int i = 0; i < 8; ++i) {
        b[40 + i] = static_cast<uint8_t>(sectors >> (8 * i));
        b[48 + i] = static_cast<uint8_t>(mftCluster >> (8 * i));
    }
    b[64] = static_cast<uint8_t>(perRecord);
    b[68] = static_cast<uint8_t>(perIndex);
    // The last two bytes are the boot signature, 0x55 then 0xAA.
    b[510] = 0x55;
    b[511] = 0xAA;
    return b;
}

}  // namespace

// A positive byte multiplies the cluster size and a negative one is an exponent: 2 * 4096 = 8192,
// and -12 gives 4096 even with 512-byte clusters. The result must be a power of two from 512 to
// 65536. So -8 (256), -17 (131072), 3 clusters of 4096 (12288) and 64 clusters of 4096 (262144)
// are refused.
TEST(OrvelleParse, RecordSizeFromClustersPerRecord)
{
    struct Case {
        int8_t c;
        uint32_t cluster;
        uint32_t want;  // 0: refused
    } cases[] = {
        {-10, 4096, 1024}, {2, 4096, 8192}, {-12, 512, 4096}, {1, 512, 512}, {1, 1024, 1024},
        {0, 4096, 0}, {-8, 4096, 0}, {-9, 4096, 512}, {-16, 4096, 65536}, {-17, 4096, 0},
        {3, 4096, 0}, {-64, 4096, 0}, {-128, 4096, 0}, {64, 4096, 0},
    };
    for (const Case& c : cases) {
        // A refusal is an empty optional, which value_or turns into the 0 used in the table.
        const auto got = decodeRecordSize(c.c, c.cluster);
        EXPECT_EQ(got.value_or(0), c.want) << "c=" << int(c.c) << " cluster=" << c.cluster;
    }
}

// The gate has to tell three outcomes apart: usable geometry, an NTFS sector with impossible
// values (Corrupt), and a sector of another file system (NotThisFs).
TEST(OrvelleParse, BootSectorGate)
{
    // 512 bytes * 8 sectors gives 4096-byte clusters, and 20000 sectors / 8 gives 2500 clusters,
    // numbered 0 to 2499.
    const auto good = bootSector(512, 8, -10, 1, 20000, 4);
    const auto g = parseBootSector(ByteView(good.data(), good.size()));
    ASSERT_TRUE(g.ok());
    EXPECT_EQ(g->clusterSize, 4096u);
    EXPECT_EQ(g->recordSize, 1024u);
    EXPECT_EQ(g->indexSize, 4096u);
    EXPECT_EQ(g->totalClusters, 2500u);

    // Rows start from the good geometry and break one value, except the last, which clears both
    // the sector count and the $MFT cluster. Cluster 2500 is the first one past the end, so that
    // row tests the exact limit; three index clusters would be 12288 bytes, not a power of two.
    struct Case {
        const char* what;
        std::vector<uint8_t> boot;
        kx::Status want;
    } cases[] = {
        {"sectors per cluster 3", bootSector(512, 3, -10, 1, 20000, 4), kx::Status::Corrupt},
        {"sector size 0", bootSector(0, 8, -10, 1, 20000, 4), kx::Status::Corrupt},
        {"sector size 520", bootSector(520, 8, -10, 1, 20000, 4), kx::Status::Corrupt},
        {"record byte 0", bootSector(512, 8, 0, 1, 20000, 4), kx::Status::Corrupt},
        {"index 3 clusters", bootSector(512, 8, -10, 3, 20000, 4), kx::Status::Corrupt},
        {"mft past the end", bootSector(512, 8, -10, 1, 20000, 2500), kx::Status::Corrupt},
        {"no sectors", bootSector(512, 8, -10, 1, 0, 0), kx::Status::Corrupt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseBootSector(ByteView(c.boot.data(), c.boot.size())).status(), c.want) << c.what;
    // The geometry stays valid and only the OEM identifier changes, so the status must come from
    // the identifier.
    auto fat = good;
    std::memcpy(fat.data() + 3, "MSDOS5.0", 8);
    EXPECT_EQ(parseBootSector(ByteView(fat.data(), fat.size())).status(), kx::Status::NotThisFs);
}

// The low half of an entry's header byte counts the length bytes and the high half the offset
// bytes. 0x11 0x30 0x20 is 48 clusters at +32. 0x01 0x05 has no offset bytes and is a sparse run
// of 5. In 0x11 0x10 0xF0 the offset is sign-extended to -16, and the 0x00 header ends the list.
TEST(OrvelleParse, RunEntries)
{
    const std::vector<uint8_t> list = {0x11, 0x30, 0x20, 0x01, 0x05, 0x11, 0x10, 0xF0, 0x00};
    const ByteView v(list.data(), list.size());
    auto e = Ntfs_Decode_Run(v, 0);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->length, 48u);
    EXPECT_EQ(e->offset, 32);
    EXPECT_FALSE(e->sparse);
    // Each entry reports where the following one starts, so passing next back in walks the list.
    e = Ntfs_Decode_Run(v, e->next);
    ASSERT_TRUE(e);
    EXPECT_TRUE(e->sparse);
    EXPECT_EQ(e->length, 5u);
    e = Ntfs_Decode_Run(v, e->next);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->offset, -16);
    EXPECT_FALSE(Ntfs_Decode_Run(v, e->next));

    // The list decoder turns relative offsets into absolute clusters: 0 + 32 = 32, a sparse run as
    // -1, then 32 - 16 = 16. Virtual clusters add up the lengths, sparse ones included: 0, 48, 48
    // + 5 = 53. A volume size of 0 sets no upper limit here.
    const auto runs = decodeRunList(v, 0, 0);
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].lcn, 32);
    EXPECT_EQ(runs[1].lcn, -1);
    EXPECT_EQ(runs[1].vcn, 48u);
    EXPECT_EQ(runs[2].lcn, 16);  // base stays at the last non-sparse run
    EXPECT_EQ(runs[2].vcn, 53u);
}

// Decoding stops at the first bad entry and keeps the runs before it, so most rows begin with a
// good run of one cluster at 2 and expect that run back. Reaching the end of the buffer without a
// 0x00 mark also just ends the list.
TEST(OrvelleParse, MalformedRunListsEndTheList)
{
    // The negative row adds -16 to cluster 2 and lands on -14. In the row past the volume, header
    // 0x12 means two length bytes and one offset byte: 0xFF01 = 65281 clusters from 2 + 127 = 129,
    // far beyond the 1000 clusters passed in.
    struct Case {
        const char* what;
        std::vector<uint8_t> list;
        size_t runs;
    } cases[] = {
        {"length field of 9 bytes", {0x11, 0x01, 0x02, 0x19, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0}, 1},
        {"offset field of 9 bytes", {0x11, 0x01, 0x02, 0x91, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0}, 1},
        {"entry past the list", {0x11, 0x01, 0x02, 0x44, 0x01}, 1},
        {"no end mark", {0x11, 0x01, 0x02}, 1},
        {"negative lcn", {0x11, 0x01, 0x02, 0x11, 0x01, 0xF0, 0}, 1},
        {"zero length", {0x11, 0x00, 0x02, 0}, 0},
        {"past the volume", {0x11, 0x01, 0x02, 0x12, 0x01, 0xFF, 0x7F, 0}, 1},
        {"empty", {}, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(decodeRunList(ByteView(c.list.data(), c.list.size()), 0, 1000).size(), c.runs) << c.what;
}

// Update sequence protection replaces the last two bytes of each 512-byte stride with a sequence
// number and keeps the real bytes in an array. The fixup must put them back when all strides
// agree, and otherwise return false, leaving the record untouched.
TEST(OrvelleParse, FixupAppliedWhenConsistent)
{
    NtfsName n;
    n.name = std::u16string(200, u'x');  // crosses the first 512-byte stride
    auto rec = MftRecordBuilder(1024, 40).fileName(n).build(false);
    const auto plain = rec;
    kx::test::ntfsProtect(rec, 48, 7);
    // Had protection changed nothing, the restore check below would pass without proving anything.
    EXPECT_NE(rec, plain);
    auto copy = rec;
    EXPECT_TRUE(Ntfs_Fixup_Record(copy.data(), copy.size()));
    // Everything but the update sequence array itself is back.
    std::memcpy(copy.data() + 48, plain.data() + 48, 6);
    // The six bytes copied over are the sequence number plus one saved word for each of the 1024 /
    // 512 = 2 strides.
    EXPECT_EQ(copy, plain);

    // A sector end that does not carry the sequence number: used as it is.
    auto bad = rec;
    // Only the second stride is damaged. A fixup that restored as it went would already have
    // changed bytes 510 and 511 by then, so comparing with the earlier copy shows that the strides
    // are checked before any is written.
    bad[1022] ^= 0xFF;
    auto before = bad;
    EXPECT_FALSE(Ntfs_Fixup_Record(bad.data(), bad.size()));
    EXPECT_EQ(bad, before);
    // Array count that does not match the record size.
    bad = rec;
    // Byte 6 is the low byte of the array count. 1024 bytes need 3 words, and 5 would suit a
    // 2048-byte record.
    bad[6] = 5;
    before = bad;
    EXPECT_FALSE(Ntfs_Fixup_Record(bad.data(), bad.size()));
    EXPECT_EQ(bad, before);
    // Array outside the record.
    bad = rec;
    // Bytes 4 and 5 now give an array offset of 0x03FF = 1023, so even its first word would cross
    // the record's end.
    bad[4] = 0xFF;
    bad[5] = 0x03;
    EXPECT_FALSE(Ntfs_Fixup_Record(bad.data(), bad.size()));
}

// Name space 2 is the short DOS name and 1 the Win32 name. The DOS name is stored first on
// purpose, so taking the first attribute found would fail.
TEST(OrvelleParse, FileNamePrefersWin32OverDos)
{
    NtfsName dos{u"LONGNA~1.TXT", 5, 2};
    NtfsName win{u"long name.txt", 5, 1};
    auto rec = MftRecordBuilder().fileName(dos).fileName(win).build();
    (void)Ntfs_Fixup_Record(rec.data(), rec.size());
    auto fn = pickFileName(ByteView(rec.data(), rec.size()));
    ASSERT_TRUE(fn);
    // The lengths differ as well, 12 units for the DOS name and 13 for the Win32 one, so this
    // shows which text was taken.
    EXPECT_EQ(fn->units.size(), 13u);
    EXPECT_EQ(fn->nameSpace, 1);

    // With no better name in the record the DOS name is still returned, rather than none.
    rec = MftRecordBuilder().fileName(dos).build();
    (void)Ntfs_Fixup_Record(rec.data(), rec.size());
    fn = pickFileName(ByteView(rec.data(), rec.size()));
    ASSERT_TRUE(fn);
    EXPECT_EQ(fn->nameSpace, 2);
}

// The length byte of a file name value is only a claim. The parser reports it unchanged in
// storedLength but cuts units to what the value really holds, and setRecordName takes its length
// from units, giving 3 and not 250.
TEST(OrvelleParse, NameCopyBoundedByValue)
{
    NtfsName n{u"abc", 5, 1};
    auto value = kx::test::ntfsFileNameValue(n);
    value[64] = 250;  // claims far more than the value holds
    const auto fn = parseFileName(ByteView(value.data(), value.size()));
    ASSERT_TRUE(fn);
    EXPECT_EQ(fn->storedLength, 250);
    EXPECT_EQ(fn->units.size(), 3u);
    NTFS_DEL_FILEINFO_t r{};
    setRecordName(r, *fn);
    EXPECT_EQ(r.name_length, 3);
}

// name_length keeps the true 200 while the name buffer holds only the first 128 units. Code that
// reads a name must therefore limit the length to 128 first, as recordName does.
TEST(OrvelleParse, LongNameKeeps128Units)
{
    NtfsName n{std::u16string(200, u'n'), 5, 1};
    const auto value = kx::test::ntfsFileNameValue(n);
    const auto fn = parseFileName(ByteView(value.data(), value.size()));
    ASSERT_TRUE(fn);
    NTFS_DEL_FILEINFO_t r{};
    setRecordName(r, *fn);
    EXPECT_EQ(r.name_length, 200);
    // Bytes 254 and 255 are the 128th and last unit, so the buffer is filled completely and has no
    // terminator.
    EXPECT_EQ(r.name[254], 'n');
    EXPECT_EQ(r.name[255], 0);
}

// Each case overwrites one field of a good record that has a file name and a non-resident data
// attribute, then runs the fixup, the attribute walk, the run decoder and the name picker over it.
// The test asks for bounded results, not for particular ones.
TEST(OrvelleParse, SingleFieldCorruptionsNeverCrash)
{
    NtfsName n{u"victim.bin", 5, 1, 5000};
    // One run of 2 clusters at cluster 0x0010 = 16, enough for the 5000 data bytes with 4096-byte
    // clusters.
    const std::vector<uint8_t> runs = {0x21, 0x02, 0x10, 0x00, 0x00};
    MftRecordBuilder b(1024, 30);
    b.fileName(n).nonResident(0x80, runs, 5000, 0, 1);
    const auto good = b.build();
    // Offsets of the two attributes, from which the table reaches their fields: length at +4,
    // resident value length at +16 and value offset at +20, run list offset at +32 in the data
    // attribute.
    const size_t fnAt = b.attributeOffset(0);
    const size_t dataAt = b.attributeOffset(1);
    struct Case {
        const char* what;
        size_t offset;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"first attribute offset 0", 20, {0, 0}},
        {"first attribute offset past the record", 20, {0xF0, 0x03}},
        {"attribute length 0", fnAt + 4, {0, 0, 0, 0}},
        {"attribute length huge", fnAt + 4, {0xFF, 0xFF, 0xFF, 0x7F}},
        {"name offset outside", fnAt + 9, {0x20, 0xF0, 0xFF}},
        {"value length huge", fnAt + 16, {0xFF, 0xFF, 0x00, 0x00}},
        {"value offset outside", fnAt + 20, {0xF0, 0xFF}},
        {"file name length 255", fnAt + 24 + 64, {0xFF}},
        {"run list offset outside", dataAt + 32, {0xFF, 0x7F}},
        {"run header 0xFF", dataAt + 64, {0xFF}},
        {"data attribute length 8", dataAt + 4, {8, 0, 0, 0}},
        {"magic", 0, {'B', 'A', 'A', 'D'}},
    };
    for (const Case& c : cases) {
        auto rec = good;
        std::memcpy(rec.data() + c.offset, c.bytes.data(), c.bytes.size());
        (void)Ntfs_Fixup_Record(rec.data(), rec.size());
        const ByteView r(rec.data(), rec.size());
        size_t seen = 0;
        // The decoded runs are dropped because the call itself is what is tested: it must stay
        // within the damaged attribute.
        forEachAttribute(r, [&](const AttrRef& a) {
            ++seen;
            if (a.nonResident)
                decodeRunList(a.runList, a.lowestVcn, 100000);
            return true;
        });
        const auto fn = pickFileName(r);
        if (fn) {
            EXPECT_LE(fn->units.size(), 255u) << c.what;
        }
        // The undamaged record has two attributes, so a higher count would mean the walk had
        // strayed into bytes that are not attributes.
        EXPECT_LE(seen, 2u) << c.what;
    }
}

// The entry length sits at offset 8 of each index entry and is what moves the walk forward. A
// length that cannot be right ends the walk without reporting that entry, and the entries before
// it stay counted.
TEST(OrvelleParse, IndexWalkEndsOnBadEntries)
{
    // Lays out an index node: a 16-byte header with the offset of the first entry at 0 and the
    // used length, header included, at 4, followed by the entries.
    auto node = [](const std::vector<std::vector<uint8_t>>& entries) {
        std::vector<uint8_t> v(16);
        for (const auto& e : entries)
            v.insert(v.end(), e.begin(), e.end());
        const uint32_t len = static_cast<uint32_t>(v.size());
        v[0] = 16;
        std::memcpy(v.data() + 4, &len, 4);
        return v;
    };
    const auto a = kx::test::ntfsIndexEntry(30, NtfsName{u"a.txt"});
    const auto b = kx::test::ntfsIndexEntry(31, NtfsName{u"b.txt"});
    auto count = [](const std::vector<uint8_t>& v) {
        size_t n = 0;
        // The limit of 1000 ends the test with a wrong count should a walk ever stop advancing.
        walkIndexEntries(ByteView(v.data(), v.size()), 0, [&](const IndexEntry&) { return ++n < 1000; });
        return n;
    };
    EXPECT_EQ(count(node({a, b, kx::test::ntfsLastIndexEntry()})), 2u);
    auto zero = a;
    // A length of zero would keep the walk on the same entry for ever, so it must end there with
    // nothing reported.
    zero[8] = zero[9] = 0;
    EXPECT_EQ(count(node({zero, b})), 0u);
    auto shortEntry = a;
    // 15 is one less than the 16-byte entry header. The valid entry behind it must stay unreached,
    // hence a count of 1.
    shortEntry[8] = 15;
    shortEntry[9] = 0;
    EXPECT_EQ(count(node({b, shortEntry, a})), 1u);
    auto overrun = b;
    // 0x0FF0 = 4080 bytes reach far past the end of this small node.
    overrun[8] = 0xF0;
    overrun[9] = 0x0F;
    EXPECT_EQ(count(node({a, overrun})), 1u);
    // A header whose first entry lies before the header's end is refused.
    auto bad = node({a});
    bad[0] = 4;
    EXPECT_FALSE(walkIndexEntries(ByteView(bad.data(), bad.size()), 0, [](const IndexEntry&) { return true; }));
}

// The image is a packed layout with fixed offsets, independent of how the compiler pads the
// struct. The link, the caller's pointer and the caller's byte mean nothing outside this process,
// so they are written as zero and come back empty.
TEST(OrvelleParse, RecordImageRoundTrip)
{
    NTFS_DEL_FILEINFO_t r{};
    r.kind = 0;
    r.caller_byte = 9;
    r.name_length = 3;
    r.name[0] = 'a';
    r.name[2] = 'b';
    // Any non-null pointers will do here; they make the zero checks on the image meaningful.
    r.next = &r;
    r.caller_slot = &r;
    r.creation_time = 0x01D0000000000001ull;
    r.mft_reference = 0x0002000000000040ull;
    r.parent_reference = 0x0005000000000005ull;
    r.size = 123456789;
    uint8_t img[kImageSize];
    // Filling with 0xEE exposes a field that the serializer forgets, since it would not read as
    // zero.
    std::memset(img, 0xEE, sizeof img);
    serializeFileInfo(r, kx::MutableByteView(img, sizeof img));
    const ByteView v(img, sizeof img);
    EXPECT_EQ(*v.u8(1), 0);
    EXPECT_EQ(*v.le32(259), 0u);
    EXPECT_EQ(*v.le32(263), 0u);
    EXPECT_EQ(*v.le64(267), r.creation_time);
    EXPECT_EQ(*v.le64(275), r.mft_reference);
    EXPECT_EQ(*v.le64(283), r.parent_reference);
    EXPECT_EQ(*v.le64(291), r.size);
    // Left uninitialised, so the parser has to set the pointers and the caller byte itself.
    NTFS_DEL_FILEINFO_t back;
    ASSERT_TRUE(parseFileInfo(v, back));
    EXPECT_EQ(back.next, nullptr);
    EXPECT_EQ(back.caller_slot, nullptr);
    EXPECT_EQ(back.caller_byte, 0);
    EXPECT_EQ(std::memcmp(back.name, r.name, sizeof r.name), 0);
    EXPECT_EQ(back.size, r.size);
    // The view looks at img directly, so this changes what is parsed: an image whose kind byte is
    // 7 is refused.
    img[0] = 7;
    EXPECT_FALSE(parseFileInfo(v, back));
}

namespace {

// Writes a 32-bit value low byte first. There is no bounds check, so off + 4 must lie within the
// buffer.
void put32(std::vector<uint8_t>& b, size_t off, uint32_t v)
{
    for (size_t i = 0; i < 4; ++i)
        b[off + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Starting from a record that passes, each patch breaks one rule and must give that rule's own
// reason. The order of the checks matters, as a patched record may break a later rule too.
TEST(OrvelleParse, TheRecordGateNamesEachReason)
{
    MftRecordBuilder b(1024, 30);
    b.fileName(NtfsName{u"a.txt", 5, 1, 10});
    const auto good = b.build(false);
    ASSERT_EQ(gateRecord(ByteView(good.data(), good.size())), RecordReject::None);
    const size_t fnAt = b.attributeOffset(0);
    // Two bytes of the in-use size are enough, as it cannot exceed the 1024-byte record.
    const uint32_t inUse = good[24] | good[25] << 8;
    // The first attribute patch gives 0x0400 = 1024, exactly the record size. The last row lowers
    // the in-use size by 8, which leaves the end marker outside it.
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> patch;
        RecordReject want;
    } cases[] = {
        {"short", [](std::vector<uint8_t>& r) { r.resize(40); }, RecordReject::Short},
        {"magic", [](std::vector<uint8_t>& r) { r[0] = 'B'; }, RecordReject::NotFile},
        {"first attribute past the record", [](std::vector<uint8_t>& r) { r[20] = 0x00, r[21] = 0x04; }, RecordReject::FirstAttribute},
        {"first attribute unaligned", [](std::vector<uint8_t>& r) { r[20] = static_cast<uint8_t>(r[20] + 2); }, RecordReject::Alignment},
        {"allocated below the header", [](std::vector<uint8_t>& r) { put32(r, 28, 16); }, RecordReject::Allocated},
        {"in use past allocated", [](std::vector<uint8_t>& r) { put32(r, 24, 2048); }, RecordReject::InUse},
        {"in use before the first attribute", [](std::vector<uint8_t>& r) { put32(r, 24, 48); }, RecordReject::InUse},
        {"attribute length unaligned", [&](std::vector<uint8_t>& r) { r[fnAt + 4] = static_cast<uint8_t>(r[fnAt + 4] + 1); },
         RecordReject::AttributeLength},
        {"end marker past the in-use size", [&](std::vector<uint8_t>& r) { put32(r, 24, inUse - 8); }, RecordReject::EndMarker},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> r = good;
        c.patch(r);
        EXPECT_EQ(gateRecord(ByteView(r.data(), r.size())), c.want) << c.what;
        // A reason added to the gate needs its text in rejectName too, or it would be reported as
        // unknown.
        EXPECT_STRNE(rejectName(c.want), "unknown") << c.what;
    }
}

// The highest VCN is inclusive, so 0 to 4 means 5 clusters, exactly 2 + 3. Surplus runs are cut to
// fit, while a list that covers too little is left alone and reported with false.
TEST(OrvelleParse, RunsPastTheHighestVcnAreCutAndAShortListIsSaid)
{
    const auto runs = [](std::initializer_list<uint64_t> lengths) {
        std::vector<kx::orvelle::Run> out;
        uint64_t vcn = 0;
        for (uint64_t n : lengths) {
            kx::orvelle::Run r;
            r.vcn = vcn;
            r.length = n;
            r.lcn = 100;
            out.push_back(r);
            vcn += n;
        }
        return out;
    };
    auto exact = runs({2, 3});
    EXPECT_TRUE(fitRunsToVcn(exact, 0, 4));
    EXPECT_EQ(exact.size(), 2u);
    auto longer = runs({2, 3, 4});
    // 0 to 3 is 4 clusters: the run of 2 stays, the run of 3 is cut to 2 and the run of 4 is
    // dropped.
    EXPECT_TRUE(fitRunsToVcn(longer, 0, 3));
    ASSERT_EQ(longer.size(), 2u);
    EXPECT_EQ(longer.back().length, 2u);
    auto shorter = runs({2});
    EXPECT_FALSE(fitRunsToVcn(shorter, 0, 9));
    EXPECT_EQ(shorter.size(), 1u);
    auto empty = runs({2});
    // UINT64_MAX is -1 as a highest VCN, the form an attribute without clusters uses. Adding 1 to
    // it wraps to 0, so it is handled apart and the runs stay as they are.
    EXPECT_TRUE(fitRunsToVcn(empty, 0, UINT64_MAX));
    EXPECT_EQ(empty.size(), 1u);
}

}  // namespace

// The initialized size is read from its own field and never exceeds the data
// size: past it the record is damaged, and the whole data size is read.
TEST(OrvelleAttributeSizes, InitializedSizeIsBoundedByTheDataSize)
{
    struct Case {
        const char* name;
        uint64_t data, initialized, want;
        bool past;
    };
    // Zero is a valid initialized size, meaning nothing was written yet, and must not be taken for
    // damage. 5001 against 5000 is the smallest excess that sets the flag.
    const Case cases[] = {{"a tenth written", 100000, 10000, 10000, false},
                          {"none written", 42595, 0, 0, false},
                          {"all written", 5000, 5000, 5000, false},
                          {"one past the size", 5000, 5001, 5000, true},
                          {"far past the size", 5000, UINT64_MAX, 5000, true}};
    constexpr size_t kInitializedField = 56;
    for (const Case& c : cases) {
        MftRecordBuilder b;
        b.nonResident(kx::ntfs::attr::kData, {0x11, 0x01, 0x10}, c.data, 0, 0);
        std::vector<uint8_t> rec = b.build(false);
        const size_t at = b.attributeOffset(0) + kInitializedField;
        // Overwrites the builder's value in place, low byte first, so that sizes the builder might
        // not produce can be tested.
        for (size_t i = 0; i < sizeof(uint64_t); ++i)
            rec[at + i] = static_cast<uint8_t>(c.initialized >> (8 * i));
        const auto a = kx::ntfs::parseAttribute(ByteView(rec.data(), rec.size()).tail(b.attributeOffset(0)));
        ASSERT_TRUE(a) << c.name;
        EXPECT_EQ(a->dataSize, c.data) << c.name;
        EXPECT_EQ(a->initializedSize, c.want) << c.name;
        EXPECT_EQ(a->initializedPastSize, c.past) << c.name;
    }
}
