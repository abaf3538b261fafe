// The counting pass over generated backups: the order and values of the
// counts, the exact progress sequence, stops, and a backup without databases.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "calendar_recover.h"
#include "call_recover.h"
#include "contact_recover.h"
#include "engine_runner.h"
#include "ios_backup_fixture.h"
#include "kx/test_support.h"
#include "mbdb_codec.h"
#include "mbdb_size_recover.h"
#include "message_recover.h"
#include "safari_recover.h"

using namespace kx::iosfix;

namespace {

// Runs the counting pass over generated backups and compares its reports with figures found
// another way: counts from the category engines and the known media files, positions from a
// separate parse of the manifest. The recorder keeps the counts in arrival order beside the
// reports its base class collects, so both sequences can be compared whole. Expected progress is
// an opening 0, seven database steps, media files at their manifest positions, one step per image,
// then total - 1. The stop settings go into the recorder before the run starts.
class CountRecorder : public RunRecorder {
public:
    std::vector<std::pair<RecoverType, quint64>> sizes;
    void OnSize(RecoverType type, quint64 count) override
    {
        RunRecorder::OnSize(type, count);
        sizes.emplace_back(type, count);
    }
    // Strips the reports down to their progress values, checking on the way that each is a
    // counting report without a record. EXPECT is needed here because ASSERT compiles only in
    // functions that return void.
    std::vector<quint64> processes() const
    {
        std::vector<quint64> out;
        for (const Report& r : reports) {
            EXPECT_EQ(r.type, RT_COUNTING);
            EXPECT_EQ(r.chunk, nullptr);
            out.push_back(r.process);
        }
        return out;
    }
};

quint64 fileSize(const std::string& path) { return static_cast<quint64>(QFileInfo(QString::fromStdString(path)).size()); }

// Keyed by path without the domain, so a repeated path keeps its last position. The lambda
// captures nothing, which lets it convert to a plain function pointer; the map travels through the
// user argument.
std::map<std::string, quint64> recordPositions(const std::string& mbdb)
{
    std::map<std::string, quint64> out;
    mbdbcodec().ParseMbdb(
        mbdb.c_str(),
        [](quint64 pos, quint64, const char*, const char* path, void* user) {
            (*static_cast<std::map<std::string, quint64>*>(user))[path] = pos;
            return 0;
        },
        &out);
    return out;
}

struct Backup {
    // Must stay declared before gen: members are built in declaration order, and gen takes this
    // folder's path.
    kx::test::TempDir dir;
    BackupGenerator gen{dir.path()};
    Backup()
    {
        EXPECT_TRUE(gen.makeAll());
        // Decoys: a PNG under the recordings, a sound under the camera roll.
        EXPECT_TRUE(gen.addFile("MediaDomain", "Media/Recordings/picture.png", pngImage()));
        EXPECT_TRUE(gen.addFile("CameraRollDomain", "Media/DCIM/100APPLE/IMG_0009.M4A", m4aSound()));
        // Comes after both decoys are added, so that the manifest can list them.
        EXPECT_TRUE(gen.writeManifestMbdb());
    }
    std::string db(const KnownFile& f) const { return gen.contentPath(f); }
};

TEST(CountingPass, CountsEveryCategoryWithTheExactProgress)
{
    Backup b;
    const std::string mbdb = b.gen.mbdbPath();
    const quint64 size = fileSize(mbdb);
    // Counts the files directly in the backup folder, the manifest included, and not those in
    // subfolders.
    const quint64 files = static_cast<quint64>(QDir(QString::fromStdString(b.dir.path())).entryList(QDir::Files).size());

    CMbdbSizeRecover pass;
    CountRecorder rec;
    ASSERT_TRUE(runEngine(pass, mbdb, rec));

    const std::vector<std::pair<RecoverType, quint64>> wantSizes = {
        {RT_CALL, CCallRecover().CalcCount(b.db(kCallHistory).c_str())},
        {RT_CONTACT, CContactRecover().CalcCount(b.db(kAddressBook).c_str())},
        {RT_MESSAGE, CMessageRecover().CalcCount(b.db(kSms).c_str())},
        {RT_NOTE, CNoteRecover().CalcCount(b.db(kNotes).c_str())},
        {RT_SAFARI, CSafariRecover().CalcCount(b.db(kBookmarks).c_str())},
        {RT_CALENDAR, CCalendarRecover().CalcCount(b.db(kCalendar).c_str())},
        {RT_REMINDER, CReminderRecover().CalcCount(b.db(kCalendar).c_str())},
        {RT_MESSAGE_ATTACHMENT, 2},
        {RT_CAMERA_ROLL, 3},
        {RT_VOICE_MEMO, 1},
        {RT_PHOTO, 6},  // five media images and the PNG under the recordings
    };
    EXPECT_EQ(rec.sizes, wantSizes);
    // Without this, a database that could not be read would pass as 0 == 0, since both sides come
    // from the same counting code.
    for (size_t i = 0; i < 7; ++i)
        EXPECT_GT(rec.sizes[i].second, 0u) << "database step " << i;

    // 0; 0..6; 7 + position per counted media file; 7 + S + k per image; total - 1.
    const auto pos = recordPositions(mbdb);
    // Eight values come before the walk, which is why the sorted stretch below starts at index 8;
    // the six media files end it at 14.
    std::vector<quint64> want = {0, 0, 1, 2, 3, 4, 5, 6};
    for (const char* p : {"Media/DCIM/100APPLE/IMG_0001.JPG", "Media/DCIM/100APPLE/IMG_0002.PNG",
                          "Media/DCIM/100APPLE/IMG_0005.JPG", "Media/Recordings/20130101 120000.m4a",
                          "Library/SMS/Attachments/ab/01/IMG_0100.GIF", "Library/SMS/Attachments/ab/02/IMG_0101.jpeg"})
        want.push_back(7 + pos.at(p));
    for (quint64 k = 0; k < 6; ++k)
        want.push_back(7 + size + k);
    // With six images the last image step is 7 + size + 5, while the closing report stands one
    // below the total.
    const quint64 total = size + 7 + files;
    want.push_back(total - 1);
    std::vector<quint64> got = rec.processes();
    // The walk reports in manifest order: sort only that stretch of both.
    std::sort(want.begin() + 8, want.begin() + 14);
    // The end is capped by the number of reports, so a run with 8 to 13 of them is sorted no
    // further than its end.
    std::sort(got.begin() + 8, got.begin() + std::min<size_t>(14, got.size()));
    EXPECT_EQ(got, want);
    for (const Report& r : rec.reports)
        EXPECT_EQ(r.total, total);
    EXPECT_EQ(pass.GetItemCount(), 0u);
}

TEST(CountingPass, BackupWithoutDatabasesOrManifest)
{
    kx::test::TempDir dir;
    const std::string mbdb = dir.file("Manifest.mbdb");
    CMbdbSizeRecover pass;
    CountRecorder rec;
    ASSERT_TRUE(runEngine(pass, mbdb, rec));
    const std::vector<std::pair<RecoverType, quint64>> want = {
        {RT_CALL, 0},     {RT_CONTACT, 0},  {RT_MESSAGE, 0},           {RT_NOTE, 0},
        {RT_SAFARI, 0},   {RT_CALENDAR, 0}, {RT_REMINDER, 0},          {RT_MESSAGE_ATTACHMENT, 0},
        {RT_CAMERA_ROLL, 0}, {RT_VOICE_MEMO, 0},
    };
    EXPECT_EQ(rec.sizes, want);  // an empty folder: no Photos count
    EXPECT_EQ(rec.processes(), (std::vector<quint64>{0, 0, 1, 2, 3, 4, 5, 6}));  // and no closing report
    EXPECT_EQ(rec.events.back(), "end");
    // The pass must not create the manifest it failed to find.
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(mbdb)));
}

TEST(CountingPass, StopsEndWithOnlyTheClosingReport)
{
    // The reports field is stopAfterReports plus the closing one. Stopping at the third report (0,
    // 0, 1) leaves the call and contact counts; the ninth is the first media file, after all seven
    // database counts.
    struct Case {
        const char* label;
        size_t stopAfterReports;
        size_t sizes;
        size_t reports;
    } cases[] = {
        {"after the contact count", 3, 2, 4},
        {"during the walk", 9, 7, 10},
    };
    for (const Case& c : cases) {
        Backup b;
        CMbdbSizeRecover pass;
        CountRecorder rec;
        rec.stopEngine = &pass;
        rec.stopAfter = c.stopAfterReports;
        ASSERT_TRUE(runEngine(pass, b.gen.mbdbPath(), rec)) << c.label;
        EXPECT_EQ(rec.sizes.size(), c.sizes) << c.label;
        ASSERT_EQ(rec.reports.size(), c.reports) << c.label;
        // The ASSERT above guarantees at least one report, so back() is valid. A stopped run
        // closes with the same value as a full one.
        EXPECT_EQ(rec.reports.back().process, rec.reports.back().total - 1) << c.label;
        EXPECT_EQ(rec.events.back(), "end") << c.label;
        EXPECT_FALSE(pass.IsParsed()) << c.label;
    }
}

}  // namespace
