// The copy-out kit on its own: a block copy that a stop ends at the next
// block and leaves no part behind, failures with their reasons and one
// message for them, names that never overwrite, a find written once per
// Recover, the private preview folder, and the destination guard's byte
// ranges over a private sysfs.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstring>

#include "copy_out.h"

namespace {

// Stands in for the disk. The byte at absolute offset n is n * 7 cut to eight bits, so offset 37
// gives 259 - 256 = 3. A test can then work out the right content of a file without keeping a
// source file. With `failAt` set, the read of that index, counted from 0, reports failure.
copyout::ReadBlock pattern(int* reads = nullptr, int failAt = -1)
{
    // The counter is captured as a pointer, so it must outlive the returned function. The tests
    // keep it in a local beside the copy call.
    return [reads, failAt](uint8_t* buf, uint32_t length, uint64_t offset) {
        // Takes the index of this read before counting it. Without a counter the index is 0 on
        // each call, so a `failAt` of 1 or more works only together with `reads`.
        const int n = reads ? (*reads)++ : 0;
        for (uint32_t i = 0; i < length; ++i)
            buf[i] = static_cast<uint8_t>((offset + i) * 7);
        // The buffer has been filled even when the read reports failure. A test that then finds
        // zeros in the copy has shown that the failed block's buffer was not written out. The
        // default of -1 matches no index, so such a reader does not fail.
        return n != failAt;
    };
}

// Builds the content a whole copy must have, with the same formula as pattern() starting at offset
// 0. The size is narrowed to int, which is ample for the few kilobytes used here.
QByteArray expected(uint64_t size)
{
    // Sized up front so that the loop can assign by index.
    QByteArray out(static_cast<int>(size), '\0');
    for (uint64_t i = 0; i < size; ++i)
        out[static_cast<int>(i)] = static_cast<char>(static_cast<uint8_t>(i * 7));
    return out;
}

// Reads a file back for comparison after the copy has closed it.
QByteArray bytesOf(const QString& path)
{
    QFile f(path);
    // A file that cannot be opened gives a marker text instead of an empty array, so a missing
    // file is not mistaken for an empty one and the failed comparison shows what happened.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

}  // namespace

// Qt Test runs the private slots in the order declared and calls a slot ending in _data first to
// supply the rows for its namesake. The slots share one temporary folder, so each test, and each
// row that writes recovered files, works under a name of its own there.
class KestrixCopyOutTest : public QObject {
    Q_OBJECT
private slots:
    void copiesInBlocksWhole();
    void stopEndsAtTheNextBlockAndRemovesThePart();
    void pauseHoldsBeforeABlock();
    void readFailureKeepsTheFileAndIsTold();
    void takenDataKeepsTheFileAndIsTold_data();
    void takenDataKeepsTheFileAndIsTold();
    void uncreatableFolderIsToldWithItsReason();
    void everyFileNotWholeIsNamed_data();
    void everyFileNotWholeIsNamed();
    void foldersNotEnteredAreToldNotSuccess_data();
    void foldersNotEnteredAreToldNotSuccess();
    void namesNeverOverwriteAndFindsAreWrittenOnce();
    void previewFolderIsPrivate();
    void guardComparesByteRanges_data();
    void guardComparesByteRanges();

private:
    // Removed with all its content when the test object is destroyed, so files stay on disk from
    // one test to the next during the run.
    QTemporaryDir m_dir;
};

// A size that is no multiple of the block size: 10000 bytes are two blocks of 4096 and a last one
// of 1808, hence three reads.
void KestrixCopyOutTest::copiesInBlocksWhole()
{
    copyout::Run run(m_dir.filePath(QStringLiteral("whole")));
    int reads = 0;
    // Names found on a disk may not steer the destination. The slash in "a/b" becomes an
    // underscore, so it stays one folder, and ".." gets an underscore in front, so it cannot climb
    // out of the destination.
    const QString folder = run.folder({QStringLiteral("a/b"), QStringLiteral("..")});
    QCOMPARE(folder, m_dir.filePath(QStringLiteral("whole/a_b/_..")));
    QCOMPARE(run.copy(folder, QStringLiteral("f.bin"), 10000, 4096, pattern(&reads), {}), copyout::Outcome::Done);
    QCOMPARE(reads, 3);
    QCOMPARE(bytesOf(folder + QStringLiteral("/f.bin")), expected(10000));
    QCOMPARE(run.tally.doneCount(), 1);
    QCOMPARE(run.tally.failedCount(), 0);
}

// An empty text stands for data that nothing has overwritten; any other text is the reason to be
// told.
void KestrixCopyOutTest::takenDataKeepsTheFileAndIsTold_data()
{
    QTest::addColumn<QString>("taken");
    QTest::newRow("nothing taken") << QString();
    QTest::newRow("clusters in use") << QStringLiteral("may hold another file's data: 2 of 3 clusters are in use");
}

void KestrixCopyOutTest::takenDataKeepsTheFileAndIsTold()
{
    QFETCH(QString, taken);
    // The length of the text keeps the rows apart. In a shared folder the second row would find
    // f.bin already there and write under another name, and the path checked below would be wrong.
    copyout::Run run(m_dir.filePath(QStringLiteral("taken-%1").arg(taken.size())));
    const QString folder = run.folder({QStringLiteral("d")});
    kx::found::RecordReader reader;
    reader.size = 10000;
    reader.blockSize = 4096;
    reader.read = pattern();
    // Holds its own copy of the text, so the reader does not depend on the local variable.
    reader.taken = [taken] { return taken.toStdString(); };
    const QString path = folder + QStringLiteral("/f.bin");
    QCOMPARE(run.copy(folder, QStringLiteral("f.bin"), reader, {}),
             taken.isEmpty() ? copyout::Outcome::Done : copyout::Outcome::Failed);
    // The bytes that are there are written either way.
    QCOMPARE(bytesOf(path), expected(10000));
    // A file that may hold foreign data counts as failed and not also as done, although its bytes
    // were written.
    QCOMPARE(run.tally.failedCount(), taken.isEmpty() ? 0 : 1);
    QCOMPARE(run.tally.doneCount(), taken.isEmpty() ? 1 : 0);
    if (!taken.isEmpty()) {
        // Both values go into one arg() call, which replaces both places of %1 and does not search
        // the inserted path for further markers.
        QCOMPARE(copyout::failureText(run.tally),
                 QStringLiteral("1 of 1 files could not be recovered completely.\n\"%1\" %2\nNot recovered whole:\n%1")
                     .arg(path, taken));
        // The details list the bare path; the reason is only in the text.
        QCOMPARE(copyout::failureDetails(run.tally), path);
    }
}

// Asks for 100 blocks but stops after two, so the part file exists when the stop arrives.
void KestrixCopyOutTest::stopEndsAtTheNextBlockAndRemovesThePart()
{
    copyout::Run run(m_dir.filePath(QStringLiteral("stop")));
    int reads = 0;
    // The second member of Control is the stop question. It turns true once two reads are counted,
    // so the copy must ask again before the third.
    const copyout::Control control{{}, [&reads] { return reads >= 2; }};
    const QString folder = run.folder({});
    QCOMPARE(run.copy(folder, QStringLiteral("big.bin"), 100 * 4096, 4096, pattern(&reads), control),
             copyout::Outcome::Stopped);
    QCOMPARE(reads, 2);  // not one block more
    QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/big.bin")));
    QVERIFY(run.tally.stopped());
    // A stop is the user's choice and is tallied apart from failures.
    QCOMPARE(run.tally.failedCount(), 0);
}

// Calls the path-level copy directly, without a Run, and records the order of the calls.
void KestrixCopyOutTest::pauseHoldsBeforeABlock()
{
    QStringList steps;
    // The first member of Control is the pause hook. A real one may block here, so it has to come
    // before the read and not after it.
    const copyout::Control control{[&steps] { steps << QStringLiteral("pause"); }, {}};
    // Leaves the buffer untouched, because only the order of the steps is checked, not the
    // content.
    const copyout::ReadBlock read = [&steps](uint8_t*, uint32_t, uint64_t) {
        steps << QStringLiteral("read");
        return true;
    };
    QVERIFY(copyout::copyToPath(m_dir.filePath(QStringLiteral("paused.bin")), 8192, 4096, read, control));
    // 8192 bytes in blocks of 4096 give two rounds, each with its own pause.
    QCOMPARE(steps, (QStringList{"pause", "read", "pause", "read"}));
}

void KestrixCopyOutTest::readFailureKeepsTheFileAndIsTold()
{
    copyout::Run run(m_dir.filePath(QStringLiteral("unreadable")));
    const QString folder = run.folder({});
    int reads = 0;
    // Index 1 is the second block, so the first 4096 bytes are good and the rest fail.
    QCOMPARE(run.copy(folder, QStringLiteral("r.bin"), 8192, 4096, pattern(&reads, 1), {}), copyout::Outcome::Failed);
    // A whole file after the failed one shows that a failure does not end the Run, and it makes
    // the total in the text 2.
    QCOMPARE(run.copy(folder, QStringLiteral("s.bin"), 4096, 4096, pattern(), {}), copyout::Outcome::Done);
    // The readable block is there, the other is zeros, and the copy is not called whole.
    const QByteArray got = bytesOf(folder + QStringLiteral("/r.bin"));
    QCOMPARE(got.left(4096), expected(4096));
    // The failed block is filled with zeros at its full length, so the file keeps its size of
    // 8192.
    QCOMPARE(got.mid(4096), QByteArray(4096, '\0'));
    const QString path = folder + QStringLiteral("/r.bin");
    // The reader reports only false, so the "Input/output error" wording is supplied by the copy
    // code.
    QCOMPARE(copyout::failureText(run.tally),
             QStringLiteral("1 of 2 files could not be recovered completely.\n"
                            "Could not read all of \"%1\" from the disk: Input/output error\n"
                            "Not recovered whole:\n%1")
                 .arg(path));
    QCOMPARE(copyout::failureDetails(run.tally), path);
}

void KestrixCopyOutTest::uncreatableFolderIsToldWithItsReason()
{
    // Nothing can be created below /proc, not even by root; a path through a
    // file fails for everyone.
    const QString file = m_dir.filePath(QStringLiteral("plain"));
    // The temporary QFile closes at the end of the statement and leaves an empty plain file
    // behind, which the second destination then tries to use as a folder.
    QVERIFY(QFile(file).open(QIODevice::WriteOnly));
    for (const QString& dest : {QStringLiteral("/proc/kestrix-copy-test"), file + QStringLiteral("/dest")}) {
        copyout::Run run(dest);
        const QString folder = run.folder({QStringLiteral("x")});
        QVERIFY(folder.isEmpty());
        // An empty folder name may be passed on to copy(), which counts the file as failed.
        // Callers thus need no check of their own, and each file still appears in the tally.
        QCOMPARE(run.copy(folder, QStringLiteral("a"), 10, 4096, pattern(), {}), copyout::Outcome::Failed);
        QCOMPARE(run.copy(folder, QStringLiteral("b"), 10, 4096, pattern(), {}), copyout::Outcome::Failed);
        const QString text = copyout::failureText(run.tally);
        QVERIFY2(text.startsWith(QStringLiteral("2 of 2 files could not be recovered completely.\nCould not create \"")),
                 qPrintable(text));
        // The first reason of its kind only, then the two files by name.
        const QString reasons = text.section(QStringLiteral("\nNot recovered whole:\n"), 0, 0);
        // One line break means two lines: the count and a single reason, though two files failed
        // for it.
        QCOMPARE(reasons.count(QLatin1Char('\n')), 1);
        // The files are named by the path they would have had, even though folder() gave back an
        // empty string.
        QCOMPARE(text.section(QStringLiteral("\nNot recovered whole:\n"), 1),
                 QStringLiteral("%1/x/a\n%1/x/b").arg(dest));
        QVERIFY2(!text.endsWith(QStringLiteral("the system gave no reason")), qPrintable(text));
    }
}

void KestrixCopyOutTest::everyFileNotWholeIsNamed_data()
{
    QTest::addColumn<int>("failing");
    QTest::addColumn<int>("inText");
    QTest::newRow("one") << 1 << 1;
    // The rows are built from the limit itself, so they stay on both sides of it if the constant
    // changes. The second column is the smaller of the failure count and the limit.
    QTest::newRow("limit - 1") << copyout::kNamedInText - 1 << copyout::kNamedInText - 1;
    QTest::newRow("limit") << copyout::kNamedInText << copyout::kNamedInText;
    QTest::newRow("limit + 1") << copyout::kNamedInText + 1 << copyout::kNamedInText;
    QTest::newRow("many") << 40 << copyout::kNamedInText;
}

// Each file the disk did not give whole is named: the first few in the text,
// every one in the details; whole files are never named.
void KestrixCopyOutTest::everyFileNotWholeIsNamed()
{
    QFETCH(int, failing);
    QFETCH(int, inText);
    copyout::Run run(m_dir.filePath(QStringLiteral("not-whole-%1").arg(failing)));
    const QString folder = run.folder({});
    QStringList lost;
    for (int i = 0; i < failing; ++i) {
        // Starts again at 0 for each file, so that index 1 means the second block of this file and
        // not of the whole run.
        int reads = 0;
        QCOMPARE(run.copy(folder, QStringLiteral("bad%1.bin").arg(i), 8192, 4096, pattern(&reads, 1), {}),
                 copyout::Outcome::Failed);
        lost << folder + QStringLiteral("/bad%1.bin").arg(i);
        QCOMPARE(run.copy(folder, QStringLiteral("good%1.bin").arg(i), 4096, 4096, pattern(), {}),
                 copyout::Outcome::Done);
    }
    const QString text = copyout::failureText(run.tally);
    // The file total is 2 * failing, since each bad file is followed by a good one. Only the first
    // file's reason is given, directly before the list of names.
    QVERIFY2(text.startsWith(QStringLiteral("%1 of %2 files could not be recovered completely.\n"
                                            "Could not read all of \"%3\" from the disk: Input/output error\n"
                                            "Not recovered whole:\n")
                                 .arg(failing)
                                 .arg(2 * failing)
                                 .arg(lost.first())),
             qPrintable(text));
    // A listed name ends at a line break or at the end of the text. The reason line also holds the
    // first path, but with a quote mark after it, so that mention does not count as listed.
    for (int i = 0; i < failing; ++i)
        QCOMPARE(text.contains(lost[i] + QLatin1Char('\n')) || text.endsWith(lost[i]), i < inText);
    QVERIFY2(!text.contains(QStringLiteral("good")), qPrintable(text));
    // With 40 failures the count is 40 less the limit. Up to the limit it would be 0, and the next
    // check makes sure that the line is then absent.
    const QString more = QStringLiteral("\n... and %1 more (all are listed in the details).").arg(failing - inText);
    QCOMPARE(text.endsWith(more), failing > inText);
    QCOMPARE(copyout::failureDetails(run.tally), lost.join(QLatin1Char('\n')));
}

void KestrixCopyOutTest::foldersNotEnteredAreToldNotSuccess_data()
{
    QTest::addColumn<int>("skipped");
    QTest::addColumn<int>("failing");
    QTest::newRow("one folder, every file whole") << 1 << 0;
    QTest::newRow("one folder and a file not whole") << 1 << 1;
    // One folder past the limit leaves exactly one unnamed, which is the "1 more" expected below.
    QTest::newRow("limit + 1 folders") << copyout::kNamedInText + 1 << 0;
}

// A ticked folder the copy did not enter is told with its reason, after the
// files not recovered whole; a Recover whose every file was whole still ends
// in that failure text, never in the offer of success; the details name it.
void KestrixCopyOutTest::foldersNotEnteredAreToldNotSuccess()
{
    QFETCH(int, skipped);
    QFETCH(int, failing);
    copyout::Run run(m_dir.filePath(QStringLiteral("skipped-%1-%2").arg(skipped).arg(failing)));
    const QString folder = run.folder({});
    QCOMPARE(run.copy(folder, QStringLiteral("good.bin"), 4096, 4096, pattern(), {}), copyout::Outcome::Done);
    for (int i = 0; i < failing; ++i) {
        int reads = 0;
        QCOMPARE(run.copy(folder, QStringLiteral("bad%1.bin").arg(i), 8192, 4096, pattern(&reads, 1), {}),
                 copyout::Outcome::Failed);
    }
    QStringList why, where;
    for (int i = 0; i < skipped; ++i) {
        why << QStringLiteral("\"P/A/L%1\" is \"P\" again.").arg(i);
        where << QStringLiteral("P/A/L%1").arg(i);
        // Takes the reason first and the path second: the text shows the reason, the details show
        // the path.
        run.tally.folderSkipped(why.last(), where.last());
    }
    const QString text = copyout::failureText(run.tally);
    // With no failed file the line with the file count is left out, so the text does not begin
    // with "0 of 1 files". With one failed file it begins with "1 of 2 files".
    QCOMPARE(text.startsWith(QStringLiteral("%1 of %2 files").arg(failing).arg(failing + 1)), failing > 0);
    const QString head = skipped == 1 ? QStringLiteral("1 folder was not copied:\n")
                                      : QStringLiteral("%1 folders were not copied:\n").arg(skipped);
    QVERIFY2(text.contains(head + why.first()), qPrintable(text));
    QCOMPARE(text.endsWith(QStringLiteral("\n... and 1 more (all are listed in the details).")),
             skipped > copyout::kNamedInText);
    // Folders come last in the details, after any files that were not whole.
    QVERIFY2(copyout::failureDetails(run.tally).endsWith(where.join(QLatin1Char('\n'))),
             qPrintable(copyout::failureDetails(run.tally)));
    // What the user then sees: the failure box, and nothing after it.
    QString shown;
    // The message box runs its own event loop inside tellOutcome(), so this test cannot go on
    // until the box closes. The timer has to be running beforehand to answer it from within that
    // loop.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&shown, &poll] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal)
            return;
        auto* box = qobject_cast<QMessageBox*>(modal);
        // If another kind of dialog appears, its class name is stored, so the comparison at the
        // end shows what came up instead.
        shown = box ? box->text() : QString::fromLatin1(modal->metaObject()->className());
        // Stopping here means that only one dialog is answered; a second would not be closed
        // unnoticed.
        poll.stop();
        qobject_cast<QDialog*>(modal)->done(0);
    });
    poll.start(5);
    copyout::tellOutcome(nullptr, run.tally, m_dir.path());
    QCOMPARE(shown, text);
}

void KestrixCopyOutTest::namesNeverOverwriteAndFindsAreWrittenOnce()
{
    const QString dest = m_dir.filePath(QStringLiteral("names"));
    QVERIFY(QDir().mkpath(dest));
    QFile mine(dest + QStringLiteral("/x.jpg"));
    QVERIFY(mine.open(QIODevice::WriteOnly) && mine.write("mine") == 4);
    // Closing flushes the four bytes to disk before the copy looks at the folder.
    mine.close();
    copyout::Run run(dest);
    const QString folder = run.folder({});
    QCOMPARE(run.copy(folder, QStringLiteral("x.jpg"), 5, 4096, pattern(), {}), copyout::Outcome::Done);
    QCOMPARE(bytesOf(dest + QStringLiteral("/x.jpg")), QByteArray("mine"));
    QCOMPARE(bytesOf(dest + QStringLiteral("/x (2).jpg")), expected(5));
    // Only the address of this variable matters: it is the identity by which the Run remembers a
    // find.
    int find = 0;
    // The first call answers true and also records the find, so the order of these two checks
    // matters.
    QVERIFY(run.firstTime(&find));
    QVERIFY(!run.firstTime(&find));
    // Two folders of one name in one Recover are one folder.
    QCOMPARE(run.folder({QStringLiteral("X")}), run.folder({QStringLiteral("X")}));
}

void KestrixCopyOutTest::previewFolderIsPrivate()
{
    const QString folder = copyout::previewFolder();
    QVERIFY(!folder.isEmpty());
    QVERIFY(folder != QDir::tempPath());
    // Masks out the owner and group bits and requires that everyone else has no access at all.
    QCOMPARE(QFileInfo(folder).permissions() & (QFile::ReadOther | QFile::WriteOther | QFile::ExeOther),
             QFile::Permissions());
    // Leaves a file behind so that the next call has something to clear away.
    QVERIFY(QFile(folder + QStringLiteral("/old")).open(QIODevice::WriteOnly));
    // With true the folder is emptied but keeps its path.
    QCOMPARE(copyout::previewFolder(true), folder);
    QVERIFY(QDir(folder).isEmpty());
}

void KestrixCopyOutTest::guardComparesByteRanges_data()
{
    QTest::addColumn<bool>("loopOverImage");
    QTest::addColumn<qulonglong>("fsStart");
    QTest::addColumn<qulonglong>("fsSize");
    QTest::addColumn<bool>("refused");
    constexpr qulonglong kMiB = 1024 * 1024;
    // The partition: 1 MiB to 3 MiB of the image.
    QTest::newRow("the partition itself") << true << kMiB << 2 * kMiB << true;
    // Covers 2 to 6 MiB, so it shares the last MiB of the partition.
    QTest::newRow("overlapping its end") << true << 2 * kMiB << 4 * kMiB << true;
    QTest::newRow("the whole image") << true << qulonglong(0) << 8 * kMiB << true;
    // Starts at 3 MiB, exactly where the partition ends. Ends are exclusive, so touching is not
    // overlapping.
    QTest::newRow("after it") << true << 3 * kMiB << kMiB << false;
    // A size of 0 makes the test write no size file at all. Only the start is known then, and 0
    // lies before the partition.
    QTest::newRow("no size known, elsewhere") << true << qulonglong(0) << qulonglong(0) << false;
    // The same byte range as the first row, but in another file, so equal numbers alone must not
    // refuse it.
    QTest::newRow("a loop over another file") << false << kMiB << 2 * kMiB << false;
}

void KestrixCopyOutTest::guardComparesByteRanges()
{
    QFETCH(bool, loopOverImage);
    QFETCH(qulonglong, fsStart);
    QFETCH(qulonglong, fsSize);
    QFETCH(bool, refused);
    const QString image = m_dir.filePath(QStringLiteral("disk.img"));
    const QString other = m_dir.filePath(QStringLiteral("other.img"));
    for (const QString& f : {image, other}) {
        QFile file(f);
        // Only the length is set; no content is needed, as the guard is tested on ranges.
        QVERIFY(file.open(QIODevice::WriteOnly) && file.resize(8 * 1024 * 1024));
    }
    // A private sysfs: the destination's device is a loop device over a file.
    QTemporaryDir sys;
    const QString dest = m_dir.filePath(QStringLiteral("dest"));
    QVERIFY(QDir().mkpath(dest));
    struct stat st {};
    // The device number of the real destination folder is needed because the private sysfs is
    // looked up by it.
    QVERIFY(::stat(QFile::encodeName(dest).constData(), &st) == 0);
    const QString loop = sys.filePath(QStringLiteral("devices/loop7"));
    QVERIFY(QDir().mkpath(loop + QStringLiteral("/loop")));
    // Ends the text with a line break, as sysfs files do, and therefore expects one byte more than
    // the text.
    auto write = [](const QString& path, const QByteArray& text) {
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write(text + '\n') == text.size() + 1;
    };
    QVERIFY(write(loop + QStringLiteral("/loop/backing_file"), QFile::encodeName(loopOverImage ? image : other)));
    QVERIFY(write(loop + QStringLiteral("/loop/offset"), QByteArray::number(fsStart)));
    // The size file counts sectors of 512 bytes while the offset file counts bytes: 2 MiB is
    // written as 4096, an offset of 1 MiB as 1048576.
    if (fsSize)
        QVERIFY(write(loop + QStringLiteral("/size"), QByteArray::number(fsSize / 512)));
    QVERIFY(write(loop + QStringLiteral("/dev"), "7:7"));
    QVERIFY(QDir().mkpath(sys.filePath(QStringLiteral("dev/block"))));
    // Makes the real device number lead to the made-up loop device, so the test needs neither root
    // rights nor a real loop device.
    QVERIFY(QFile::link(loop, sys.filePath(QStringLiteral("dev/block/%1:%2").arg(major(st.st_dev)).arg(minor(st.st_dev)))));
    // The destination given does not exist yet, so the guard has to judge it by the nearest folder
    // that does. The partition is passed as start and length, 1 MiB and 2 MiB, followed by the
    // root of the private sysfs.
    QCOMPARE(copyout::destinationOnDiskRange(dest + QStringLiteral("/not/yet"), image, 1024 * 1024, 2 * 1024 * 1024,
                                             sys.path()),
             refused);
}

// Creates the QApplication that the message box test needs before any slot runs.
QTEST_MAIN(KestrixCopyOutTest)
#include "copy_out_test.moc"
