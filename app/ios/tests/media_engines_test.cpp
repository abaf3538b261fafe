// The media engines over generated backups and folders: which files become
// records, their names and extensions, the exact reports, stops and the
// device-folder mode.
#include <gtest/gtest.h>

#include <QFileInfo>

#include <map>
#include <string>
#include <vector>

#include "engine_runner.h"
#include "ios_backup_fixture.h"
#include "kx/test_support.h"
#include "mbdb_codec.h"
#include "mbdb_recover.h"
#include "photo_recover.h"
#include "xml_serial.h"

using namespace kx::iosfix;

namespace {

// The byte position after each manifest record, by path.
std::map<std::string, quint64> recordPositions(const std::string& mbdb)
{
    // A path that occurs twice in the manifest keeps the position of its later record, because the
    // assignment overwrites the earlier one.
    std::map<std::string, quint64> out;
    // The lambda captures nothing, so the map has to reach it through the user pointer and be cast
    // back inside. The type passed as the last argument and the type in the cast must stay the
    // same.
    mbdbcodec().ParseMbdb(
        mbdb.c_str(),
        [](quint64 pos, quint64, const char*, const char* path, void* user) {
            (*static_cast<std::map<std::string, quint64>*>(user))[path] = pos;
            // Zero lets the walk go on to the next record. The tests look up several paths in one
            // map, so the walk must not end at the first.
            return 0;
        },
        &out);
    return out;
}

// QFileInfo gives size 0 for a missing file, and the callers subtract 1 from this unsigned value,
// so the manifest must exist before they ask.
quint64 fileSize(const std::string& path) { return static_cast<quint64>(QFileInfo(QString::fromStdString(path)).size()); }

// The cast is unchecked, so it fits only reports from the media engines. The opening and closing
// reports carry a null chunk, which stays null here and must be tested before use.
const PhotoChunk* chunkOf(const Report& r) { return static_cast<const PhotoChunk*>(r.chunk); }

// Domain and path together lead to the stored content file, while the path alone is the key into
// the position map. The extension and name are what the engine should produce, not what the path
// ends in.
struct WantRecord {
    const char* domain;
    const char* path;
    const char* ext;
    const char* name;
};

// Extra content under the media paths that must not count.
void addDecoys(BackupGenerator& gen)
{
    // These bytes lie outside the attachment and recording folders. The next two files sit in the
    // right folder with the wrong kind of content, an image among the recordings and a sound in
    // the camera roll. The last entry has the right path but is added as a record with no content
    // at all.
    ASSERT_TRUE(gen.addFile("MediaDomain", "Library/SMS/sms.db-copy", {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f'}));
    ASSERT_TRUE(gen.addFile("MediaDomain", "Media/Recordings/picture.png", pngImage()));
    ASSERT_TRUE(gen.addFile("CameraRollDomain", "Media/DCIM/100APPLE/IMG_0009.M4A", m4aSound()));
    gen.addRecord("MediaDomain", "Library/SMS/Attachments/ab/03/missing.jpg");
}

TEST(MediaEngines, ManifestEnginesTakeRecognisedContentUnderTheirPaths)
{
    kx::test::TempDir dir;
    BackupGenerator gen(dir.path());
    ASSERT_TRUE(gen.makeAll(BackupOptions{}) );
    addDecoys(gen);
    // The decoys were added after makeAll, so the manifest is written again to list them.
    // Positions and size are read only after that, or they would describe the shorter manifest.
    ASSERT_TRUE(gen.writeManifestMbdb());
    const auto positions = recordPositions(gen.mbdbPath());
    const quint64 size = fileSize(gen.mbdbPath());

    // One row drives one engine over the same manifest. The order of want matters, because entry i
    // is compared with report i + 1 and with item i.
    struct Case {
        const char* label;
        IRecoverBase* engine;
        RecoverType type;
        std::vector<WantRecord> want;
    };
    CCameraRollRecover camera;
    CMessageAttachmentRecover attachments;
    CVoiceMemoRecover memos;
    // Extensions follow the content and not the file name: IMG_0005.JPG is expected as .jpeg while
    // IMG_0001.JPG gives .jpg, and the .m4a memo becomes .mp4. The number in the name counts the
    // engine's own records from zero, so IMG_0005 is Image_000002.
    const Case cases[] = {
        {"camera roll", &camera, RT_CAMERA_ROLL,
         {{"CameraRollDomain", "Media/DCIM/100APPLE/IMG_0001.JPG", ".jpg", "Image_000000"},
          {"CameraRollDomain", "Media/DCIM/100APPLE/IMG_0002.PNG", ".png", "Image_000001"},
          {"CameraRollDomain", "Media/DCIM/100APPLE/IMG_0005.JPG", ".jpeg", "Image_000002"}}},
        {"attachments", &attachments, RT_MESSAGE_ATTACHMENT,
         {{"MediaDomain", "Library/SMS/Attachments/ab/01/IMG_0100.GIF", ".gif", "Image_000000"},
          {"MediaDomain", "Library/SMS/Attachments/ab/02/IMG_0101.jpeg", ".jpeg", "Image_000001"}}},
        {"voice memos", &memos, RT_VOICE_MEMO,
         {{"MediaDomain", "Media/Recordings/20130101 120000.m4a", ".mp4", "Sound_000000"}}},
    };
    for (const Case& c : cases) {
        RunRecorder rec;
        ASSERT_TRUE(runEngine(*c.engine, gen.mbdbPath(), rec)) << c.label;
        EXPECT_TRUE(c.engine->IsParsed()) << c.label;
        // One report opens the run, one follows for each record and one closes it. The camera roll
        // has 3 records and so 5 reports, which also proves that no decoy was reported.
        ASSERT_EQ(rec.reports.size(), c.want.size() + 2) << c.label;
        EXPECT_EQ(rec.reports.front().chunk, nullptr);
        EXPECT_EQ(rec.reports.front().process, 0u);
        EXPECT_EQ(rec.reports.back().chunk, nullptr);
        // Progress is measured in manifest bytes, and the closing report stands at the last byte,
        // one less than the total.
        EXPECT_EQ(rec.reports.back().process, size - 1);
        ASSERT_EQ(c.engine->GetItemCount(), c.want.size()) << c.label;
        // The index one past the last record gives null, not the last record again.
        EXPECT_EQ(c.engine->GetItem(c.want.size()), nullptr);
        for (size_t i = 0; i < c.want.size(); ++i) {
            const Report& r = rec.reports[i + 1];
            EXPECT_EQ(r.type, c.type);
            EXPECT_EQ(r.total, size);
            // The lookup uses at, which throws for a path the manifest lacks. The index operator
            // would quietly insert 0 and hide the mistake.
            EXPECT_EQ(r.process, positions.at(c.want[i].path)) << c.want[i].path;
            const PhotoChunk* p = chunkOf(r);
            ASSERT_NE(p, nullptr);
            // The report hands out the engine's own record and not a copy, so the two pointers are
            // equal.
            EXPECT_EQ(p, c.engine->GetItem(i));
            EXPECT_EQ(p->fn, gen.contentPath(c.want[i].domain, c.want[i].path)) << c.label;
            EXPECT_EQ(p->ext, c.want[i].ext) << c.want[i].path;
            EXPECT_EQ(p->name, c.want[i].name) << c.want[i].path;
            EXPECT_EQ(p->owner, c.engine);
            EXPECT_FALSE(p->checked);
            EXPECT_FALSE(p->deleted);
        }
        EXPECT_EQ(rec.events.front(), "begin");
        EXPECT_EQ(rec.events.back(), "end");
    }
}

TEST(MediaEngines, MissingManifestIsNotCreatedAndGivesOnlyTheOpeningReport)
{
    kx::test::TempDir dir;
    // The name is only built here and nothing writes the file. The run must still succeed, with a
    // total of 0 and no closing report, and the last check proves that looking for the manifest
    // did not create it.
    const std::string mbdb = dir.file("Manifest.mbdb");
    CCameraRollRecover engine;
    RunRecorder rec;
    ASSERT_TRUE(runEngine(engine, mbdb, rec));
    ASSERT_EQ(rec.reports.size(), 1u);
    EXPECT_EQ(rec.reports[0].process, 0u);
    EXPECT_EQ(rec.reports[0].total, 0u);
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(mbdb)));
}

TEST(MediaEngines, StopDuringTheManifestWalkStillSendsTheClosingReport)
{
    kx::test::TempDir dir;
    BackupGenerator gen(dir.path());
    ASSERT_TRUE(gen.makeAll());
    CCameraRollRecover engine;
    RunRecorder rec;
    // The recorder needs both the engine to stop and the number of reports to let through. The
    // opening report counts towards that number.
    rec.stopEngine = &engine;
    rec.stopAfter = 2;  // the opening report and the first record
    ASSERT_TRUE(runEngine(engine, gen.mbdbPath(), rec));
    ASSERT_EQ(rec.reports.size(), 3u);
    EXPECT_NE(rec.reports[1].chunk, nullptr);
    EXPECT_EQ(rec.reports[2].chunk, nullptr);
    // The closing report gives the end of the manifest even though the walk ended at the first
    // record. Progress therefore cannot tell a stopped run from a full one; IsParsed can.
    EXPECT_EQ(rec.reports[2].process, fileSize(gen.mbdbPath()) - 1);
    EXPECT_EQ(engine.GetItemCount(), 1u);
    EXPECT_FALSE(engine.IsParsed());
}

// A folder of files for the folder engines.
struct Folder {
    // The folder lasts as long as this object, and the records hold paths into it, so it is
    // declared before the engine in the tests.
    kx::test::TempDir dir;
    void put(const std::string& name, const std::vector<uint8_t>& bytes)
    {
        // A fatal assertion needs a function that returns void, and it leaves only this helper,
        // not the test that called it.
        ASSERT_TRUE(kx::test::writeFile(dir.file(name), bytes));
    }
};

TEST(MediaEngines, PhotoRunReportsImagesAndCountsEveryReadableFile)
{
    Folder f;
    f.put("a", pngImage());
    f.put("b", {'t', 'e', 'x', 't'});
    f.put("c", jpegJfif());
    f.put(".hidden", pngImage());
    CPhotoRecover engine;
    RunRecorder rec;
    ASSERT_TRUE(runEngine(engine, f.dir.path(), rec));
    ASSERT_EQ(rec.reports.size(), 4u);
    EXPECT_EQ(rec.reports[0].chunk, nullptr);
    EXPECT_EQ(rec.reports[0].process, 0u);
    // The hidden file is left out, so the total is 3. The text file is counted but gives no
    // record, which makes four reports: opening, two images and closing at 3 - 1 = 2.
    EXPECT_EQ(rec.reports[0].total, 3u);
    EXPECT_EQ(rec.reports[3].chunk, nullptr);
    EXPECT_EQ(rec.reports[3].process, 2u);
    // Listing order is the file system's: check by name instead.
    std::map<std::string, const PhotoChunk*> byFile;
    std::vector<quint64> processes;
    for (int i = 1; i <= 2; ++i) {
        const PhotoChunk* p = chunkOf(rec.reports[i]);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(rec.reports[i].type, RT_PHOTO);
        byFile[QFileInfo(QString::fromStdString(p->fn)).fileName().toStdString()] = p;
        processes.push_back(rec.reports[i].process);
    }
    ASSERT_EQ(byFile.size(), 2u);
    EXPECT_EQ(byFile["a"]->ext, ".png");
    EXPECT_EQ(byFile["c"]->ext, ".jpg");
    // Names are numbered in report order, so Image_000000 may belong to either a or c. That is why
    // this check goes by report while the extensions are checked by file name.
    EXPECT_EQ(chunkOf(rec.reports[1])->name, "Image_000000");
    EXPECT_EQ(chunkOf(rec.reports[2])->name, "Image_000001");
    EXPECT_EQ(byFile["a"]->fn, f.dir.file("a"));
    // The text file can be listed before, between or after the images, so the exact values vary
    // and only their rising order is fixed.
    EXPECT_LT(processes[0], processes[1]);
    // CalcCount counts the files that would become records, here 2, while GetFilesCount counts the
    // listed files, here 3. The second call also shows that blanks and line breaks around the path
    // are trimmed.
    EXPECT_EQ(engine.CalcCount(f.dir.path().c_str()), 2u);
    EXPECT_EQ(CPhotoRecover::GetFilesCount(("  " + f.dir.path() + "\n").c_str()), 3);
}

TEST(MediaEngines, EmptyOrMissingFolderGivesNoReportAtAll)
{
    kx::test::TempDir dir;
    // The three paths are an empty folder, a folder that does not exist and a path of blanks only.
    // A missing manifest still gives an opening report, but these runs give none and yet succeed.
    for (const std::string& path : {dir.path(), dir.file("absent"), std::string("  ")}) {
        CPhotoRecover photos;
        RunRecorder rec;
        ASSERT_TRUE(runEngine(photos, path, rec)) << path;
        EXPECT_TRUE(rec.reports.empty()) << path;
        CVideoRecover videos;
        RunRecorder rec2;
        ASSERT_TRUE(runEngine(videos, path, rec2)) << path;
        EXPECT_TRUE(rec2.reports.empty()) << path;
    }
}

TEST(MediaEngines, StopDuringAPhotoRunLeavesOutTheClosingReport)
{
    Folder f;
    // Twenty images leave plenty of work after the third report, so the run cannot end by itself
    // before the stop takes effect.
    for (int i = 0; i < 20; ++i)
        f.put("img" + std::to_string(i), pngImage());
    CPhotoRecover engine;
    RunRecorder rec;
    rec.stopEngine = &engine;
    rec.stopAfter = 3;
    ASSERT_TRUE(runEngine(engine, f.dir.path(), rec));
    // The opening report and two images are all that arrive. A stopped manifest walk still sends
    // its closing report, but a stopped folder run ends on a record; only the end event is common
    // to both.
    ASSERT_EQ(rec.reports.size(), 3u);
    EXPECT_NE(rec.reports.back().chunk, nullptr);
    EXPECT_FALSE(engine.IsParsed());
    EXPECT_EQ(rec.events.back(), "end");
}

TEST(MediaEngines, VideoRunTakesMovFilesInAnyCase)
{
    Folder f;
    f.put("clip.MOV", mp42Movie());
    // A single byte is no movie, so these files are taken by name alone. The DEL_ prefix marks a
    // video as deleted in upper or lower case.
    f.put("DEL_old.mov", {'x'});
    f.put("del_other.Mov", {'x'});
    f.put("notes.txt", {'x'});
    CVideoRecover engine;
    RunRecorder rec;
    ASSERT_TRUE(runEngine(engine, f.dir.path(), rec));
    ASSERT_EQ(engine.GetItemCount(), 3u);
    std::map<std::string, bool> deleted;
    for (quint64 i = 0; i < engine.GetItemCount(); ++i) {
        const auto* p = static_cast<const PhotoChunk*>(engine.GetItem(i));
        EXPECT_EQ(p->ext, ".mov");
        // Video records keep the file name as their name instead of a counted one, so the path can
        // be built back from it. The extension is given in lower case whatever the file has.
        EXPECT_EQ(p->fn, f.dir.file(p->name));
        deleted[p->name] = p->deleted;
    }
    EXPECT_EQ(deleted, (std::map<std::string, bool>{{"clip.MOV", false}, {"DEL_old.mov", true}, {"del_other.Mov", true}}));
    EXPECT_EQ(rec.reports.size(), 5u);
    EXPECT_EQ(engine.CalcCount(f.dir.path().c_str()), 3u);

    CVideoRecover onFile;
    RunRecorder rec2;
    // A path to a file instead of a folder gives no reports, even if the file itself would be
    // taken from its folder.
    ASSERT_TRUE(runEngine(onFile, f.dir.file("clip.MOV"), rec2));
    EXPECT_TRUE(rec2.reports.empty());
}

TEST(MediaEngines, DeviceFolderModePerClass)
{
    Folder f;
    // The three engines share this folder of seven files. MA_ in upper case selects attachments by
    // name, so one byte of content is enough. The camera roll and the memos go by content, which
    // is why ma_three counts as a picture and DEL_memo as a sound without any extension.
    f.put("MA_one.jpg", {'x'});
    f.put("MA_DEL_two", {'x'});
    f.put("ma_three", pngImage());
    f.put("DEL_pic", pngImage());
    f.put("memo.m4a", m4aSound());
    f.put("DEL_memo", m4aSound());
    f.put("del_pic2", gifImage());

    struct Want {
        std::string name;
        std::string ext;
        bool deleted;
    };
    // In this mode a record is named after its file, so the name serves as a key that does not
    // depend on listing order.
    auto collect = [&](IRecoverBase& engine) {
        std::map<std::string, Want> got;
        for (quint64 i = 0; i < engine.GetItemCount(); ++i) {
            const auto* p = static_cast<const PhotoChunk*>(engine.GetItem(i));
            EXPECT_EQ(p->fn, f.dir.file(p->name));
            got[p->name] = {p->name, p->ext, p->deleted};
        }
        return got;
    };
    auto run = [&](IRecoverBase& engine, RunRecorder& rec) {
        // The mode must be set before the run, since it decides whether the path is read as a
        // folder or as a manifest.
        engine.SetFromiOS(true);
        ASSERT_TRUE(runEngine(engine, f.dir.path(), rec));
        // At least two reports must exist before front and back are read, as both are undefined on
        // an empty vector. The assertion leaves only this lambda.
        ASSERT_GE(rec.reports.size(), 2u);
        EXPECT_EQ(rec.reports.front().process, 6u);  // total 7 files: opening report at total - 1
        EXPECT_EQ(rec.reports.front().chunk, nullptr);
        EXPECT_EQ(rec.reports.back().process, 6u);
        EXPECT_EQ(rec.reports.back().chunk, nullptr);
    };

    CMessageAttachmentRecover attachments;
    RunRecorder r1;
    run(attachments, r1);
    auto got = collect(attachments);
    ASSERT_EQ(got.size(), 2u);
    // The attachment engine gives no extension here, although the file name ends in .jpg.
    EXPECT_EQ(got["MA_one.jpg"].ext, "");
    EXPECT_FALSE(got["MA_one.jpg"].deleted);
    // The deletion mark is also found behind the MA_ prefix.
    EXPECT_TRUE(got["MA_DEL_two"].deleted);
    EXPECT_EQ(attachments.CalcCount(f.dir.path().c_str()), 2u);

    CCameraRollRecover camera;
    RunRecorder r2;
    run(camera, r2);
    got = collect(camera);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got["ma_three"].ext, ".png");
    EXPECT_FALSE(got["ma_three"].deleted);
    EXPECT_TRUE(got["DEL_pic"].deleted);
    // The deletion mark is case-sensitive in this mode, so del_pic2 is an ordinary picture, while
    // the video engine would treat such a prefix as deleted.
    EXPECT_FALSE(got["del_pic2"].deleted);
    EXPECT_EQ(got["del_pic2"].ext, ".gif");
    EXPECT_EQ(camera.CalcCount(f.dir.path().c_str()), 3u);

    CVoiceMemoRecover memos;
    RunRecorder r3;
    run(memos, r3);
    got = collect(memos);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got["memo.m4a"].ext, ".mp4");
    EXPECT_TRUE(got["DEL_memo"].deleted);
    EXPECT_EQ(memos.CalcCount(f.dir.path().c_str()), 2u);
}

TEST(MediaEngines, ExportWritesTickedRecordsOnly)
{
    Folder f;
    f.put("a", pngImage());
    f.put("b", gifImage());
    CPhotoRecover engine;
    RunRecorder rec;
    ASSERT_TRUE(runEngine(engine, f.dir.path(), rec));
    ASSERT_EQ(engine.GetItemCount(), 2u);
    {
        // Nothing is ticked yet, so the root element is written empty. A fresh serialiser is used
        // for each export to keep the two outputs apart.
        CXmlSerialImpl none;
        engine.Serial(&none);
        EXPECT_EQ(none.PrintForm(), "<Photos />\n");
    }
    auto* second = static_cast<PhotoChunk*>(engine.GetItem(1));
    second->checked = true;
    CXmlSerialImpl xml;
    engine.Serial(&xml);
    // Either file may be second in the listing, so the expected text is built from the record
    // itself.
    EXPECT_EQ(xml.PrintForm(), "<Photos>\n    <Item fn=\"" + second->fn + "\" ext=\"" + second->ext + "\" />\n</Photos>\n");
    // A null serialiser must be accepted without effect. Reset then drops the records and the
    // parsed state together.
    engine.Serial(nullptr);
    engine.Reset();
    EXPECT_EQ(engine.GetItemCount(), 0u);
    EXPECT_FALSE(engine.IsParsed());
}

}  // namespace
