// The saved-scan list end to end: a scan is made and copied out in the live
// window, saved on Back, reopened from the list and copied out again; both
// copies must hold the same bytes. Also the list's texts, its pruning, its
// refusals, and saved files that are damaged, foreign or of another disk.
#include <QBuffer>
#include <QDirIterator>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

#include <Marlowen/Marlowen.h>
#include <Orvelle/Orvelle.h>
#include <Torbellin/Torbellin.h>

#include "window_checks.h"
#include "disk_tree_dlg.h"
#include "home_widget.h"
#include "kx/hfs_image_writer.h"
#include "kx/images.h"
#include "kx/scan_head.h"
#include "kx/test_support.h"
#include "lost_file_disk_dlg.h"
#include "lost_file_scan_dlg.h"
#include "main_window.h"
#include "raw_fixture.h"
#include "resume_recovery.h"
#include "saved_scan_index.h"
#include "scaning_dlg.h"

using namespace rawtest;

namespace {

// The two file systems lie end to end on one image. FAT begins at sector 2048 and fills 16 MiB,
// which is 32768 sectors of 512 bytes, so NTFS begins at sector 34816. A change of kFsBytes moves
// the second start with it and keeps them from overlapping.
constexpr uint64_t kSector = 512;
constexpr uint64_t kFatStart = 2048;
constexpr uint64_t kFsBytes = 16u << 20;
constexpr uint64_t kNtfsStart = kFatStart + kFsBytes / kSector;

// A file that cannot be opened yields a marker text instead of empty bytes, so a comparison tells
// a missing file from one that exists but holds nothing.
QByteArray bytesOf(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Truncation matters when a path is written twice, since a shorter text would otherwise keep the
// old tail. A short write counts as failure. The file is closed on return, so callers can read it
// back at once.
bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// Relative path -> bytes of every file below a folder.
QMap<QString, QByteArray> tree(const QString& root)
{
    // Relative keys let trees under two different roots compare equal, and the map sorts them, so
    // the order in which the folder is walked does not matter. Empty folders leave no entry.
    QMap<QString, QByteArray> out;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        out.insert(QDir(root).relativeFilePath(path), bytesOf(path));
    }
    return out;
}

// The partition of that type on the disk listed last.
Partiton_Struct* lastPartitionOf(int type)
{
    Partiton_Struct* part = nullptr;
    // The walk goes on to the end of the list, so a later match overwrites an earlier one. The
    // tests that append an image to the disk list need this, because the base disks already hold a
    // partition of the same type. Null when none matches.
    for (_Device_List* n = GlobPointerPartiton; n; n = n->next) {
        auto* p = static_cast<Partiton_Struct*>(n->record);
        if (p && p->type == type)
            part = p;
    }
    return part;
}

// Finds the row by its exact path; nth counts from 0 among rows of equal text. It is lowered only
// on a text match: with nth 1 the first match sees 1 and fails, the second sees 0 and is returned.
// Null when there are too few matches.
QTreeWidgetItem* rowOf(ResumeRecovery* page, const QString& path, int nth = 0)
{
    QTreeWidgetItem* heading = page->headingRow();
    for (int i = 0; i < heading->childCount(); ++i)
        if (heading->child(i)->text(0) == path && nth-- == 0)
            return heading->child(i);
    return nullptr;
}

// Stops at the first match, unlike lastPartitionOf, and so picks the partition of the base disks
// when another image is listed after them.
Partiton_Struct* partitionOfType(int type)
{
    for (_Device_List* n = GlobPointerPartiton; n; n = n->next) {
        auto* p = static_cast<Partiton_Struct*>(n->record);
        if (p && p->type == type)
            return p;
    }
    return nullptr;
}

}  // namespace

// Qt Test runs the private slots in the order they are declared, with init before each test
// function and each of its data rows. The window, the temporary folder and the two saved scan
// paths live on from test to test, while the index and the dialog answers are renewed.
class KestrixResumeTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void sizeTexts_data();
    void sizeTexts();
    void listRowsAndPruning();
    void clickShowsNameAndDate();
    void scanRefusals();
    void formatScanOpensNothing();
    void reopenRecoversSameBytes_data();
    void reopenRecoversSameBytes();
    void reopenAfterTheDiskChangedTellsTakenFinds();
    void reopenedHfsScanTellsTakenBlocksAndSizesPastTheExtents();
    void otherDiskOrPartitionIsNotMatched_data();
    void otherDiskOrPartitionIsNotMatched();
    void lineBreakInFolderIsRefused_data();
    void lineBreakInFolderIsRefused();
    void screenshots();
    void cleanupTestCase();

private:
    ResumeRecovery* openList();
    // Scans live, copies out everything, saves on Back; gives the saved file.
    QString scanCopyAndSave(int kind, const QString& dest);
    // The damage tests' originals: those of reopenRecoversSameBytes, or made
    // here when that test did not run; the index is left empty again.
    bool savedScansReady();
    // Only makes up a name; the folder does not exist until the caller or the program creates it.
    // The counter only grows, so no name comes twice in a run and recovered files of two tests
    // cannot mix.
    QString freshFolder() { return m_dir.filePath(QStringLiteral("out%1").arg(++m_outputs)); }
    // A fresh main window over these disks, as after a restart.
    void restartWith(const QByteArray& disks);
    // Reopens a saved lost-file scan from the list, ticks every find and
    // presses Recover into a fresh folder; gives the page (null when a step
    // failed: the test has failed then) and the messages it showed.
    LostFileScanDlg* reopenAndRecoverAll(const QString& saved, QStringList& messages);

    QTemporaryDir m_dir;
    // Owned by hand, because several tests delete it and build another to play a restart. Pages
    // fetched from the old window must not be used after that; they are looked up again through
    // currentPage.
    MainWindow* m_window = nullptr;
    // Stands in for the user at the dialogs: paths are queued before the press that asks for them,
    // and what was shown is read from the log afterwards.
    std::unique_ptr<DialogAnswerer> m_answers;
    // Empty until a scan was tried. After a failed try it holds the error text of scanCopyAndSave
    // instead of a path, so users check that the file exists.
    QString m_fatScan;  // saved scans the damage tests copy
    QString m_rawScan;
    int m_outputs = 0;
};

void KestrixResumeTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    qputenv("KESTRIX_USAGE_LOG", m_dir.filePath("usage.log").toUtf8());
    using namespace kx::test;
    const std::string dir = m_dir.path().toStdString();
    // FAT16 with deleted files (one in a folder) and kept pictures the raw scan finds.
    QImage picture(80, 60, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    // Encoded by Qt as real JPEG and PNG files, since the raw scan has to recognise them by
    // content; the pattern bytes used for the other files are no pictures.
    QVERIFY(picture.save(m_dir.filePath("p.jpg"), "JPEG"));
    QVERIFY(picture.save(m_dir.filePath("p.png"), "PNG"));
    const std::string fat = dir + "/fat.img";
    QVERIFY(mkfsFat(fat, kFsBytes, 16, "PHOTOS"));
    // Sizes run 3000, 4000, 5000 and 6000 bytes and the seeds 10 to 13, so the files differ in
    // length and content and a mix-up between two finds would show.
    for (int i = 0; i < 4; ++i)
        QVERIFY(writeFile(dir + "/h" + std::to_string(i), patternBytes(3000 + 1000 * i, 10 + i)));
    // The deletions come after the last copy on purpose. A file written after a deletion could
    // take the freed directory entry or clusters, and the find would no longer be whole.
    const std::vector<std::vector<std::string>> fatOps = {
        {"mmd", "::/DCIM"},           {"mcopy", dir + "/h0", "::/Photo a.jpg"},
        {"mcopy", dir + "/h1", "::/DCIM/b.jpg"}, {"mcopy", dir + "/h2", "::/song.mp3"},
        {"mcopy", dir + "/p.jpg", "::/kept.jpg"}, {"mcopy", dir + "/p.png", "::/kept.png"},
        {"mdel", "::/Photo a.jpg"},   {"mdel", "::/DCIM/b.jpg"}, {"mdel", "::/song.mp3"}};
    // The first word is the tool, the rest its arguments; the image is passed separately. One
    // failed tool ends the set-up.
    for (const auto& op : fatOps)
        QCOMPARE(mtools(op[0], fat, std::vector<std::string>(op.begin() + 1, op.end())).status, 0);
    const std::string ntfs = dir + "/ntfs.img";
    QVERIFY(mkntfs(ntfs, kFsBytes, 4096, "DOCS"));
    // As on the FAT side, the removals are the last steps, so nothing written later reuses the
    // freed records or clusters.
    QCOMPARE(ntfsFixture(ntfs, {"mkdir", "/pics", "add", "/pics/x.jpg", dir + "/h0", "add", "/top.mp3", dir + "/h2",
                                "add", "/keep.txt", dir + "/h3", "rm", "/pics/x.jpg", "rm", "/top.mp3"})
                 .status,
             0);
    const std::string disk = m_dir.filePath("disk.img").toStdString();
    // The sector starts must be the ones computed from kFsBytes. The types 0x6 and 0x7 are the
    // usual partition table marks for FAT16 and NTFS.
    QVERIFY(dosDiskOf(disk, {{kFatStart, fat, 0x6}, {kNtfsStart, ntfs, 0x7}}));
    // HFS+ whose journal still holds two removed files.
    HfsWriterOptions o;
    o.journaled = true;
    HfsImageWriter hw(o);
    const uint32_t folder = hw.addFolder(HfsImageWriter::kRootId, "photos");
    const uint32_t f1 = hw.addFile(folder, "one.jpg", patternBytes(7000, 1));
    const uint32_t f2 = hw.addFile(HfsImageWriter::kRootId, "clip.mov", patternBytes(9000, 2), 2);
    hw.addFile(HfsImageWriter::kRootId, "kept.txt", patternBytes(100, 3));
    // The journal copy has to be made while both files are still in the catalog. Removing them
    // first would leave the journal with nothing to find.
    hw.journalCatalog();
    hw.remove(f1);
    hw.remove(f2);
    QVERIFY(writeFile(dir + "/hfs.img", hw.build()));
    // A colon parts the image paths. The variable is set before the window is built, as the
    // restarts below do too. The HFS+ image is a bare volume, not wrapped in a partition table.
    qputenv("KESTRIX_DISKS", (QString::fromStdString(disk) + ":" + m_dir.filePath("hfs.img")).toUtf8());
    m_window = new MainWindow;
    m_window->show();
}

void KestrixResumeTest::init()
{
    // A private program folder per test: its own index.
    const QString folder = freshFolder();
    // freshFolder only gives a name, so the folder is made here; otherwise the index file could
    // not be written into it.
    QDir().mkpath(folder);
    // The index file itself is not created. A test that appends nothing reads an empty list, which
    // the refusal of a line break relies on.
    SavedScanIndex::setIndexPath(folder + "/data");
    // A new answerer drops the log, the queued paths and the save answer of the test before, so a
    // path left unused cannot be handed to a dialog of this one.
    m_answers = std::make_unique<DialogAnswerer>();
}

void KestrixResumeTest::cleanupTestCase()
{
    m_answers.reset();
    delete m_window;
    m_window = nullptr;
}

// Goes through Home on each call, so the list page is opened again and shows what was appended to
// the index meanwhile. Null when Home, its button or the list page is not there; the caller must
// check or use a page it knows to open.
ResumeRecovery* KestrixResumeTest::openList()
{
    m_window->ShowWordDlg(SHOW_HOME);
    auto* home = qobject_cast<QHomeWidght*>(m_window->currentPage());
    if (!home)
        return nullptr;
    QImageButton* saved = buttonAt(home, 20, 435);
    if (!saved)
        return nullptr;
    saved->click();
    return qobject_cast<ResumeRecovery*>(m_window->currentPage());
}

void KestrixResumeTest::sizeTexts_data()
{
    // The rows sit on the edges of the rules. K is used up to and including 1048576 bytes, and one
    // byte more switches to MB. Fractions are cut, not rounded: 2097151 is one byte short of 2 MB
    // and reads 1MB. There is no larger unit, so 6 GiB reads 6144MB.
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << qint64(0) << "0Byte";
    QTest::newRow("1023") << qint64(1023) << "1023Byte";
    QTest::newRow("1024") << qint64(1024) << "1K";
    QTest::newRow("1048576") << qint64(1048576) << "1024K";
    QTest::newRow("1048577") << qint64(1048577) << "1MB";
    QTest::newRow("2097151") << qint64(2097151) << "1MB";
    // The cast comes before the multiplications, which keeps them in 64 bits; the product
    // 6442450944 does not fit an int.
    QTest::newRow("6GiB") << qint64(6) * 1024 * 1048576 << "6144MB";
}

void KestrixResumeTest::sizeTexts()
{
    QFETCH(qint64, size);
    QFETCH(QString, text);
    QCOMPARE(ResumeRecovery::sizeText(size), text);
}

void KestrixResumeTest::listRowsAndPruning()
{
    const QString a = m_dir.filePath("a.res");
    const QString c = m_dir.filePath("c.res");
    // 1500 bytes are more than one K and less than two, so the size column must cut down to 1K.
    QVERIFY(writeBytes(a, QByteArray(1500, 'a')));
    QVERIFY(writeBytes(c, QByteArray(10, 'c')));
    const QString gone = m_dir.filePath("gone.res");
    // CRLF lines, a deleted file twice, an empty line.
    QVERIFY(writeBytes(SavedScanIndex::indexPath(),
                       (a + "\r\n" + gone + "\r\n" + c + "\r\n" + gone + "\r\n\r\n").toUtf8()));
    ResumeRecovery* page = openList();
    QVERIFY(page);
    QTreeWidget* list = page->listView();
    QCOMPARE(list->topLevelItemCount(), 1);
    QCOMPARE(page->headingRow()->text(0), QStringLiteral("Saved scan information"));
    // One row for each line: a, gone, c, gone and the empty one. The break that ends the last line
    // adds no sixth row.
    QCOMPARE(page->headingRow()->childCount(), 5);
    QCOMPARE(rowOf(page, a)->text(1), QStringLiteral("1K"));
    QCOMPARE(rowOf(page, c)->text(1), QStringLiteral("10Byte"));
    QCOMPARE(rowOf(page, gone)->text(1), QStringLiteral("0Byte"));
    // A null QString equals an empty text, so this finds the row of the empty line.
    QCOMPARE(rowOf(page, QString())->text(1), QStringLiteral("0Byte"));
    QVERIFY(page->headingRow()->isExpanded());

    // The heading names no file: its click tells nothing and leaves the index alone.
    const QByteArray before = bytesOf(SavedScanIndex::indexPath());
    // Emitting the signal by name runs the page's click handling without a mouse event or a
    // laid-out row, and leaves the current item as it was.
    QMetaObject::invokeMethod(list, "itemClicked", Q_ARG(QTreeWidgetItem*, page->headingRow()), Q_ARG(int, 0));
    QCOMPARE(m_answers->log, QStringList());
    QCOMPARE(bytesOf(SavedScanIndex::indexPath()), before);

    // The second of two equal lines: the first equal line leaves the index, the clicked row the list.
    QTreeWidgetItem* second = rowOf(page, gone, 1);
    QVERIFY(second);
    QMetaObject::invokeMethod(list, "itemClicked", Q_ARG(QTreeWidgetItem*, second), Q_ARG(int, 0));
    QCOMPARE(m_answers->log, QStringList{"message:Sorry, the saved files does not exist."});
    QCOMPARE(page->headingRow()->childCount(), 4);
    QCOMPARE(page->headingRow()->child(1)->text(0), gone);  // the first row stays
    // The two views now differ in order. The index lost its first gone line and reads a, c, gone,
    // empty; the list lost its fourth row and reads a, gone, c, empty. The rewrite also turned the
    // CRLF line ends into LF.
    QCOMPARE(bytesOf(SavedScanIndex::indexPath()), (a + "\n" + c + "\n" + gone + "\n\n").toUtf8());
    // The labels keep their texts.
    QCOMPARE(page->nameLabel()->text(), QStringLiteral("File Name:"));
    QCOMPARE(page->dateLabel()->text(), QStringLiteral("Save Date:"));

    // The empty line goes the same way.
    m_answers->log.clear();
    QMetaObject::invokeMethod(list, "itemClicked", Q_ARG(QTreeWidgetItem*, rowOf(page, QString())), Q_ARG(int, 0));
    QCOMPARE(m_answers->log, QStringList{"message:Sorry, the saved files does not exist."});
    QCOMPARE(bytesOf(SavedScanIndex::indexPath()), (a + "\n" + c + "\n" + gone + "\n").toUtf8());
    m_answers->log.clear();
    QMetaObject::invokeMethod(list, "itemClicked", Q_ARG(QTreeWidgetItem*, rowOf(page, gone)), Q_ARG(int, 0));
    QCOMPARE(bytesOf(SavedScanIndex::indexPath()), (a + "\n" + c + "\n").toUtf8());
    // Both gone rows and the empty one have been taken by their own clicks, which leaves a and c.
    QCOMPARE(page->headingRow()->childCount(), 2);

    // Built again, the list reads the index afresh.
    page = openList();
    // The page read the file that the clicks rewrote, so the pruning lasts beyond the page that
    // did it.
    QCOMPARE(page->entries(), (QStringList{a, c}));
    // Home leads back.
    KX_PRESS(buttonAt(page, 18, 439));
    QVERIFY(qobject_cast<QHomeWidght*>(m_window->currentPage()));
}

void KestrixResumeTest::clickShowsNameAndDate()
{
    const QString folder = m_dir.filePath("dated");
    QDir().mkpath(folder);
    const QString file = folder + "/velorum.res";
    QVERIFY(writeBytes(file, "x"));
    QVERIFY(SavedScanIndex::append(file));
    ResumeRecovery* page = openList();
    QVERIFY(page);
    // The click reads name and date from the file on disk, so the file has to exist; for a missing
    // one the labels would stay as they are.
    QMetaObject::invokeMethod(page->listView(), "itemClicked", Q_ARG(QTreeWidgetItem*, rowOf(page, file)),
                              Q_ARG(int, 0));
    QCOMPARE(page->nameLabel()->text(), QStringLiteral("File Name: velorum.res"));
    QVERIFY(QRegularExpression(QStringLiteral("^Save Date: \\d{4}-\\d\\d-\\d\\d, \\d\\d:\\d\\d:\\d\\d$"))
                .match(page->dateLabel()->text())
                .hasMatch());
    // Today is taken after the click. If midnight passed since the file was written, its date is
    // yesterday's, so both days are accepted.
    const QDate today = QDate::currentDate();
    QVERIFY(page->dateLabel()->text().contains(today.toString(QStringLiteral("yyyy-MM-dd"))) ||
            page->dateLabel()->text().contains(today.addDays(-1).toString(QStringLiteral("yyyy-MM-dd"))));
    QCOMPARE(m_answers->log, QStringList());
    // A click on a file that exists must not prune its entry.
    QCOMPARE(SavedScanIndex::read(), QStringList{file});
}

void KestrixResumeTest::scanRefusals()
{
    const QString foreign = m_dir.filePath("foreign.res");
    QVERIFY(writeBytes(foreign, QByteArray("not a saved scan at all, only text\n").repeated(40)));
    const QString gone = m_dir.filePath("gone2.res");
    QVERIFY(SavedScanIndex::append(foreign));
    QVERIFY(SavedScanIndex::append(gone));
    ResumeRecovery* page = openList();
    QVERIFY(page);
    QImageButton* scan = buttonAt(page, 670, 439);
    // No row, then the heading row.
    page->listView()->setCurrentItem(nullptr);
    scan->click();
    page->listView()->setCurrentItem(page->headingRow());
    scan->click();
    QCOMPARE(m_answers->log, (QStringList{"message:Please select the target path.",
                                          "message:Please select the target path."}));
    // A gone file by Scan: pruned from the index, the row stays.
    m_answers->log.clear();
    page->listView()->setCurrentItem(rowOf(page, gone));
    scan->click();
    // Scan words this differently from a click on the row, and it drops only the index entry,
    // whereas the click removes the row as well.
    QCOMPARE(m_answers->log, QStringList{"message:Sorry can't find the file path."});
    QCOMPARE(SavedScanIndex::read(), QStringList{foreign});
    QVERIFY(rowOf(page, gone));
    // A file of no known kind opens nothing and says nothing.
    m_answers->log.clear();
    page->listView()->setCurrentItem(rowOf(page, foreign));
    scan->click();
    QCOMPARE(m_answers->log, QStringList());
    // The page pointer is compared, not just its type: a list page built anew would also fail
    // here.
    QCOMPARE(m_window->currentPage(), static_cast<QWidget*>(page));
    // A double click reopens through the event loop, after the mouse event.
    QMetaObject::invokeMethod(page->listView(), "doubleClicked", Q_ARG(QModelIndex, QModelIndex()));
    // The reopening is queued, so without this turn of the event loop the check below would run
    // before it had happened and prove nothing.
    QCoreApplication::processEvents();
    QCOMPARE(m_window->currentPage(), static_cast<QWidget*>(page));
}

void KestrixResumeTest::formatScanOpensNothing()
{
    // A saved format search (kind 2) as the NTFS library writes it after the
    // search of a volume formatted over: Scan opens nothing and says nothing,
    // and the entry stays listed.
    using namespace kx::test;
    const std::string dir = m_dir.path().toStdString();
    const std::string image = dir + "/formatted.img";
    QVERIFY(mkntfs(image, 32u << 20, 4096));
    QVERIFY(writeFile(dir + "/before-format", patternBytes(20000, 9)));
    QCOMPARE(ntfsFixture(image, {"mkdir", "/d", "add", "/d/b.bin", dir + "/before-format"}).status, 0);
    // The quick format (-Q) writes new file system structures but does not wipe the rest of the
    // volume, so traces of the earlier one remain for the format search. A full format would zero
    // them.
    QCOMPARE(run({"mkntfs", "-F", "-Q", "-q", "-c", "4096", image}).status, 0);
    const QByteArray disks = qgetenv("KESTRIX_DISKS");
    // The old window goes first, then the partition list it worked on, and the disk list is set
    // before the new window is built.
    auto restart = [this](const QByteArray& list) {
        delete m_window;
        forgetPartitions();
        qputenv("KESTRIX_DISKS", list);
        m_window = new MainWindow;
        m_window->show();
    };
    restart(disks + ":" + QByteArray::fromStdString(image));
    // A failing check returns from the test at once. The guard puts the base disks back on that
    // path too, so later tests do not see the extra image. It is declared after the two names it
    // captures by reference and therefore runs before they are gone.
    const auto back = qScopeGuard([&] { restart(disks); });
    Partiton_Struct* part = nullptr;
    for (_Device_List* n = GlobPointerPartiton; n; n = n->next) {
        auto* p = static_cast<Partiton_Struct*>(n->record);
        if (p && p->type == FS_NTFS)
            part = p;  // the last one: the formatted disk comes last
    }
    QVERIFY(part);
    NTFS_FORMAT_INFO_t* head = Search_Ntfs_InFo(part);
    QVERIFY2(head, "the format search found nothing");
    const QString folder = freshFolder();
    QVERIFY(QDir().mkpath(folder));
    const QString saved = folder + "/velorum.res";
    // The call gets no result list, only kind, partition and path, so it works on what the library
    // still holds. It must come before the search results are freed.
    const int rc = save_scan_result_ntfs(SCAN_NTFS_FORMAT, part, saved.toUtf8().constData());
    NTFS_Free_Format_Info(head);
    NTFS_Free_Glod_Exit();
    // The result is checked only after the library was let go, since a failed check returns at
    // once and would leave the search loaded for the tests that follow.
    QCOMPARE(rc, 0);
    // Starts at a value that is not the expected kind, so a call that reports success without
    // setting it fails the comparison.
    unsigned kind = 99;
    QCOMPARE(check_header_type(saved.toUtf8().constData(), &kind), 0);
    QCOMPARE(int(kind), int(SCAN_NTFS_FORMAT));

    QVERIFY(SavedScanIndex::append(saved));
    ResumeRecovery* page = openList();
    QVERIFY(page);
    QTreeWidgetItem* row = rowOf(page, saved);
    QVERIFY(row);
    QTreeWidget* list = page->listView();
    // The rectangle is in viewport coordinates, which is why the mouse events go to the viewport
    // and not to the list itself.
    const QPoint at = list->visualItemRect(row).center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QCOMPARE(list->currentItem(), row);
    // Cleared after the row was clicked, so the log holds only what Scan itself brings up.
    m_answers->log.clear();
    KX_CLICK(buttonAt(page, 670, 439));
    QCOMPARE(m_answers->log, QStringList());
    QCOMPARE(m_window->currentPage(), static_cast<QWidget*>(page));
    // A double click on the row neither.
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    // As in scanRefusals, the double click acts through a queued call, which has to run before the
    // checks mean anything.
    QCoreApplication::processEvents();
    QCOMPARE(m_answers->log, QStringList());
    QCOMPARE(m_window->currentPage(), static_cast<QWidget*>(page));
    QCOMPARE(SavedScanIndex::read(), QStringList{saved});
    QVERIFY(rowOf(page, saved));
}

// Returns the path of the saved file, or an error text when a step fails. Callers tell them apart
// by whether such a file exists, and can print the text as the reason.
QString KestrixResumeTest::scanCopyAndSave(int kind, const QString& dest)
{
    // The raw scan has no partition type of its own here; it falls to the last case and runs over
    // the same FAT16 partition as the FAT scan.
    const int type = kind == SCAN_NTFS ? FS_NTFS : kind == SCAN_HFSP ? FS_HFSPLUS : FS_FAT16;
    Partiton_Struct* part = partitionOfType(type);
    if (!part)
        return QStringLiteral("no partition of type %1").arg(type);
    m_window->SetScanPartition(part);
    // Undoes a narrower class set earlier, so the live scan takes in all files. It has to be set
    // before the scan page is shown.
    m_window->SetScanFileType(SCAN_FILE_ALL);
    // A folder name beyond ASCII reaches every library as UTF-8 and back.
    const QString folder =
        m_dir.filePath(QStringLiteral("saved-%1-%2-").arg(kind).arg(m_outputs) + QString::fromUtf8("\xc3\xa9t\xc3\xa9")) +
        "/scan";
    // Makes only the parent, so the last part, scan, is left for the program to create when it
    // saves. The name carries the kind and the counter, which keeps two saves apart.
    QDir().mkpath(QFileInfo(folder).path());
    // With this answer Back goes on to ask for a folder, which is the second path queued below.
    m_answers->saveAnswer = 2;
    if (kind == SCAN_RAW) {
        m_window->ShowWordDlg(SHOW_RAW_SCAN);
        auto* page = qobject_cast<QScaningDlg*>(m_window->currentPage());
        if (!page || !waitFinished(page))
            return QStringLiteral("the raw scan did not finish");
        auto* tree = page->findChild<QTreeWidget*>();
        clickTreeCheck(tree, tree->topLevelItem(0));
        // Each path is queued just before the press that uses it: first the target of the copy,
        // then the folder for the saved scan. Swapped, the files would land in the wrong folders.
        m_answers->paths << dest;
        KX_PRESS_OR_RETURN(buttonAt(page, 630, 440), QStringLiteral("a button to press is missing"));
        m_answers->paths << folder;
        KX_PRESS_OR_RETURN(buttonAt(page, 30, 440), QStringLiteral("a button to press is missing"));
        // Back leaves for the disk page only when the save went through. On a refusal the window
        // stays, and the log tells why.
        if (!qobject_cast<QDiskTreeDlg*>(m_window->currentPage()))
            return QStringLiteral("Back did not leave: ") + m_answers->log.join(", ");
    } else {
        m_window->ShowWordDlg(SHOW_LOST_SCAN);
        auto* page = qobject_cast<LostFileScanDlg*>(m_window->currentPage());
        // Two waits follow each other, up to 60 and then 20 seconds: the scan being finished does
        // not yet mean that the Recover button can be pressed.
        if (!page || !QTest::qWaitFor([page] { return page->scanFinished(); }, 60000) ||
            !QTest::qWaitFor([page] { return isThereAndEnabled(buttonAt(page, 620, 440)); }, 20000))
            return QStringLiteral("the lost-file scan did not finish");
        QTreeWidgetItem* root = page->classTree()->topLevelItem(0);
        root->setCheckState(0, Qt::Checked);
        // Setting the check state in code does not emit itemClicked, so the signal is sent by hand
        // for the page to treat it as a user's tick.
        QMetaObject::invokeMethod(page->classTree(), "itemClicked", Q_ARG(QTreeWidgetItem*, root), Q_ARG(int, 0));
        m_answers->paths << dest;
        KX_PRESS_OR_RETURN(buttonAt(page, 620, 440), QStringLiteral("a button to press is missing"));
        m_answers->paths << folder;
        KX_PRESS_OR_RETURN(buttonAt(page, 30, 440), QStringLiteral("a button to press is missing"));
        if (!qobject_cast<LostFileDiskDlg*>(m_window->currentPage()))
            return QStringLiteral("Back did not leave: ") + m_answers->log.join(", ");
    }
    // The program picks the file name; only the folder is chosen by the user.
    return folder + "/velorum.res";
}

bool KestrixResumeTest::savedScansReady()
{
    // Only an empty path leads to a scan. A failed earlier try left its error text here, so it is
    // not repeated, and the check for the file below reports it.
    if (m_fatScan.isEmpty())
        m_fatScan = scanCopyAndSave(SCAN_FAT, freshFolder());
    if (m_rawScan.isEmpty())
        m_rawScan = scanCopyAndSave(SCAN_RAW, freshFolder());
    const QString folder = freshFolder();
    QDir().mkpath(folder);
    // Saving a scan adds it to the current index. Switching to an unused index afterwards hides
    // those entries, so the caller's comparison with a list of one holds.
    SavedScanIndex::setIndexPath(folder + "/data");
    const bool made = QFile::exists(m_fatScan) && QFile::exists(m_rawScan);
    // The answerer is renewed only on success. After a failure its log is kept, because the caller
    // prints it as the reason.
    if (made)
        m_answers = std::make_unique<DialogAnswerer>();
    return made;
}

void KestrixResumeTest::reopenRecoversSameBytes_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("page");
    QTest::newRow("fat") << int(SCAN_FAT) << int(SHOW_RESUME_FAT);
    QTest::newRow("ntfs") << int(SCAN_NTFS) << int(SHOW_RESUME_NTFS);
    QTest::newRow("hfs+") << int(SCAN_HFSP) << int(SHOW_RESUME_HFS);
    QTest::newRow("raw") << int(SCAN_RAW) << int(SHOW_RESUME_RAW);
}

void KestrixResumeTest::reopenRecoversSameBytes()
{
    QFETCH(int, kind);
    // A class asked for earlier in the run does not narrow a reopened scan.
    m_window->SetScanFileType(SCAN_FILE_PHOTO);
    // Taken before the call, which also moves the counter on and so gives each row its own save
    // folder.
    const QString first = freshFolder();
    const QString saved = scanCopyAndSave(kind, first);
    QVERIFY2(QFile::exists(saved), qPrintable(saved + " / " + m_answers->log.join(", ")));
    if (kind == SCAN_FAT)
        m_fatScan = saved;
    if (kind == SCAN_RAW)
        m_rawScan = saved;
    QCOMPARE(SavedScanIndex::read(), QStringList{saved});
    const QMap<QString, QByteArray> firstRun = tree(first);
    // Without this lower bound two empty trees would compare equal and the test would pass with
    // nothing recovered. The fixtures hold at least two finds for each kind: three deleted FAT
    // files, two on NTFS, two on HFS+, and two kept pictures for the raw scan.
    QVERIFY(firstRun.size() >= 2);
    unsigned reported = 99;
    QCOMPARE(check_header_type(saved.toUtf8().constData(), &reported), 0);
    QCOMPARE(int(reported), kind);

    // Quit and start again: fresh device and partition lists, then the list, the saved row, Scan.
    delete m_window;
    // Comes after the window was deleted and before the next one lists the disks, so the saved
    // scan has to be matched to newly built partition records.
    forgetPartitions();
    m_window = new MainWindow;
    m_window->show();
    // The live scan had switched the class to all files, and this window is new, so the narrow
    // class is set again before the reopening that must ignore it.
    m_window->SetScanFileType(SCAN_FILE_PHOTO);
    ResumeRecovery* list = openList();
    QVERIFY(list);
    list->listView()->setCurrentItem(rowOf(list, saved));
    m_answers->log.clear();
    KX_PRESS(buttonAt(list, 670, 439));
    const QString second = freshFolder();
    // Only the target folder is queued. The reopened scan has nothing to save, so a path asked for
    // on Back would find none here.
    m_answers->paths << second;
    if (kind == SCAN_RAW) {
        auto* page = qobject_cast<QScaningDlg*>(m_window->currentPage());
        QVERIFY2(page, qPrintable(m_answers->log.join(", ")));
        // No wait is needed as for a live scan: the finds are loaded by the time the press
        // returns.
        QVERIFY(page->scanFinished());
        auto* tree = page->findChild<QTreeWidget*>();
        QVERIFY(tree->topLevelItem(0)->text(0).startsWith(QStringLiteral("All files(")));
        clickTreeCheck(tree, tree->topLevelItem(0));
        KX_PRESS(buttonAt(page, 630, 440));
        QCOMPARE(page->lastFailedCopies(), 0);
        KX_PRESS(buttonAt(page, 30, 440));
        QCOMPARE(list_search_space, nullptr);  // the engine let the reloaded finds go
    } else {
        auto* page = qobject_cast<LostFileScanDlg*>(m_window->currentPage());
        QVERIFY2(page, qPrintable(m_answers->log.join(", ")));
        QVERIFY(page->scanFinished());
        QTreeWidgetItem* root = page->classTree()->topLevelItem(0);
        QVERIFY(root);
        root->setCheckState(0, Qt::Checked);
        QMetaObject::invokeMethod(page->classTree(), "itemClicked", Q_ARG(QTreeWidgetItem*, root), Q_ARG(int, 0));
        KX_PRESS(buttonAt(page, 620, 440));
        // Back asks nothing and returns to the list.
        KX_PRESS(buttonAt(page, 30, 440));
    }
    // The log was cleared just before Scan, so this covers the whole reopened run, Back included.
    QVERIFY(!m_answers->log.contains(QStringLiteral("save")));
    QVERIFY(qobject_cast<ResumeRecovery*>(m_window->currentPage()));
    const QMap<QString, QByteArray> secondRun = tree(second);
    // Names are compared first, so a lost or renamed file is reported as such before the contents
    // are looked at.
    QCOMPARE(secondRun.keys(), firstRun.keys());
    QVERIFY(secondRun == firstRun);
}

// The order is fixed: the old window goes, then the partition list, then the disk list is set, and
// only then is a window built to read it.
void KestrixResumeTest::restartWith(const QByteArray& disks)
{
    delete m_window;
    forgetPartitions();
    qputenv("KESTRIX_DISKS", disks);
    m_window = new MainWindow;
    m_window->show();
}

LostFileScanDlg* KestrixResumeTest::reopenAndRecoverAll(const QString& saved, QStringList& messages)
{
    ResumeRecovery* list = openList();
    QTreeWidgetItem* row = list ? rowOf(list, saved) : nullptr;
    if (!row) {
        // QVERIFY returns without a value and cannot be used in a function that gives a pointer.
        // The failure is recorded by hand, and the caller's own check of the null page ends the
        // test.
        QTest::qFail("the saved scan's row is missing", __FILE__, __LINE__);
        return nullptr;
    }
    list->listView()->setCurrentItem(row);
    // Cleared here so that the messages gathered below come from the reopening and the recovery
    // alone.
    m_answers->log.clear();
    m_answers->details.clear();
    KX_PRESS_OR_RETURN(buttonAt(list, 670, 439), nullptr);
    m_answers->paths << freshFolder();
    auto* page = qobject_cast<LostFileScanDlg*>(m_window->currentPage());
    // Folds three failures into one null: no lost-file page, a scan not finished, and an empty
    // class tree.
    QTreeWidgetItem* root = page && page->scanFinished() ? page->classTree()->topLevelItem(0) : nullptr;
    if (!root) {
        QTest::qFail(qPrintable(QStringLiteral("no reopened window: ") + m_answers->log.join(", ")), __FILE__,
                     __LINE__);
        return nullptr;
    }
    root->setCheckState(0, Qt::Checked);
    QMetaObject::invokeMethod(page->classTree(), "itemClicked", Q_ARG(QTreeWidgetItem*, root), Q_ARG(int, 0));
    KX_PRESS_OR_RETURN(buttonAt(page, 620, 440), nullptr);
    // The log also holds entries that are no messages, such as openfolder, so only those with the
    // prefix are passed on. They are added to the caller's list, which is expected to start empty.
    for (const QString& entry : m_answers->log)
        if (entry.startsWith(QStringLiteral("message:")))
            messages << entry;
    return page;
}

void KestrixResumeTest::reopenAfterTheDiskChangedTellsTakenFinds()
{
    // An NTFS scan saved while a.bin was deleted and whole; a new file then
    // took its record and its clusters. The reopened window writes what lies
    // there now and names a.bin as not recovered whole, with no success offer.
    using namespace kx::test;
    // At 4096 bytes a cluster the saved file needs 21 clusters and the taker 30. The taker is
    // larger so that it can cover the whole of the old file's space.
    constexpr size_t kSaved = 82380, kTaker = 119556;
    const std::string dir = m_dir.path().toStdString();
    const std::string image = dir + "/changed.img";
    QVERIFY(mkntfs(image, 16u << 20, 4096));
    const auto taker = patternBytes(kTaker, 22);
    QVERIFY(writeFile(dir + "/saved-a", patternBytes(kSaved, 21)));
    QVERIFY(writeFile(dir + "/taker", taker));
    QCOMPARE(ntfsFixture(image, {"add", "/a.bin", dir + "/saved-a", "rm", "/a.bin"}).status, 0);
    const QByteArray disks = qgetenv("KESTRIX_DISKS");
    restartWith(disks + ":" + QByteArray::fromStdString(image));
    const auto back = qScopeGuard([&] { restartWith(disks); });
    // The base disk has an NTFS partition too; the image appended last is the one wanted.
    Partiton_Struct* part = lastPartitionOf(FS_NTFS);
    QVERIFY(part);
    QVERIFY(Initi_Ntfs_InFo(part));
    NTFS_DEL_FILEINFO_t* found = Ntfs_Get_Del_File();
    QVERIFY(found);
    const QString folder = freshFolder();
    QVERIFY(QDir().mkpath(folder));
    const QString saved = folder + "/velorum.res";
    // Saved while the search results are still held by the library; the calls after it release
    // them, and the result is checked only once that is done.
    const int rc = save_scan_result_ntfs(SCAN_NTFS, part, saved.toUtf8().constData());
    NTFS_Free_File_Info(found);
    set_info(nullptr, true);
    NTFS_Free_Glod_Exit();
    QCOMPARE(rc, 0);
    // The image changes behind the saved scan's back: after saving, so the scan still describes
    // a.bin as it was, and before the reopening, so the recovery reads the new state.
    QCOMPARE(ntfsFixture(image, {"add", "/new.bin", dir + "/taker"}).status, 0);

    QVERIFY(SavedScanIndex::append(saved));
    QStringList messages;
    LostFileScanDlg* page = reopenAndRecoverAll(saved, messages);
    QVERIFY(page);
    // Exactly one message: the loss is told once, and no second one speaks of success.
    QCOMPARE(messages.size(), 1);
    QVERIFY2(messages[0].contains(QStringLiteral("may hold another file's data: its record belongs to a live file "
                                                 "again")),
             qPrintable(messages[0]));
    QVERIFY(!m_answers->log.contains(QStringLiteral("openfolder")));
    QVERIFY(!m_answers->details.isEmpty());
    const QString written = m_answers->details.last();
    QVERIFY2(written.endsWith(QStringLiteral("/a.bin")), qPrintable(written));
    // The length is the one from the saved scan, 82380 bytes, while the content is the start of
    // the 119556 byte taker. This shows that the old record decides how much is read and the disk
    // decides what.
    QCOMPARE(bytesOf(written), QByteArray(reinterpret_cast<const char*>(taker.data()), int(kSaved)));
    KX_PRESS(buttonAt(page, 30, 440));
}

void KestrixResumeTest::reopenedHfsScanTellsTakenBlocksAndSizesPastTheExtents()
{
    // An HFS+ scan saved while gone.bin was deleted and its blocks free, and
    // with big.bin's journal copy claiming petabytes; keep.bin then took
    // gone.bin's blocks. The reopened window writes what lies there, big.bin
    // only as far as its extents map, and names both, with no success offer.
    using namespace kx::test;
    const std::string dir = m_dir.path().toStdString();
    const std::string image = dir + "/hfs-changed.img";
    // Both states are built from the same seed, so they differ by the flag and not by their file
    // contents. The first is scanned, the second is what the recovery finds.
    const HfsOwnersVolume before = makeHfsOwnersVolume(false, 23), after = makeHfsOwnersVolume(true, 23);
    const auto& big = after.big;
    const auto& keep = after.keep;
    QVERIFY(writeFile(image, before.image));
    const QByteArray disks = qgetenv("KESTRIX_DISKS");
    restartWith(disks + ":" + QByteArray::fromStdString(image));
    const auto back = qScopeGuard([&] { restartWith(disks); });
    Partiton_Struct* part = lastPartitionOf(FS_HFSPLUS);
    QVERIFY(part);
    QCOMPARE(hfsp_init(part), 1);
    QVERIFY(hfsp_searchfile(1));
    const QString folder = freshFolder();
    QVERIFY(QDir().mkpath(folder));
    const QString saved = folder + "/velorum.res";
    const int rc = save_scan_result_hfs_x(SCAN_HFSP, part, saved.toLatin1().constData());
    // Releases the engine before the result is checked, so a failed save does not leave the scan
    // loaded.
    hfsp_exit();
    QCOMPARE(rc, 0);
    // Overwrites the image at the same path, so the saved scan still finds its disk and partition
    // although the blocks have changed hands.
    QVERIFY(writeFile(image, after.image));

    QVERIFY(SavedScanIndex::append(saved));
    QStringList messages;
    LostFileScanDlg* page = reopenAndRecoverAll(saved, messages);
    QVERIFY(page);
    QCOMPARE(messages.size(), 1);
    QVERIFY2(messages[0].contains(QStringLiteral("2 of 2 files could not be recovered completely.")),
             qPrintable(messages[0]));
    QVERIFY(!m_answers->log.contains(QStringLiteral("openfolder")));
    QVERIFY(!m_answers->details.isEmpty());
    const QString written = m_answers->details.last();
    QVERIFY2(written.contains(QStringLiteral("/gone.bin")) && written.contains(QStringLiteral("/big.bin")),
             qPrintable(written));
    // The details name one path per line, since both finds failed. The check above makes sure that
    // both are there, so neither branch can be skipped unnoticed.
    for (const QString& path : written.split(QLatin1Char('\n'))) {
        if (path.endsWith(QStringLiteral("/gone.bin"))) {
            // Only as many bytes as keep.bin holds are compared; what follows in the recovered
            // file is not its content.
            QCOMPARE(bytesOf(path).left(int(keep.size())),
                     QByteArray(reinterpret_cast<const char*>(keep.data()), int(keep.size())));
        } else if (path.endsWith(QStringLiteral("/big.bin"))) {
            const QByteArray got = bytesOf(path);
            // The extents map 21 blocks of 4096 bytes, so the file ends at 86016 bytes whatever
            // size the journal copy claims. Its real content fills the beginning, which the next
            // check compares.
            QCOMPARE(got.size(), 21 * 4096);
            QCOMPARE(got.left(int(big.size())), QByteArray(reinterpret_cast<const char*>(big.data()), int(big.size())));
        }
    }
    KX_PRESS(buttonAt(page, 30, 440));
}

void KestrixResumeTest::otherDiskOrPartitionIsNotMatched_data()
{
    using namespace kx::scanhead;
    // The offsets are summed from the layout constants: behind the magic and the save info lies
    // the disk identity, and behind that the partition record. A patch thus hits one field and
    // leaves the others valid.
    const int head = int(kMagicFatDelete.size() + kSaveInfoSize);
    const int record = head + int(kIdentitySize);
    QTest::addColumn<bool>("raw");
    QTest::addColumn<int>("offset");
    QTest::addColumn<QByteArray>("patch");
    QTest::addColumn<QString>("message");
    QTest::newRow("another disk model") << false << head << QByteArray("Other Disk") << "The disk of this saved scan is not attached.";
    QTest::newRow("another start") << false << record + int(part::kStart) << QByteArray("\x01", 1)
                                    << "The disk of this saved scan is not attached.";
    // Re-partitioned at the same start: a different size or file system is not the saved partition.
    QTest::newRow("same start, other size") << false << record + int(part::kSize) << QByteArray("\x01", 1)
                                             << "The disk of this saved scan is not attached.";
    QTest::newRow("same start, other type") << false << record + int(part::kType) << QByteArray("\x0b", 1)
                                             << "The disk of this saved scan is not attached.";
    QTest::newRow("truncated") << false << -600 << QByteArray() << "The saved scan cannot be read.";
    // The raw engine's saved scans: their own layout, read by the engine.
    QTest::newRow("raw truncated") << true << -40 << QByteArray() << "The saved scan cannot be read.";
    QTest::newRow("raw cut short") << true << -200 << QByteArray() << "The saved scan cannot be read.";
    QTest::newRow("truncated head") << false << -(record + 10) << QByteArray() << "The saved scan cannot be read.";
}

void KestrixResumeTest::otherDiskOrPartitionIsNotMatched()
{
    QFETCH(bool, raw);
    QFETCH(int, offset);
    QFETCH(QByteArray, patch);
    QFETCH(QString, message);
    // Comes before anything else, because it also renews the index and the answers; the exact
    // comparisons below need both to start empty.
    QVERIFY2(savedScansReady(), qPrintable(m_fatScan + " / " + m_rawScan + " / " + m_answers->log.join(", ")));
    QByteArray bytes = bytesOf(raw ? m_rawScan : m_fatScan);
    // The size of the file decides how a negative offset is read. With -600, a file of 3000 bytes
    // loses its last 600, while one of 1000 bytes keeps its first 600, as 600 is more than half.
    if (offset < 0) {
        // A negative offset keeps that many bytes from the start (or cuts that many off the end).
        bytes = -offset > bytes.size() / 2 ? bytes.left(-offset) : bytes.left(bytes.size() + offset);
    } else {
        // Replaces as many bytes as it puts in, so the file keeps its length and the fields behind
        // the patch stay in place.
        bytes.replace(offset, patch.size(), patch);
    }
    const QString file = freshFolder() + ".res";
    QVERIFY(writeBytes(file, bytes));
    QVERIFY(SavedScanIndex::append(file));
    ResumeRecovery* page = openList();
    QVERIFY(page);
    page->listView()->setCurrentItem(rowOf(page, file));
    KX_PRESS(buttonAt(page, 670, 439));
    QCOMPARE(m_answers->log, QStringList{"message:" + message});
    // Nothing opened, nothing left loaded: the page stays and the list survives.
    QCOMPARE(m_window->currentPage(), static_cast<QWidget*>(page));
    // A refused scan stays listed, unlike a missing file: its disk may be attached again later.
    QCOMPARE(SavedScanIndex::read(), QStringList{file});
    // The unpatched file still reopens afterwards.
    QVERIFY(SavedScanIndex::append(m_fatScan));
    page = openList();
    page->listView()->setCurrentItem(rowOf(page, m_fatScan));
    KX_PRESS(buttonAt(page, 670, 439));
    auto* lost = qobject_cast<LostFileScanDlg*>(m_window->currentPage());
    QVERIFY(lost);
    QVERIFY(lost->classTree()->topLevelItem(0));
    KX_PRESS(buttonAt(lost, 30, 440));
    QVERIFY(qobject_cast<ResumeRecovery*>(m_window->currentPage()));
}

void KestrixResumeTest::lineBreakInFolderIsRefused_data()
{
    // One row for each of the two scan windows, as both ask for a folder on Back.
    QTest::addColumn<int>("kind");
    QTest::newRow("lost-file") << int(SCAN_FAT);
    QTest::newRow("raw") << int(SCAN_RAW);
}

void KestrixResumeTest::lineBreakInFolderIsRefused()
{
    QFETCH(int, kind);
    m_window->SetScanPartition(partitionOfType(FS_FAT16));
    m_window->SetScanFileType(SCAN_FILE_ALL);
    QWidget* page = nullptr;
    if (kind == SCAN_RAW) {
        m_window->ShowWordDlg(SHOW_RAW_SCAN);
        auto* raw = qobject_cast<QScaningDlg*>(m_window->currentPage());
        QVERIFY(raw && waitFinished(raw));
        page = raw;
    } else {
        m_window->ShowWordDlg(SHOW_LOST_SCAN);
        auto* lost = qobject_cast<LostFileScanDlg*>(m_window->currentPage());
        QVERIFY(lost);
        QVERIFY(QTest::qWaitFor([lost] { return lost->scanFinished(); }, 60000));
        // Waits for the Back button here, not Recover, since nothing is copied out in this test.
        QVERIFY(QTest::qWaitFor([lost] { return isThereAndEnabled(buttonAt(lost, 30, 440)); }, 20000));
        page = lost;
    }
    // The index holds one path per line. A folder with a line break in its name would come back as
    // two entries, neither of them the saved file.
    const QString bad = m_dir.filePath(QStringLiteral("two\nlines%1").arg(kind));
    m_answers->saveAnswer = 2;
    m_answers->paths << bad;
    m_answers->log.clear();
    KX_PRESS(buttonAt(page, 30, 440));
    // Not saved, not listed, and the window stays so the scan is not lost.
    QCOMPARE(m_window->currentPage(), page);
    QVERIFY2(m_answers->log.contains(
                 QStringLiteral("message:The scan could not be saved: the folder name holds a line break.")),
             qPrintable(m_answers->log.join(" | ")));
    // The refusal comes before the folder is made, so no empty one is left behind.
    QVERIFY(!QFileInfo::exists(bad));
    QCOMPARE(SavedScanIndex::read(), QStringList());
    // The refused scan is still open; going to Home leaves its page so that the next test does not
    // start on it.
    m_window->ShowWordDlg(SHOW_HOME);
}

void KestrixResumeTest::screenshots()
{
    const QByteArray dir = qgetenv("KX_SCREENSHOT_DIR");
    // Pictures are taken only on request, so an ordinary run skips this test.
    if (dir.isEmpty())
        QSKIP("KX_SCREENSHOT_DIR names no folder for screenshots");
    if (!m_fatScan.isEmpty())
        QVERIFY(SavedScanIndex::append(m_fatScan));
    // The file does not exist, which append accepts. The row is only there to show how the list
    // copes with a long path, and it is not clicked, as that would prune it.
    QVERIFY(SavedScanIndex::append(m_dir.filePath("a very long folder name of saved scans/that goes on/velorum.res")));
    ResumeRecovery* page = openList();
    QVERIFY(page);
    // Fills the name and date labels before the picture is taken; selecting the row alone comes
    // separately below, for Scan.
    if (!m_fatScan.isEmpty())
        QMetaObject::invokeMethod(page->listView(), "itemClicked", Q_ARG(QTreeWidgetItem*, rowOf(page, m_fatScan)),
                                  Q_ARG(int, 0));
    page->listView()->setCurrentItem(rowOf(page, m_fatScan));
    QVERIFY(m_window->grab().save(QString::fromLocal8Bit(dir) + "/page11.png"));
    KX_PRESS(buttonAt(page, 670, 439));
    QVERIFY(m_window->grab().save(QString::fromLocal8Bit(dir) + "/page14.png"));
    // The raw picture needs a scan saved by an earlier test, so a run of this test alone ends
    // here.
    if (m_rawScan.isEmpty())
        return;
    QVERIFY(SavedScanIndex::append(m_rawScan));
    page = openList();
    page->listView()->setCurrentItem(rowOf(page, m_rawScan));
    KX_PRESS(buttonAt(page, 670, 439));
    QVERIFY(qobject_cast<QScaningDlg*>(m_window->currentPage()));
    QVERIFY(m_window->grab().save(QString::fromLocal8Bit(dir) + "/page12.png"));
    m_window->ShowWordDlg(SHOW_HOME);
}

// Builds the application object the widgets need and runs the slots. The class is declared in a
// source file and not in a header, so its generated moc code has to be included below it.
QTEST_MAIN(KestrixResumeTest)
#include "resume_test.moc"
