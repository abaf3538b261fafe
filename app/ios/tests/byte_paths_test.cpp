// Paths are the file system's bytes: a backup whose folder name is not UTF-8
// (copied from another system, or renamed) reads exactly as the same backup
// under a plain name, an export to such a name writes that name and nothing
// else, and every file a count passes over because it is not a plain readable
// file is recorded with its name and reason.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "backup_files.h"
#include "engine_runner.h"
#include "ios_backup_fixture.h"
#include "kx/test_support.h"
#include "mbdb_recover.h"
#include "mbdb_size_recover.h"
#include "message_recover.h"
#include "path_helpers.h"
#include "photo_recover.h"
#include "record_export.h"
#include "safari_recover.h"

using namespace kx::iosfix;

namespace {

// Names that Qt's conversions would change: a Latin-1 byte, a lone
// continuation byte, and a cut multi-byte sequence.
const char* const kOddNames[] = {"b\xe4" "ckup", "back\x80up", "backup\xe2\x82"};

// The names in a folder, sorted (hidden ones included).
std::vector<std::string> namesIn(const std::string& folder)
{
    // The names are taken as raw bytes through readdir, without Qt's conversions, which are what
    // these tests guard against. A folder that cannot be opened gives an empty list.
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* d = ::readdir(dir))
            if (std::string(d->d_name) != "." && std::string(d->d_name) != "..")
                names.push_back(d->d_name);
        ::closedir(dir);
    }
    // readdir promises no order. std::string compares bytes as unsigned values, so "out\xc3" comes
    // before "out\xe2\x82" and that before "out\xff", the order the expected lists use.
    std::sort(names.begin(), names.end());
    return names;
}

// Keeps each type and count pair in order of arrival. It also passes the call on to RunRecorder,
// so the event list stays complete.
class SizeRecorder : public RunRecorder {
public:
    std::vector<std::pair<RecoverType, quint64>> sizes;
    void OnSize(RecoverType type, quint64 count) override
    {
        RunRecorder::OnSize(type, count);
        sizes.emplace_back(type, count);
    }
};

std::vector<std::pair<RecoverType, quint64>> countPass(const std::string& folder)
{
    CMbdbSizeRecover pass;
    SizeRecorder rec;
    EXPECT_TRUE(runEngine(pass, folder + "/Manifest.mbdb", rec));
    // These backups hold only plain files, so a file passed over here is a failure of its own,
    // even if the totals should happen to agree.
    for (const std::string& text : pass.Problems())
        ADD_FAILURE() << folder << ": " << text;
    return rec.sizes;
}

// Records of one engine run over `path`.
quint64 recordsOf(IRecoverBase&& engine, const std::string& path)
{
    // The rvalue parameter lets callers pass a temporary engine. It lives until the calling
    // expression ends, so its records can still be counted after the run.
    RunRecorder rec;
    EXPECT_TRUE(runEngine(engine, path, rec)) << path;
    return engine.GetItemCount();
}

struct Reads {
    std::vector<std::pair<RecoverType, quint64>> sizes;
    quint64 photos, cameraRoll, attachments, voiceMemos, safari, messages;
    // The sizes are compared as a sequence, so the same counts reported in another order also
    // count as a difference.
    bool operator==(const Reads& o) const
    {
        return sizes == o.sizes && photos == o.photos && cameraRoll == o.cameraRoll &&
               attachments == o.attachments && voiceMemos == o.voiceMemos && safari == o.safari &&
               messages == o.messages;
    }
};

Reads readAll(const std::string& folder)
{
    const std::string mbdb = folder + "/Manifest.mbdb";
    // The values are positional and must follow the field order of Reads. The last six share one
    // type, so a swapped pair would still compile. The photo engine takes the folder, the media
    // engines take the manifest, and the last two take the content file itself.
    return {countPass(folder),
            recordsOf(CPhotoRecover(), folder),
            recordsOf(CCameraRollRecover(), mbdb),
            recordsOf(CMessageAttachmentRecover(), mbdb),
            recordsOf(CVoiceMemoRecover(), mbdb),
            recordsOf(CSafariRecover(), folder + "/" + hashedName(kBookmarks.domain, kBookmarks.path)),
            recordsOf(CMessageRecover(), folder + "/" + hashedName(kSms.domain, kSms.path))};
}

}  // namespace

TEST(BytePaths, BackupUnderAnOddFolderNameReadsAsUnderAPlainOne)
{
    kx::test::TempDir dir;
    const std::string plain = dir.file("backup");
    BackupGenerator gen(plain);
    ASSERT_TRUE(gen.makeAll());
    const Reads want = readAll(plain);
    const MediaCounts media;
    // Ties the baseline to known numbers. Otherwise two reads that both found nothing would
    // compare as equal.
    ASSERT_EQ(want.photos, quint64(media.photos));
    ASSERT_EQ(want.cameraRoll, quint64(media.cameraRoll));
    ASSERT_GT(want.safari, BackupGenerator::standardHistory().size());  // bookmarks and the history
    std::string from = plain;
    for (const char* odd : kOddNames) {
        const std::string to = dir.file(odd);
        // The same folder is renamed from one odd name to the next, so the content stays identical
        // and only the name can cause a difference. A failed rename would break the chain, hence
        // ASSERT.
        ASSERT_EQ(::rename(from.c_str(), to.c_str()), 0) << odd;
        from = to;
        const Reads got = readAll(to);
        EXPECT_TRUE(got == want) << odd << ": photos " << got.photos << ", camera roll " << got.cameraRoll
                                 << ", safari " << got.safari << ", counted " << got.sizes.size();
    }
}

TEST(BytePaths, ExportToAnOddNameWritesThatNameAlone)
{
    kx::test::TempDir dir;
    // The literal is split because 'c' is a hex digit: written in one piece, the escape would run
    // on as \xe4c.
    const std::string backup = dir.file("b\xe4" "ckup");
    // The backup is generated under a plain name and then renamed, so the generator itself does
    // not have to cope with the odd bytes.
    BackupGenerator gen(dir.file("plain"));
    ASSERT_TRUE(gen.makeAll());
    ASSERT_EQ(::rename(dir.file("plain").c_str(), backup.c_str()), 0);
    CMessageRecover engine;
    RunRecorder rec;
    ASSERT_TRUE(runEngine(engine, backup + "/" + hashedName(kSms.domain, kSms.path), rec));
    ASSERT_GT(engine.GetItemCount(), 0u);
    // The tick counters are rebuilt together with the flags: each record is checked first and then
    // counted, so the counters and the records agree before the export.
    engine.ResetRef();
    for (quint64 i = 0; i < engine.GetItemCount(); ++i) {
        IDataChunk* record = engine.GetItem(i);
        record->checked = true;
        engine.InitRef(record->checked);
    }
    const struct Case {
        const char* folder;
        const char* file;
    } cases[] = {
        {"out\xff", "messages\xfe.txt"},
        {"out\xc3", "m\xe9ssages.xml"},
        {"out\xe2\x82", "messages\x80.xls"},
    };
    for (const Case& c : cases) {
        const std::string out = dir.file(c.folder);
        const std::string file = out + "/" + c.file;
        std::string reason;
        // None of the output folders exists yet, so the export has to make the folder as well as
        // the file, both under odd names.
        ASSERT_TRUE(SaveRecordsReplacing(&engine, file, &reason)) << c.file << ": " << reason;
        // One single entry means that neither a temporary file nor a second file under a converted
        // name stays behind.
        EXPECT_EQ(namesIn(out), std::vector<std::string>{c.file}) << c.file;
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0) << c.file;
        EXPECT_GT(st.st_size, 0) << c.file;
    }
    // The folders made are those named and no other.
    EXPECT_EQ(namesIn(dir.path()),
              (std::vector<std::string>{"b\xe4" "ckup", "out\xc3", "out\xe2\x82", "out\xff"}));
}

TEST(BytePaths, FolderMadeForACopyIsTheNameGiven)
{
    kx::test::TempDir dir;
    const std::string out = dir.file("media\xff/inner\x80");
    // Neither level exists beforehand, so the missing parent has to be made too, and the two names
    // carry different odd bytes.
    createPathA(out.c_str());
    EXPECT_TRUE(IsRealBackupFolder(out));
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"media\xff"});
    EXPECT_EQ(namesIn(dir.file("media\xff")), std::vector<std::string>{"inner\x80"});
    EXPECT_TRUE(FileExist(out.c_str()));
    // The two names differ in a single invalid byte. A conversion that replaced invalid bytes with
    // one common character would take them for the same folder.
    EXPECT_FALSE(FileExist(dir.file("media\xfe").c_str()));
}

TEST(BytePaths, CountNamesEveryFileItPassesOver)
{
    // A FIFO in place of one camera-roll photo, a link in place of another,
    // and a FIFO beside the content files: each is named with its reason and
    // left out of the counts.
    kx::test::TempDir dir;
    const std::string folder = dir.file("b\xe4" "ckup");
    ASSERT_TRUE(BackupGenerator(dir.file("plain")).makeAll());
    ASSERT_EQ(::rename(dir.file("plain").c_str(), folder.c_str()), 0);
    const std::string fifo = folder + "/" + hashedName("CameraRollDomain", "Media/DCIM/100APPLE/IMG_0001.JPG");
    const std::string link = folder + "/" + hashedName("CameraRollDomain", "Media/DCIM/100APPLE/IMG_0002.PNG");
    const std::string stray = folder + "/stray\xff";
    // mkfifo fails if the name is already taken, so the photo has to go first.
    ASSERT_EQ(::unlink(fifo.c_str()), 0);
    // Opening a FIFO for reading waits for a writer, and there is none here. An engine that opened
    // it without looking at its type would hang.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The photo is moved out and linked back, so the link leads to a readable file. It is passed
    // over for being a link, not for being broken.
    ASSERT_EQ(::rename(link.c_str(), dir.file("outside.png").c_str()), 0);
    ASSERT_EQ(::symlink(dir.file("outside.png").c_str(), link.c_str()), 0);
    ASSERT_EQ(::mkfifo(stray.c_str(), 0600), 0);

    CMbdbSizeRecover pass;
    SizeRecorder rec;
    ASSERT_TRUE(runEngine(pass, folder + "/Manifest.mbdb", rec));
    const MediaCounts media;
    const auto has = [&](RecoverType type, quint64 count) {
        return std::find(rec.sizes.begin(), rec.sizes.end(), std::make_pair(type, count)) != rec.sizes.end();
    };
    EXPECT_TRUE(has(RT_CAMERA_ROLL, quint64(media.cameraRoll - 2)));
    // Both replaced files are photos as well, so this count also falls by two. The stray FIFO was
    // not among the generated photos and changes no count.
    EXPECT_TRUE(has(RT_PHOTO, quint64(media.photos - 2)));
    const std::vector<std::string> want = {
        "Skipped " + fifo + ": it is not a regular file.",
        "Skipped " + link + ": it is a symbolic link.",
        "Skipped " + stray + ": it is not a regular file.",
    };
    std::vector<std::string> got = pass.Problems();
    // Both lists are sorted, so the test fixes which problems are named but not the order in which
    // they are met.
    std::sort(got.begin(), got.end());
    std::vector<std::string> sortedWant = want;
    std::sort(sortedWant.begin(), sortedWant.end());
    EXPECT_EQ(got, sortedWant);

    // The camera-roll engine and the folder engine name them too.
    CCameraRollRecover roll;
    RunRecorder rollRec;
    ASSERT_TRUE(runEngine(roll, folder + "/Manifest.mbdb", rollRec));
    EXPECT_EQ(roll.GetItemCount(), quint64(media.cameraRoll - 2));
    // This engine works from the manifest, which does not list the stray FIFO, so it names two
    // files. The photo engine below scans the folder itself and names three.
    EXPECT_EQ(roll.Problems().size(), 2u);
    CPhotoRecover photos;
    RunRecorder photoRec;
    ASSERT_TRUE(runEngine(photos, folder, photoRec));
    EXPECT_EQ(photos.GetItemCount(), quint64(media.photos - 2));
    EXPECT_EQ(photos.Problems().size(), 3u);
}

TEST(BytePaths, ListingKeepsTheBytesAndTellsWhatIsNotPlain)
{
    kx::test::TempDir dir;
    ASSERT_TRUE(kx::test::writeFile(dir.file("a\xff"), std::string("x")));
    ASSERT_TRUE(kx::test::writeFile(dir.file(".hidden"), std::string("x")));
    ASSERT_EQ(::mkdir(dir.file("sub\xfe").c_str(), 0700), 0);
    ASSERT_EQ(::mkfifo(dir.file("pipe").c_str(), 0600), 0);
    std::vector<std::string> told;
    std::vector<std::string>* previous = SetBackupProblemSink(&told);
    std::vector<BackupFolderEntry> entries;
    const bool listed = ListBackupFolder(dir.path(), entries);
    // The old sink is put back before any ASSERT. A failing ASSERT returns from the test, and the
    // sink would then still point at the destroyed local vector.
    SetBackupProblemSink(previous);
    ASSERT_TRUE(listed);
    // Folder order is not fixed, so the entries are sorted by name before they are checked by
    // index.
    std::sort(entries.begin(), entries.end(),
              [](const BackupFolderEntry& a, const BackupFolderEntry& b) { return a.name < b.name; });
    // Four names were made and two are listed: the hidden file and the subfolder are left out
    // without a message. The pipe is listed but marked as not plain, and it is the only one
    // reported.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "a\xff");
    EXPECT_EQ(entries[0].path, dir.file("a\xff"));
    EXPECT_TRUE(entries[0].plain);
    EXPECT_EQ(entries[1].name, "pipe");
    EXPECT_FALSE(entries[1].plain);
    EXPECT_EQ(told, std::vector<std::string>{"Skipped " + dir.file("pipe") + ": it is not a regular file."});
    EXPECT_FALSE(ListBackupFolder(dir.file("absent"), entries));
}
