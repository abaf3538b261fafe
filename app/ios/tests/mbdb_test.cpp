// The manifest walk over generated and damaged files, the content-file names,
// and SHA-1 against QCryptographicHash at the block-boundary lengths.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFileInfo>

#include <string>
#include <vector>

#include "ios_backup_fixture.h"
#include "kx/test_support.h"
#include "mbdb_codec.h"

using namespace kx::iosfix;

namespace {

// One call of the walk's callback. The strings are copies, so they stay valid after the callback
// has returned.
struct Seen {
    // Offset in the manifest just behind the record, which makes the last one equal to the length
    // of the file.
    quint64 position;
    // The size of the whole manifest, the same in each call, and not the size of the record or its
    // content.
    quint64 size;
    std::string domain;
    std::string path;
};

struct Walk {
    std::vector<Seen> seen;
    // Zero means that the walk is never stopped.
    int stopAfter = 0;
};

// The user pointer must be a Walk. The record is stored before the limit is tested, so the one
// that stops the walk is included: with a limit of 1, the first call stores it and returns 1.
int collect(quint64 position, quint64 size, const char* domain, const char* path, void* user)
{
    auto* walk = static_cast<Walk*>(user);
    walk->seen.push_back({position, size, domain, path});
    return (walk->stopAfter != 0 && static_cast<int>(walk->seen.size()) >= walk->stopAfter) ? 1 : 0;
}

// Judges the parser only by its callbacks. A manifest that cannot be opened therefore looks like
// one without records.
Walk walkFile(const std::string& path, int stopAfter = 0)
{
    Walk walk;
    walk.stopAfter = stopAfter;
    mbdbcodec codec;
    codec.ParseMbdb(path.c_str(), &collect, &walk);
    return walk;
}

}  // namespace

TEST(Mbdb, WalksEveryRecordOfAGeneratedManifest)
{
    kx::test::TempDir dir;
    BackupGenerator gen(dir.path());
    ASSERT_TRUE(gen.makeAll());
    const Walk walk = walkFile(gen.mbdbPath());
    // Stops the test on a mismatch, because the loop indexes both lists with the same number.
    ASSERT_EQ(walk.seen.size(), gen.entries().size());
    const auto fileSize = static_cast<quint64>(QFileInfo(QString::fromStdString(gen.mbdbPath())).size());
    for (size_t i = 0; i < walk.seen.size(); ++i) {
        EXPECT_EQ(walk.seen[i].domain, gen.entries()[i].domain);
        EXPECT_EQ(walk.seen[i].path, gen.entries()[i].path);
        EXPECT_EQ(walk.seen[i].size, fileSize);
        // The content file name agrees with the independent hash.
        EXPECT_EQ(MbdbContentName(walk.seen[i].domain, walk.seen[i].path),
                  hashedName(gen.entries()[i].domain, gen.entries()[i].path));
    }
    // Ending exactly at the file size shows that no bytes were left over and that the records did
    // not drift apart.
    EXPECT_EQ(walk.seen.back().position, fileSize);
    // The first record carries a property: its position lies after the property value.
    const std::vector<uint8_t> one = encodeMbdb({gen.entries()[0]});
    MbdbEntry withProp = gen.entries()[0];
    withProp.properties = {{"com.apple.backup", "1"}};
    // A manifest with this one record consists of the header and the record, so its length is the
    // offset where the first record ends in the full one. The next check makes sure that the
    // property really adds bytes; otherwise both encodings would give the same position.
    EXPECT_EQ(walk.seen[0].position, encodeMbdb({withProp}).size());
    EXPECT_GT(encodeMbdb({withProp}).size(), one.size());
}

TEST(Mbdb, KnownDatabaseNames)
{
    struct Case {
        KnownFile file;
        const char* name;
    };
    const Case cases[] = {{kCallHistory, "2b2b0084a1bc3a5ac8c27afdf14afb42c61a19ca"},
                          {kAddressBook, "31bb7ba8914766d4ba40d6dfb6113c8b614be442"},
                          {kSms, "3d0d7e5fb2ce288813306e4d4636395e047a3d28"},
                          {kNotes, "ca3bc056d4da0bbf88b5fb3be254f3b7147e639c"},
                          {kBookmarks, "d1f062e2da26192a6625d968274bfda8d07821e4"},
                          {kHistory, "1d6740792a2b845f4c1e6220c43906d7f0afe8ab"},
                          {kCalendar, "2041457d5fe04d39d0ab481178355df6781e6858"}};
    // Both hash routines are held against fixed names. Comparing them only with each other would
    // miss a mistake they share, such as a wrong separator between domain and path.
    for (const Case& c : cases) {
        EXPECT_EQ(MbdbContentName(c.file.domain, c.file.path), c.name);
        EXPECT_EQ(hashedName(c.file.domain, c.file.path), c.name);
    }
    // An empty path is hashed like any other and still gives a full name of 40 hex digits.
    EXPECT_EQ(MbdbContentName("HomeDomain", "").size(), 40u);
    EXPECT_EQ(MbdbContentName("HomeDomain", ""), hashedName("HomeDomain", ""));
    // The content path is the manifest's folder with the hashed name in place of the manifest's
    // own.
    EXPECT_EQ(MbdbContentPath("/b/Manifest.mbdb", "HomeDomain", "Library/SMS/sms.db"),
              "/b/3d0d7e5fb2ce288813306e4d4636395e047a3d28");
}

TEST(Mbdb, EdgeFiles)
{
    kx::test::TempDir dir;
    // Empty file: no record. Missing file: no record and nothing created.
    ASSERT_TRUE(kx::test::writeFile(dir.file("empty"), std::vector<uint8_t>{}));
    EXPECT_TRUE(walkFile(dir.file("empty")).seen.empty());
    EXPECT_TRUE(walkFile(dir.file("missing")).seen.empty());
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(dir.file("missing"))));

    // 1 to 6 bytes: one empty record at the end of the file.
    for (size_t n = 1; n <= 6; ++n) {
        const std::vector<uint8_t> header = {'m', 'b', 'd', 'b', 5, 0};
        ASSERT_TRUE(kx::test::writeFile(dir.file("short"), std::vector<uint8_t>(header.begin(), header.begin() + n)));
        const Walk w = walkFile(dir.file("short"));
        ASSERT_EQ(w.seen.size(), 1u) << n;
        EXPECT_EQ(w.seen[0].domain, "");
        EXPECT_EQ(w.seen[0].path, "");
        EXPECT_EQ(w.seen[0].position, n);
    }

    // Lengths 0 and 0xFFFF are empty strings of two bytes each.
    std::vector<uint8_t> bytes = {'m', 'b', 'd', 'b', 5, 0, 0xFF, 0xFF, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0xFF, 0xFF};
    // Six header bytes, five lengths of two bytes and the 40-byte block make 56, so the record
    // ends exactly with the file. Had 0xFFFF been taken as a length, the walk would have run past
    // the end at the first string.
    bytes.resize(bytes.size() + 40, 0);
    ASSERT_TRUE(kx::test::writeFile(dir.file("ffff"), bytes));
    Walk w = walkFile(dir.file("ffff"));
    ASSERT_EQ(w.seen.size(), 1u);
    EXPECT_EQ(w.seen[0].domain, "");
    EXPECT_EQ(w.seen[0].path, "");
    EXPECT_EQ(w.seen[0].position, bytes.size());

    // A record cut short: partial last record, then the end.
    BackupGenerator gen(dir.path() + "/b");
    ASSERT_TRUE(gen.makeAll());
    std::vector<uint8_t> full = kx::test::readFile(gen.mbdbPath());
    const size_t records = gen.entries().size();
    // Takes 30 of the 40 bytes of the last record's fixed block. Its strings are still complete,
    // so this walk hands it over and the number of calls stays the same.
    full.resize(full.size() - 30);
    ASSERT_TRUE(kx::test::writeFile(dir.file("cut"), full));
    w = walkFile(dir.file("cut"));
    ASSERT_EQ(w.seen.size(), records);
    EXPECT_EQ(w.seen.back().position, full.size());

    // A callback that asks to stop ends the walk.
    w = walkFile(gen.mbdbPath(), 1);
    // The record that asked for the stop has been delivered, and none follows.
    EXPECT_EQ(w.seen.size(), 1u);
}

TEST(Mbdb, GeneratedDamagedManifests)
{
    kx::test::TempDir dir;
    BackupGenerator gen(dir.path());
    ASSERT_TRUE(gen.makeAll());
    const size_t records = gen.entries().size();
    struct Case {
        MbdbDamage damage;
        size_t calls;
    };
    // The simple walk makes one call for a lone header and one for a record cut short. The 0xFFFF
    // case puts an empty record in front of the real ones, hence one more than the entries.
    const Case cases[] = {{MbdbDamage::Empty, 0},
                          {MbdbDamage::HeaderOnly, 1},
                          {MbdbDamage::CutShort, records},
                          {MbdbDamage::LengthFFFF, records + 1}};
    for (const Case& c : cases) {
        // Overwrites the manifest at the same path, so each case replaces the damage of the one
        // before.
        ASSERT_TRUE(gen.writeDamagedManifest(c.damage));
        const Walk w = walkFile(gen.mbdbPath());
        EXPECT_EQ(w.seen.size(), c.calls) << static_cast<int>(c.damage);
        if (c.damage == MbdbDamage::LengthFFFF) {
            EXPECT_EQ(w.seen[0].domain, "");
            EXPECT_EQ(w.seen[0].position, 56u);  // header, five 2-byte lengths, the 40-byte block
            // The real records follow the empty one, shifted by one place, which shows that the
            // walk stayed in step.
            EXPECT_EQ(w.seen[1].path, gen.entries()[0].path);
        }
    }
}

TEST(Mbdb, ReadOnlyManifestIsStillRead)
{
    kx::test::TempDir dir;
    BackupGenerator gen(dir.path());
    ASSERT_TRUE(gen.makeAll());
    QFile::setPermissions(QString::fromStdString(gen.mbdbPath()), QFile::ReadOwner);
    // Taken after the permissions are set, so the comparison covers the walk alone: it must
    // neither write to the folder nor need write access to the manifest.
    const std::string before = folderDigest(gen.folder());
    EXPECT_EQ(walkFile(gen.mbdbPath()).seen.size(), gen.entries().size());
    EXPECT_EQ(folderDigest(gen.folder()), before);
}

TEST(Sha1, MatchesQCryptographicHashAtBlockBoundaries)
{
    // SHA-1 pads with one byte and an 8-byte length in blocks of 64. So 55 is the longest text
    // that fits one block, 56 needs a second, and 119 and 120 are the same step one block later.
    for (int length : {0, 1, 3, 55, 56, 57, 63, 64, 65, 119, 120, 128, 1000}) {
        std::string text;
        // Runs through all 26 letters before it repeats (a, h, o, v, c and so on), so swapped
        // bytes or words change the digest.
        for (int i = 0; i < length; ++i)
            text += static_cast<char>('a' + (i * 7) % 26);
        unsigned char digest[20];
        calc_sha1(text.data(), length, digest);
        const QByteArray expected =
            QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Sha1);
        EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(digest), 20), expected) << "length " << length;
    }
    unsigned char digest[20];
    calc_sha1("", 0, digest);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(digest), 20).toHex(),
              "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    // The top bit must come round to the bottom: 0x80000001 turned by one is 0x00000003. A turn by
    // zero needs its own check, because shifting a 32-bit value by 32 is undefined in C++.
    EXPECT_EQ(rol(0x80000001u, 1), 0x00000003u);
    EXPECT_EQ(rol(0x12345678u, 0), 0x12345678u);
}

namespace {

// Keeps a copy of each record and never asks to stop, so the list shows exactly what the walk
// handed over.
int countWhole(const MbdbRecord& record, void* user)
{
    auto* seen = static_cast<std::vector<MbdbRecord>*>(user);
    seen->push_back(record);
    return 0;
}

}  // namespace

TEST(Mbdb, CheckedWalkTellsHowMuchOfTheManifestItRead)
{
    using State = MbdbWalkResult::State;
    kx::test::TempDir dir;
    BackupGenerator gen(dir.path() + "/b");
    ASSERT_TRUE(gen.makeAll());
    const std::vector<uint8_t> whole = encodeMbdb(gen.entries());
    const size_t n = gen.entries().size();
    std::vector<uint8_t> doubledEntries = whole;
    const std::vector<uint8_t> again = encodeMbdb(gen.entries());
    // Leaves out the six header bytes of the second copy, so the result is one valid manifest with
    // each record twice.
    doubledEntries.insert(doubledEntries.end(), again.begin() + 6, again.end());
    std::vector<uint8_t> otherMagic = whole;
    otherMagic[0] = 'M';
    std::vector<uint8_t> fffe = whole;
    fffe[6] = 0xFF;
    // Bytes 6 and 7 are the first string length. Unlike 0xFFFF, which stands for an empty string,
    // 0xFFFE is a real length of 65534 and far more than the file holds.
    fffe[7] = 0xFE;
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        // False leaves the file out altogether, which sets a missing manifest apart from an empty
        // one.
        bool write;
        State state;
        size_t records;   // whole records read
        // Differs from the records read when entries repeat: the doubled manifest is read as 2n
        // records, but n reach the callback.
        size_t handed;    // records given to the callback
        // Searched as part of the reason. The empty text used for whole manifests is found in
        // anything, so those rows do not check the reason.
        const char* reason;
    };
    const Case cases[] = {
        {"whole", whole, true, State::Whole, n, n, ""},
        {"one byte short", std::vector<uint8_t>(whole.begin(), whole.end() - 1), true, State::Partial, n - 1, n - 1,
         "its fixed block is cut short"},
        {"doubled", doubledEntries, true, State::Whole, 2 * n, n, ""},
        {"header alone", encodeMbdb({}), true, State::Whole, 0, 0, ""},
        {"header of 5 bytes", std::vector<uint8_t>(whole.begin(), whole.begin() + 5), true, State::Unreadable, 0, 0,
         "header is cut short (5 of 6 bytes)"},
        {"other header", otherMagic, true, State::Unreadable, 0, 0, "does not begin with the header"},
        {"first length 0xFFFE", fffe, true, State::Unreadable, 0, 0, "a string of 65534 bytes runs past the end"},
        {"empty", {}, true, State::Unreadable, 0, 0, "it is empty"},
        {"missing", {}, false, State::Unreadable, 0, 0, "it is missing"},
    };
    for (const Case& c : cases) {
        const std::string path = dir.file(std::string("m-") + c.name);
        if (c.write) {
            ASSERT_TRUE(kx::test::writeFile(path, c.bytes)) << c.name;
        }
        std::vector<MbdbRecord> seen;
        // Stricter than the simple walk: a lone header gives no record here instead of an empty
        // one, and a last record cut short is not handed over but turns the state to Partial.
        const MbdbWalkResult walk = mbdbcodec().WalkMbdb(path.c_str(), &countWhole, &seen, true);
        EXPECT_EQ(walk.state, c.state) << c.name;
        EXPECT_EQ(walk.records, c.records) << c.name;
        EXPECT_EQ(seen.size(), c.handed) << c.name;
        EXPECT_NE(walk.reason.find(c.reason), std::string::npos) << c.name << ": " << walk.reason;
        // What was handed over must match the first entries in order, also when the manifest is
        // doubled or cut, so neither repeats nor damage may shift the list.
        for (size_t i = 0; i < seen.size(); ++i) {
            EXPECT_EQ(seen[i].path, gen.entries()[i].path) << c.name;
            EXPECT_EQ(seen[i].mode, gen.entries()[i].mode) << c.name;
            EXPECT_EQ(seen[i].size, gen.entries()[i].size) << c.name;
            EXPECT_LE(seen[i].position, seen[i].fileSize) << c.name;
        }
    }
}
