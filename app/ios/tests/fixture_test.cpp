// The backup generator itself: description plists in both formats that a
// peer reader accepts, content files under their hashed names, and a manifest
// that lists every one of them.
#include <gtest/gtest.h>

#include <plist/plist.h>

#include <QFileInfo>

#include "engine_checks.h"
#include "ios_backup_fixture.h"
#include "safari_recover.h"

using namespace kx::iosfix;

namespace {

// A missing key and a value of another type both give an empty string, so a wrong plist fails the
// comparison in the test instead of crashing it.
std::string stringKey(plist_t dict, const char* key)
{
    plist_t node = plist_dict_get_item(dict, key);
    if (!node || plist_get_node_type(node) != PLIST_STRING)
        return {};
    char* value = nullptr;
    plist_get_string_val(node, &value);
    std::string out = value ? value : "";
    // libplist allocates the string it hands out and leaves it to the caller. The node itself
    // still belongs to the dictionary and is not freed here.
    free(value);
    return out;
}

}  // namespace

TEST(BackupGenerator, DescriptionPlistsInBothFormats)
{
    for (PlistFormat format : {PlistFormat::Xml, PlistFormat::Binary}) {
        kx::test::TempDir dir;
        BackupGenerator gen(dir.path());
        BackupOptions o;
        o.info = format;
        // Tied to the format so that two passes cover both values of the flag: XML goes with
        // unencrypted, binary with encrypted.
        o.encrypted = format == PlistFormat::Binary;
        ASSERT_TRUE(gen.makeAll(o));
        const std::string info = gen.folder() + "/Info.plist";
        const std::vector<uint8_t> head = kx::test::readFile(info);
        // Must stop the test when it fails, because the next check reads the first six bytes
        // without looking at the size.
        ASSERT_GE(head.size(), 8u);
        // Compares two truth values: the magic has to be there for binary and has to be absent for
        // XML.
        EXPECT_EQ(std::string(head.begin(), head.begin() + 6) == "bplist", format == PlistFormat::Binary);
        CPlistHandleKeeper root(ParsePList(info.c_str()));
        ASSERT_NE(root.get(), nullptr);
        EXPECT_EQ(stringKey(root.get(), "Device Name"), "Test iPhone");
        EXPECT_EQ(stringKey(root.get(), "Serial Number"), "F2LKX0000001");
        plist_t date = plist_dict_get_item(root.get(), "Last Backup Date");
        ASSERT_NE(date, nullptr);
        EXPECT_EQ(plist_get_node_type(date), PLIST_DATE);
        CPlistHandleKeeper manifest(ParsePList((gen.folder() + "/Manifest.plist").c_str()));
        plist_t encrypted = plist_dict_get_item(manifest.get(), "IsEncrypted");
        ASSERT_NE(encrypted, nullptr);
        // Starts non-zero, so that in the unencrypted pass a flag that was never written would
        // fail the check.
        uint8_t flag = 2;
        plist_get_bool_val(encrypted, &flag);
        EXPECT_EQ(flag != 0, o.encrypted);
        // An extra check by another reader, made only where the tool is installed; the checks
        // above do not depend on it.
        if (kx::test::haveTool("plistutil")) {
            const kx::test::RunResult r = kx::test::run({"plistutil", "-i", info, "-f", "xml"});
            EXPECT_NE(r.out.find("<key>Device Name</key>"), std::string::npos) << r.err;
        }
    }
}

TEST(BackupGenerator, ManifestListsEveryContentFile)
{
    kx::test::TempDir dir;
    BackupGenerator gen(dir.path());
    ASSERT_TRUE(gen.makeAll());
    size_t files = 0;
    size_t missing = 0;
    for (const MbdbEntry& e : gen.entries()) {
        const bool exists = QFileInfo::exists(QString::fromStdString(gen.contentPath(e.domain, e.path)));
        // Entries with this mode must have no content file and count neither as present nor as
        // missing.
        if (e.mode == 0x41ED) {
            EXPECT_FALSE(exists) << e.path;
            continue;
        }
        exists ? ++files : ++missing;
    }
    EXPECT_EQ(files, 15u);   // 6 databases, the history list, 8 media and other content files
    EXPECT_EQ(missing, 1u);  // the camera-roll record whose content is missing
    // Being there is not enough: each database must also open and hold at least one schema entry.
    for (const KnownFile* f : {&kCallHistory, &kAddressBook, &kSms, &kNotes, &kBookmarks, &kCalendar})
        EXPECT_GT(sqliteCount(gen.contentPath(*f), "select count(*) from sqlite_master"), 0) << f->path;
}
