// Partition recovery end to end: the drive choice page lists the fixture
// disks; the search page finds every lost partition of a wiped MBR disk and
// of a GPT disk with a deleted entry, in both modes; the browser lists each
// found file system as fls does; ticked folders and rows are copied out with
// icat's bytes, never overwriting; FAT12 and FAT16 partitions open and copy
// as FAT32 ones do; a volume the browser cannot open says why and where it
// can be read; and the fiddly rules (texts, ticks) hold.
#include <QCheckBox>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QScopeGuard>
#include <QScreen>
#include <QTableWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QMessageBox>
#include <QtTest>

#include <algorithm>
#include <memory>
#include <optional>

#include <pthread.h>
#include <unistd.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "window_checks.h"
#include "copy_out.h"
#include "disk_cut.h"
#include "data_util.h"
#include "home_widget.h"
#include "kx/ext_fixture.h"
#include "kx/images.h"
#include "kx/ntfs_data_cases.h"
#include "kx/test_support.h"
#include "main_window.h"
#include "scan_types.h"
#include "message_dialogs.h"
#include "partition_browser.h"
#include "partition_disk_page.h"
#include "partition_fixtures.h"
#include "partition_info_page.h"
#include "partition_test_util.h"
#include "partition_texts.h"
#include "partition_types.h"
#include "preview_widgets.h"
#include "progress_dialog.h"

using namespace kx::test;

namespace {

constexpr int kSearchTimeoutMs = 240000;
const QPoint kHomePartitionButton{460, 120};
const QPoint kScanButton{670, 439};
const QPoint kNextButton{630, 440};
const QPoint kBackButton{30, 440};
const QPoint kStopButton{700, 20};
const QPoint kRecoverButton{630, 440};

// The FAT library shows a short name in capitals even when its entry marks
// it lower-case (fls shows readme.txt, the listing README.TXT): FAT names are
// compared without case.
QStringList folded(const QStringList& l, bool fold)
{
    QStringList out;
    for (const QString& s : l)
        out << (fold ? s.toLower() : s);
    out.sort();
    return out;
}

QStringList filesUnder(const QString& dir)
{
    QStringList out;
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(dir).relativeFilePath(it.next());
    out.sort();
    return out;
}

// By hand, under a real display (KX_SCREENSHOT_DIR): a message as the user sees it.
void shootFailure(QWidget* w, const char* name)
{
    const QString shots = qEnvironmentVariable("KX_SCREENSHOT_DIR");
    if (shots.isEmpty())
        return;
    QTest::qWait(400);
    if (w)
        QGuiApplication::primaryScreen()->grabWindow(0).save(QDir(shots).filePath(QLatin1String(name)));
}

// Answers to Recover: the destination in the file dialog, then the next
// message (a message box's text, else the dialog's class) into told and the
// one after it (its class) into notice.
std::vector<std::function<void(QWidget*)>> destinationThenMessages(const QString& dest, QString* told,
                                                                   QString* notice, QString* details = nullptr)
{
    auto record = [details](QString* into, bool boxText) {
        return [into, boxText, details](QWidget* w) {
            auto* box = boxText ? qobject_cast<QMessageBox*>(w) : nullptr;
            if (box && details)
                *details = box->detailedText();
            if (into)
                *into = box ? box->text() : QString::fromLatin1(w->metaObject()->className());
            if (box)
                shootFailure(w, "partition-failure.png");
            qobject_cast<QDialog*>(w)->done(0);
        };
    };
    return {[dest](QWidget* w) {
                auto* edit = w->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                QVERIFY(edit);
                edit->setText(dest);
                QTest::keyClick(edit, Qt::Key_Return);
            },
            record(told, true), record(notice, false)};
}

QString caseless(const QString& dir, const QString& relative)
{
    QString at = dir;
    for (const QString& part : relative.split('/')) {
        QString found = part;
        for (const QString& e : QDir(at).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
            if (e.compare(part, Qt::CaseInsensitive) == 0)
                found = e;
        at += '/' + found;
    }
    return at;
}

QStringList sorted(QStringList l)
{
    l.sort();
    return l;
}

QStringList toQt(const std::vector<std::string>& v)
{
    QStringList out;
    for (const std::string& s : v)
        out << QString::fromStdString(s);
    return out;
}

QLabel* labelWithText(QWidget* page, const QString& prefix)
{
    for (QLabel* l : page->findChildren<QLabel*>())
        if (l->text().startsWith(prefix))
            return l;
    return nullptr;
}

QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A disk with a whole MBR whose one partition holds the file system image.
std::string tableDiskHolding(const std::string& dir, const std::string& image)
{
    const uint64_t bytes = readFile(image).size();
    const uint64_t sectors = bytes / 512;
    const std::string disk = dir + "/table-" + std::to_string(sectors) + ".img";
    if (!makeSparseFile(disk, (2048 + sectors + 2048) * 512) ||
        !sfdisk(disk, "label: dos\nstart=2048, size=" + std::to_string(sectors) + ", type=7\n") ||
        !embed(disk, 2048 * 512, image))
        return {};
    return disk;
}

QByteArray toBytes(const std::vector<uint8_t>& v)
{
    return QByteArray(reinterpret_cast<const char*>(v.data()), static_cast<int>(v.size()));
}

// One row per fixture file system: the disk that holds it and what the
// search page shows for it.
void fileSystemRows()
{
    QTest::addColumn<QString>("disk");
    QTest::addColumn<QString>("system");
    QTest::newRow("fat32") << "mbr" << "FAT32";
    QTest::newRow("ntfs") << "mbr" << "NTFS";
    QTest::newRow("ext2") << "mbr" << "EXT2";
    QTest::newRow("ext4") << "mbr" << "EXT4";
    QTest::newRow("hfs+") << "gpt" << "HFSP";
}

}  // namespace

class PartitionPagesTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();

    void partitionSizeTexts_data();
    void partitionSizeTexts();
    void fileTexts_data();
    void fileTexts();
    void drivePageListsDisks();
    void searchFindsPartitions_data();
    void searchFindsPartitions();
    void damagedRowRefusesNext();
    void superfloppyIsNormal();
    void pauseHoldsTheDisplay();
    void searchThatCannotStartIsTold();
    void everyDiskListsItsOwnVolume();
    void handOffRows();
    void browseListsLikeFls_data();
    void browseListsLikeFls();
    void tableTexts();
    void nextReplacesTheBrowser();
    void stopMidSearch();
    void closeMidSearch();

    void ticks_data();
    void ticks();
    void recoverMatchesIcat_data();
    void recoverMatchesIcat();
    void duplicateAndHostileNames();
    void destinationOnDiskRefused();
    void nameSearch();
    void unlistedSubFolderIsCopied();
    void unexpandedPartitionIsCopiedWhole_data();
    void unexpandedPartitionIsCopiedWhole();
    void unreadableDiskIsTold();
    void smallFatOpensAndCopiesLikeIcat_data();
    void smallFatOpensAndCopiesLikeIcat();
    void unopenableVolumeIsTold();
    void refusedVolumeIsToldWithItsLibrarysReason();
    void damagedChainsAndAFolderLoopAreTold_data();
    void damagedChainsAndAFolderLoopAreTold();
    void liveFilesSharingClustersAreTold();
    void extFolderLoopIsNotEntered();
    void failedCopiesAreTold();
    void ntfsSizePastAllocationIsCutAndTold();
    void ntfsRecordsPastTheMftsFirstRunsAreCopied();
    void ntfsMftThatCannotBeFollowedIsTold();
    void destinationOnMountedDiskRefused();
    void previewJpeg();
    void leadingDotGetsPrefix();
    void stopDuringCopy();
    void screenshots();

private:
    PartitionInfoDlg* openSearch(int diskRow, bool complete);
    PartitionRecoveryPage* openBrowser(PartitionInfoDlg* page, const QString& system);
    PartitionRecoveryPage* browserFor(const QString& disk, const QString& system);
    QTreeWidgetItem* folder(PartitionRecoveryPage* b, const QStringList& path);
    void selectFolder(PartitionRecoveryPage* b, QTreeWidgetItem* item);
    QStringList tableNames(PartitionRecoveryPage* b);
    QStringList childNames(QTreeWidgetItem* item);
    void recoverTo(PartitionRecoveryPage* b, const QString& dest);
    // Ticks the partition's root by its box and recovers it into a new
    // folder (dest) through to the after-recovery notice.
    void recoverTickedRoot(PartitionRecoveryPage* b, QString* dest);
    // Recover of what is ticked into a new folder: the first message told
    // (its text and details), and the class of the dialog after it, if any.
    struct Told {
        QString dest, text, details, next;
    };
    Told recoverAndListen(PartitionRecoveryPage* b);
    const FixPart& part(const QString& disk, const QString& system);
    const LogicalFatDisk& logicalFatDisk();
    // The browser over the first found partition of that system text on a disk of its own.
    PartitionRecoveryPage* browserOnDisk(const std::string& disk, const QString& system);
    // The same for a file-system image, placed in an MBR disk of its own.
    PartitionRecoveryPage* browserOnImage(const std::string& image, const QString& system);

    std::unique_ptr<TempDir> m_tmp;
    FixDisks m_disks;
    std::unique_ptr<MainWindow> m_window;
    int m_outputs = 0;
    LogicalFatDisk m_logicalFat;
    QByteArray m_fixtureDisks;  // KESTRIX_DISKS of the shared fixture disks
};

void PartitionPagesTest::initTestCase()
{
    qputenv("TZ", "UTC");
    tzset();
    m_tmp = std::make_unique<TempDir>();
    m_disks = buildPartitionFixtures(m_tmp->path());
    QVERIFY2(m_disks.error.empty(), m_disks.error.c_str());
    m_fixtureDisks = QByteArray::fromStdString(m_disks.mbr + ":" + m_disks.gpt + ":" + m_disks.damaged);
    qputenv("KESTRIX_DISKS", m_fixtureDisks);
}

void PartitionPagesTest::cleanup()
{
    // A test that looked at a disk of its own leaves the fixture disks set again.
    m_window.reset();
    qputenv("KESTRIX_DISKS", m_fixtureDisks);
}

const FixPart& PartitionPagesTest::part(const QString& disk, const QString& system)
{
    const auto& parts = disk == QLatin1String("mbr") ? m_disks.mbrParts : m_disks.gptParts;
    for (const FixPart& p : parts)
        if (p.systemText == system)
            return p;
    return parts.front();
}

PartitionInfoDlg* PartitionPagesTest::openSearch(int diskRow, bool complete)
{
    m_window.reset();  // one window at a time: each builds and frees the device list
    m_window = std::make_unique<MainWindow>();
    m_window->show();
    QImageButton* partition = buttonAt(m_window->currentPage(), kHomePartitionButton);
    if (!partition)
        return nullptr;
    QTest::mouseClick(partition, Qt::LeftButton);
    auto* disks = qobject_cast<PartitionRecoveyDisk*>(m_window->currentPage());
    if (!disks)
        return nullptr;
    auto* tree = disks->findChild<QTreeWidget*>();
    clickIndex(tree, tree->model()->index(diskRow, 0));
    if (complete)
        QTest::mouseClick(disks->findChildren<QCheckBox*>().at(1), Qt::LeftButton);
    KX_CLICK_OR_RETURN(buttonAt(disks, kScanButton), nullptr);
    return qobject_cast<PartitionInfoDlg*>(m_window->currentPage());
}

PartitionRecoveryPage* PartitionPagesTest::openBrowser(PartitionInfoDlg* page, const QString& system)
{
    QTableWidget* table = page->table();
    for (int r = 0; r < table->rowCount(); ++r) {
        if (table->item(r, 2)->text() != system)
            continue;
        clickIndex(table, table->model()->index(r, 0));
        KX_CLICK_OR_RETURN(buttonAt(page, kNextButton), nullptr);
        return page->browser();
    }
    return nullptr;
}

PartitionRecoveryPage* PartitionPagesTest::browserFor(const QString& disk, const QString& system)
{
    PartitionInfoDlg* page = openSearch(disk == QLatin1String("mbr") ? 0 : 1, false);
    if (!page)
        return nullptr;
    QLabel* hint = labelWithText(page, QStringLiteral("Please select partition"));
    if (!QTest::qWaitFor([&] { return hint->isVisible(); }, kSearchTimeoutMs))
        return nullptr;
    return openBrowser(page, system);
}

QTreeWidgetItem* PartitionPagesTest::folder(PartitionRecoveryPage* b, const QStringList& path)
{
    QTreeWidgetItem* item = b->folderTree()->topLevelItem(0);
    for (const QString& name : path) {
        if (!item)
            return nullptr;
        item->setExpanded(true);
        QTreeWidgetItem* next = nullptr;
        for (int i = 0; i < item->childCount() && !next; ++i)
            if (item->child(i)->text(0) == name)
                next = item->child(i);
        item = next;
    }
    return item;
}

void PartitionPagesTest::selectFolder(PartitionRecoveryPage* b, QTreeWidgetItem* item)
{
    clickIndex(b->folderTree(), itemIndex(b->folderTree(), item));
}

QStringList PartitionPagesTest::tableNames(PartitionRecoveryPage* b)
{
    QStringList out;
    for (int r = 0; r < b->fileTable()->rowCount(); ++r)
        out << b->fileTable()->item(r, 0)->text();
    return sorted(out);
}

QStringList PartitionPagesTest::childNames(QTreeWidgetItem* item)
{
    QStringList out;
    for (int i = 0; i < item->childCount(); ++i)
        out << item->child(i)->text(0) + QLatin1Char('/');
    return out;
}

void PartitionPagesTest::recoverTo(PartitionRecoveryPage* b, const QString& dest)
{
    ModalAnswers answers({[dest](QWidget* w) {
                              auto* fd = qobject_cast<QFileDialog*>(w);
                              QVERIFY(fd);
                              auto* edit = fd->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                              QVERIFY(edit);
                              edit->setText(dest);
                              QTest::keyClick(edit, Qt::Key_Return);
                          },
                          rejectIt(), rejectIt()});
    QTest::mouseClick(b->recoverButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(b->destinationFolder() == dest, 5000);
}

PartitionPagesTest::Told PartitionPagesTest::recoverAndListen(PartitionRecoveryPage* b)
{
    Told t;
    t.dest = QString::fromStdString(m_tmp->file("out-" + std::to_string(++m_outputs)));
    ModalAnswers answers(destinationThenMessages(t.dest, &t.text, &t.next, &t.details));
    QTest::mouseClick(b->recoverButton(), Qt::LeftButton);
    if (!QTest::qWaitFor([&t] { return !t.text.isEmpty(); }))
        return t;
    QTest::qWait(200);  // a dialog after the message would be answered by now
    return t;
}

// ---- texts ----

void PartitionPagesTest::recoverTickedRoot(PartitionRecoveryPage* b, QString* dest)
{
    QTreeWidget* tree = b->folderTree();
    QTreeWidgetItem* root = tree->topLevelItem(0);
    clickCheck(tree, itemIndex(tree, root));
    QCOMPARE(root->checkState(0), Qt::Checked);
    *dest = QString::fromStdString(m_tmp->file("out-" + std::to_string(++m_outputs)));
    QString told;
    ModalAnswers answers(destinationThenMessages(*dest, &told, nullptr));
    QTest::mouseClick(b->recoverButton(), Qt::LeftButton);
    QTRY_COMPARE(told, QStringLiteral("OpenFilePathDlg"));
    QCOMPARE(b->failedCopies(), 0);
}

void PartitionPagesTest::partitionSizeTexts_data()
{
    QTest::addColumn<qulonglong>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("1024") << 1024ull << "1024.00B";
    QTest::newRow("1025") << 1025ull << "1.02KB";
    QTest::newRow("1e6") << 1000000ull << "1000.00KB";
    QTest::newRow("1e6+1") << 1000001ull << "1.00MB";
    QTest::newRow("1e9") << 1000000000ull << "1000.00MB";
    QTest::newRow("1e9+1") << 1000000001ull << "1.00GB";
}

void PartitionPagesTest::partitionSizeTexts()
{
    QFETCH(qulonglong, bytes);
    QFETCH(QString, text);
    QCOMPARE(PartitionSizeText(bytes), text);
}

void PartitionPagesTest::fileTexts_data()
{
    QTest::addColumn<double>("bytes");
    QTest::addColumn<QString>("size");
    QTest::newRow("0") << 0.0 << "1KB";
    QTest::newRow("400") << 400.0 << "0KB";
    QTest::newRow("999600") << 999600.0 << "1000KB";
    QTest::newRow("1000000") << 1000000.0 << "1.00MB";
    QTest::newRow("1500000") << 1500000.0 << "1.50MB";
    QTest::newRow("999999999") << 999999999.0 << "1.00GB";
    QTest::newRow("4294967295") << 4294967295.0 << "4.29GB";
}

void PartitionPagesTest::fileTexts()
{
    QFETCH(double, bytes);
    QFETCH(QString, size);
    QCOMPARE(FileSizeText(static_cast<float>(bytes)), size);
    QCOMPARE(FileTypeText(QStringLiteral("archive.tar.GZ")), QStringLiteral("gz"));
    QCOMPARE(FileTypeText(QStringLiteral("README")), QStringLiteral("readme"));
    QCOMPARE(FileTypeText(QStringLiteral(".profile")), QStringLiteral("profile"));
    QCOMPARE(FileTypeText(QStringLiteral("end.")), QString());
    QCOMPARE(PartitionSystemText(10), QStringLiteral("HFSP"));
    for (int code : {0, 5, 11, 12, 99})
        QCOMPARE(PartitionSystemText(code), QString());
    QCOMPARE(HfsDateText(3598160701u), QStringLiteral("2018-01- 7 09:05:01"));
}

// ---- page 3 ----

void PartitionPagesTest::drivePageListsDisks()
{
    m_window.reset();  // one window at a time: each builds and frees the device list
    m_window = std::make_unique<MainWindow>();
    m_window->show();
    KX_CLICK(buttonAt(m_window->currentPage(), kHomePartitionButton));
    auto* page = qobject_cast<PartitionRecoveyDisk*>(m_window->currentPage());
    QVERIFY(page);
    auto* tree = page->findChild<QTreeWidget*>();
    QCOMPARE(tree->topLevelItemCount(), 3);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(tree->topLevelItem(i)->text(1), QString::number(i));
    QCOMPARE(tree->headerItem()->text(0), QStringLiteral("Physical Drives"));
    QVERIFY(labelWithText(page, QStringLiteral("Device Identifier:")));
    QCOMPARE(labelWithText(page, QStringLiteral("Device Identifier"))->text(), QStringLiteral("Device Identifier:"));
    clickIndex(tree, tree->model()->index(1, 0));
    QCOMPARE(labelWithText(page, QStringLiteral("Device Identifier"))->text(),
             QStringLiteral("Device Identifier: gpt.img"));
    const QString model = tree->topLevelItem(1)->text(0);
    QCOMPARE(model, QStringLiteral("gpt.img"));  // an image reports no vendor or model
    QCOMPARE(labelWithText(page, QStringLiteral("Partition Name"))->text(), QStringLiteral("Partition Name: ") + model);
    QCOMPARE(labelWithText(page, QStringLiteral("Mount Point"))->text(), QStringLiteral("Mount Point: volume/") + model);
    // Quick is preselected; the two boxes are exclusive.
    const QList<QCheckBox*> boxes = page->findChildren<QCheckBox*>();
    QVERIFY(boxes.at(0)->isChecked() && !boxes.at(1)->isChecked());
    QTest::mouseClick(boxes.at(1), Qt::LeftButton);
    QVERIFY(!boxes.at(0)->isChecked() && boxes.at(1)->isChecked());
    QTest::mouseClick(boxes.at(1), Qt::LeftButton);
    QVERIFY(boxes.at(1)->isChecked());
    // A double click opens the search page as Scan does.
    clickIndex(tree, tree->model()->index(2, 0), true);
    QTRY_VERIFY(qobject_cast<PartitionInfoDlg*>(m_window->currentPage()));
}

// ---- page 5 ----

void PartitionPagesTest::searchFindsPartitions_data()
{
    QTest::addColumn<int>("disk");
    QTest::addColumn<bool>("complete");
    QTest::addColumn<QStringList>("rows");  // "system|state|status"
    const QStringList mbr = {"FAT32|Primary Partition|Deleted", "NTFS|Primary Partition|Deleted",
                             "EXT2|Primary Partition|Deleted", "EXT4|Primary Partition|Deleted"};
    const QStringList gpt = {"HFSP|Primary Partition|Deleted", "EXT2|Primary Partition|Normal"};
    QTest::newRow("mbr quick") << 0 << false << mbr;
    QTest::newRow("mbr complete") << 0 << true << mbr;
    QTest::newRow("gpt quick") << 1 << false << gpt;
    QTest::newRow("gpt complete") << 1 << true << gpt;
}

void PartitionPagesTest::searchFindsPartitions()
{
    QFETCH(int, disk);
    QFETCH(bool, complete);
    QFETCH(QStringList, rows);
    set_ExportsData(false);  // a stop request left by an earlier operation must not end this search
    PartitionInfoDlg* page = openSearch(disk, complete);
    QVERIFY(page);
    QLabel* hint = labelWithText(page, QStringLiteral("Please select partition"));
    QVERIFY(hint && !hint->isVisible());
    QVERIFY(!isThereAndEnabled(buttonAt(page, kNextButton)));
    QTRY_VERIFY_WITH_TIMEOUT(hint->isVisible(), kSearchTimeoutMs);
    QVERIFY(isThereAndEnabled(buttonAt(page, kNextButton)));
    KX_FIND(bar, page->findChild<QProgressBar*>());
    QVERIFY(!bar->isVisible());
    QTableWidget* table = page->table();
    QCOMPARE(table->rowCount(), rows.size());
    for (int r = 0; r < table->rowCount(); ++r) {
        QCOMPARE(table->item(r, 0)->text(), QStringLiteral("Partition %1").arg(r + 1));
        const QString got = table->item(r, 2)->text() + '|' + table->item(r, 3)->text() + '|' + table->item(r, 4)->text();
        QCOMPARE(got, rows.at(r));
    }
    // Back releases the engine's list and returns to the drive page.
    KX_CLICK(buttonAt(page, kBackButton));
    QVERIFY(qobject_cast<PartitionRecoveyDisk*>(m_window->currentPage()));
    // Leaving a finished search leaves no stop request for the next operation.
    QCOMPARE(get_ExportsData(), 100);
}

void PartitionPagesTest::damagedRowRefusesNext()
{
    PartitionInfoDlg* page = openSearch(2, false);
    QVERIFY(page);
    QLabel* hint = labelWithText(page, QStringLiteral("Please select partition"));
    QTRY_VERIFY_WITH_TIMEOUT(hint->isVisible(), kSearchTimeoutMs);
    QTableWidget* table = page->table();
    QCOMPARE(table->rowCount(), 1);
    QCOMPARE(table->item(0, 3)->text(), QStringLiteral("Unknown"));
    QCOMPARE(table->item(0, 4)->text(), QStringLiteral("Damaged"));
    // Next without a selection, then on the damaged row: each a one-button notice.
    QString told;
    ModalAnswers answers({[&told](QWidget* w) {
                              KX_FIND(label, w->findChild<QLabel*>());
                              told = label->text();
                              qobject_cast<QDialog*>(w)->done(0);
                          },
                          [&told](QWidget* w) {
                              KX_FIND(label, w->findChild<QLabel*>());
                              told += '|' + label->text();
                              qobject_cast<QDialog*>(w)->done(0);
                          }});
    KX_CLICK(buttonAt(page, kNextButton));
    clickIndex(table, table->model()->index(0, 0));
    KX_CLICK(buttonAt(page, kNextButton));
    QCOMPARE(told, QStringLiteral("Please select the partition you want to preview first.|"
                                  "Opps,this partition table was seriously damaged.\nThey can't be recovered."));
    QVERIFY(!page->browser());
}

// A healthy NTFS volume filling a disk without a table: a normal, existing
// partition, which Next opens.
void PartitionPagesTest::superfloppyIsNormal()
{
    const QByteArray keep = qgetenv("KESTRIX_DISKS");
    auto restore = qScopeGuard([&] { qputenv("KESTRIX_DISKS", keep); });
    const std::string image = part("mbr", "NTFS").image;
    const std::string table = tableDiskHolding(m_tmp->path(), image);
    QVERIFY(!table.empty());
    // The same volume on a disk that ends before the backup boot sector,
    // which NTFS keeps just past its own sectors.
    const std::string cut = m_tmp->path() + "/no-backup.img";
    {
        auto bytes = readFile(image);
        bytes.resize(bytes.size() - 512);
        QVERIFY(writeFile(cut, bytes));
    }
    // Alone, after a disk holding the same volume under a table, and cut.
    const std::vector<std::pair<std::string, int>> cases = {{image, 0}, {table + ":" + image, 1}, {cut, 0}};
    for (const auto& [disks, row] : cases) {
        qputenv("KESTRIX_DISKS", QByteArray::fromStdString(disks));
        PartitionInfoDlg* page = openSearch(row, false);
        QVERIFY(page);
        QLabel* hint = labelWithText(page, QStringLiteral("Please select partition"));
        QTRY_VERIFY_WITH_TIMEOUT(hint->isVisible(), kSearchTimeoutMs);
        QTableWidget* table = page->table();
        QCOMPARE(table->rowCount(), 1);
        QCOMPARE(table->item(0, 2)->text(), QStringLiteral("NTFS"));
        QCOMPARE(table->item(0, 4)->text(), QStringLiteral("Normal"));
        QCOMPARE(table->item(0, 3)->text(), QStringLiteral("Primary Partition"));
        PartitionRecoveryPage* browser = openBrowser(page, QStringLiteral("NTFS"));
        QVERIFY2(browser, disks.c_str());
        QVERIFY(browser->isVisible());
        QTreeWidgetItem* root = browser->folderTree()->topLevelItem(0);
        QVERIFY(root);
        root->setExpanded(true);
        QVERIFY(root->childCount() > 0);
    }
}

// Pause stands the display still while the search runs on (the engine does
// not wait); Continue shows the progress again.
void PartitionPagesTest::pauseHoldsTheDisplay()
{
    PartitionInfoDlg* page = openSearch(0, true);
    QVERIFY(page);
    QImageButton* pause = nullptr;
    QImageButton* cont = nullptr;
    for (QImageButton* b : page->findChildren<QImageButton*>())
        if (b->pos() == QPoint(600, 20))
            (b->isVisible() ? pause : cont) = b;
    QVERIFY(pause && cont);
    QLabel* percent = labelWithText(page, QString());
    for (QLabel* l : page->findChildren<QLabel*>())
        if (l->text().endsWith('%'))
            percent = l;
    QVERIFY(percent);
    QTest::mouseClick(pause, Qt::LeftButton);
    QVERIFY(pause->isHidden() && cont->isVisible());
    auto polling = [page] {
        for (QTimer* t : page->findChildren<QTimer*>())
            if (t->isActive())
                return true;
        return false;
    };
    QVERIFY(!polling());  // no poll is due while paused
    const QString frozen = percent->text();
    QCoreApplication::processEvents();
    QCOMPARE(percent->text(), frozen);
    QTest::mouseClick(cont, Qt::LeftButton);
    QVERIFY(pause->isVisible() && cont->isHidden());
    QVERIFY(polling());
    // The search moves on while the display stands; it ends as usual.
    QLabel* hint = labelWithText(page, QStringLiteral("Please select partition"));
    QTRY_VERIFY_WITH_TIMEOUT(hint->isVisible(), kSearchTimeoutMs);
    QVERIFY(page->table()->rowCount() > 0);
}

// No thread for the search: the page says so and Back works.
void PartitionPagesTest::searchThatCannotStartIsTold()
{
    // Threads made from now on ask for a stack no machine gives.
    pthread_attr_t old;
    QCOMPARE(pthread_getattr_default_np(&old), 0);
    pthread_attr_t huge;
    pthread_attr_init(&huge);
    QCOMPARE(pthread_attr_setstacksize(&huge, size_t{1} << 46), 0);
    QString told;
    ModalAnswers answers({[&told](QWidget* w) {
        if (auto* label = w->findChild<QLabel*>())
            told = label->text();
        if (auto* d = qobject_cast<QDialog*>(w))
            d->done(0);
    }});
    QCOMPARE(pthread_setattr_default_np(&huge), 0);
    PartitionInfoDlg* page = nullptr;
    {
        auto restore = qScopeGuard([&] { pthread_setattr_default_np(&old); });
        page = openSearch(0, false);
    }
    QVERIFY(page);
    QCOMPARE(told, QStringLiteral("The search could not be started."));
    QVERIFY(labelWithText(page, QStringLiteral("Please select partition"))->isVisible());
    QVERIFY(isThereAndEnabled(buttonAt(page, kBackButton)));
    KX_CLICK(buttonAt(page, kBackButton));
    QVERIFY(qobject_cast<PartitionRecoveyDisk*>(m_window->currentPage()));
}

// Copies of one volume are separate disks: each is listed with its own
// volume on the deleted-file page, also when some end early.
void PartitionPagesTest::everyDiskListsItsOwnVolume()
{
    const QByteArray keep = qgetenv("KESTRIX_DISKS");
    auto restore = qScopeGuard([&] { qputenv("KESTRIX_DISKS", keep); });
    const std::string image = part("mbr", "NTFS").image;
    const std::string dir = m_tmp->path();
    const auto original = readFile(image);
    QVERIFY(original.size() > (4u << 20));
    std::vector<std::string> copies;
    const size_t lengths[] = {original.size(), original.size() - (1u << 20), original.size() / 2, original.size() / 4};
    for (size_t i = 0; i < 4; ++i) {
        const std::string path = dir + "/copy" + std::to_string(i) + ".img";
        QVERIFY(writeFile(path, std::vector<uint8_t>(original.begin(), original.begin() + long(lengths[i]))));
        copies.push_back(path);
    }
    struct Case {
        const char* name;
        std::vector<std::string> disks;
    };
    const Case cases[] = {
        {"the table disk and a copy of its volume", {tableDiskHolding(dir, image), copies[0]}},
        {"an image and its copy", {image, copies[0]}},
        {"three copies ending early", {copies[1], copies[2], copies[3]}},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const std::string& d : c.disks)
            joined += (joined.empty() ? "" : ":") + d;
        qputenv("KESTRIX_DISKS", QByteArray::fromStdString(joined));
        m_window.reset();
        m_window = std::make_unique<MainWindow>();
        m_window->show();
        m_window->ShowWordDlg(SHOW_LOST_DISK);
        auto* tree = m_window->currentPage()->findChild<QTreeWidget*>();
        QVERIFY2(tree, c.name);
        QCOMPARE(tree->topLevelItemCount(), int(c.disks.size()));
        for (int d = 0; d < tree->topLevelItemCount(); ++d) {
            QTreeWidgetItem* disk = tree->topLevelItem(d);
            bool ntfs = false;
            for (int k = 0; k < disk->childCount(); ++k)
                ntfs = ntfs || disk->child(k)->text(2) == QLatin1String("Ntfs");
            QVERIFY2(ntfs, qPrintable(QString("%1: disk %2 shows no NTFS volume").arg(c.name).arg(d)));
            // Each volume reads through its own disk.
            for (int k = 0; k < disk->childCount(); ++k) {
                auto* p = disk->child(k)->data(0, Qt::UserRole).value<Partiton_Struct*>();
                QVERIFY(p && p->device);
                QCOMPARE(p->device_number, uint32_t(d));
            }
        }
    }
}

void PartitionPagesTest::handOffRows()
{
    // A node without a record gets no row; a record behind the second
    // pointer is used; an unknown state still gets its Status cell.
    Partiton_Struct ntfs{};
    ntfs.size = 1025;
    ntfs.type = FS_NTFS;
    Partiton_Struct hfs{};
    hfs.size = 1024;
    hfs.type = FS_HFSPLUS;
    _Partition_Info third{nullptr, 7, nullptr, &hfs, 0};
    _Partition_Info second{&third, 0, nullptr, nullptr, 0};
    _Partition_Info first{&second, 1, &ntfs, nullptr, 0};
    PartitionInfoDlg page;
    page.OnTobuildTableInfo(&first);
    QTableWidget* t = page.table();
    QCOMPARE(t->rowCount(), 2);
    const QStringList want[] = {{"Partition 1", "1.02KB", "NTFS", "Primary Partition", "Deleted"},
                                {"Partition 2", "1024.00B", "HFSP", "Primary Partition", "Unknown"}};
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 5; ++c) {
            QVERIFY2(t->item(r, c), qPrintable(QStringLiteral("row %1 column %2").arg(r).arg(c)));
            QCOMPARE(t->item(r, c)->text(), want[r].at(c));
        }
    QCOMPARE(t->item(1, 0)->data(Qt::UserRole).value<Partiton_Struct*>(), &hfs);
}

// ---- browser ----

void PartitionPagesTest::browseListsLikeFls_data()
{
    fileSystemRows();
}

void PartitionPagesTest::browseListsLikeFls()
{
    QFETCH(QString, disk);
    QFETCH(QString, system);
    PartitionRecoveryPage* b = browserFor(disk, system);
    QVERIFY(b);
    QVERIFY(b->isVisible());
    const FixPart& p = part(disk, system);
    QTreeWidgetItem* root = b->folderTree()->topLevelItem(0);
    QVERIFY(root);
    QVERIFY(root->text(0).startsWith(QStringLiteral("Partition ")));
    // Root: the tree's sub-folders and the table's files together are fls's entries.
    const bool fat = system.startsWith(QLatin1String("FAT"));
    selectFolder(b, root);
    QCOMPARE(folded(childNames(root) + tableNames(b), fat), folded(toQt(flsNames(p.image)), fat));
    // A sub-folder two levels down, listed lazily.
    QTreeWidgetItem* docs = folder(b, {"DOCS"});
    QVERIFY(docs);
    root->setExpanded(true);
    selectFolder(b, docs);
    const std::string docsInode = flsInode(p.image, "DOCS");
    QCOMPARE(folded(childNames(docs) + tableNames(b), fat), folded(toQt(flsNames(p.image, docsInode)), fat));
    // Expanding again reads nothing more: the children stay as they were.
    const int children = docs->childCount();
    docs->setExpanded(false);
    docs->setExpanded(true);
    QCOMPARE(docs->childCount(), children);
    // Back releases the library and closes the browser over the search page.
    QTest::mouseClick(b->backButton(), Qt::LeftButton);
    QVERIFY(!b->isVisible());
}

void PartitionPagesTest::nextReplacesTheBrowser()
{
    // Next without Back in between: the old browser goes and releases its
    // library, so the next one lists its own partition, not a stale volume.
    PartitionInfoDlg* page = openSearch(0, false);
    QVERIFY(page);
    QTRY_VERIFY_WITH_TIMEOUT(labelWithText(page, QStringLiteral("Please select partition"))->isVisible(),
                             kSearchTimeoutMs);
    const QStringList order = {"NTFS", "FAT32", "NTFS", "EXT4", "EXT2"};
    for (const QString& system : order) {
        QPointer<PartitionRecoveryPage> before = page->browser();
        PartitionRecoveryPage* b = openBrowser(page, system);
        QVERIFY2(b, qPrintable(system));
        QVERIFY(before.isNull());
        const FixPart& p = part("mbr", system);
        QTreeWidgetItem* root = b->folderTree()->topLevelItem(0);
        const QStringList listedBefore = QDir(QDir::tempPath()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        selectFolder(b, root);
        const bool fat = system.startsWith(QLatin1String("FAT"));
        QCOMPARE(folded(childNames(root) + tableNames(b), fat), folded(toQt(flsNames(p.image)), fat));
        // Listing writes nothing into the temporary folder.
        QCOMPARE(QDir(QDir::tempPath()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), listedBefore);
    }
}

void PartitionPagesTest::tableTexts()
{
    struct Case {
        const char* disk;
        const char* system;
        const char* date;  // a pattern for the date column
    };
    const Case cases[] = {
        {"mbr", "FAT32", "^\\d{4}-\\d{1,2}-\\d{1,2} \\d{1,2}:\\d{1,2}:\\d{1,2}$"},
        {"mbr", "NTFS", "^\\.{13}$"},
        {"mbr", "EXT2", "^\\.{13}$"},
        {"gpt", "HFSP", "^2018-01- 7 09:05:01$"},
    };
    for (const Case& c : cases) {
        PartitionRecoveryPage* b = browserFor(c.disk, c.system);
        QVERIFY2(b, c.system);
        selectFolder(b, folder(b, {"DOCS"}));
        QTableWidget* t = b->fileTable();
        int readme = -1;
        for (int r = 0; r < t->rowCount(); ++r)
            if (t->item(r, 0)->text().compare(QLatin1String("readme.txt"), Qt::CaseInsensitive) == 0)
                readme = r;
        QVERIFY2(readme >= 0, c.system);
        QCOMPARE(t->item(readme, 1)->text(), QStringLiteral("0KB"));  // 300 bytes
        QCOMPARE(t->item(readme, 2)->text(), QStringLiteral("txt"));
        QVERIFY2(QRegularExpression(QLatin1String(c.date)).match(t->item(readme, 3)->text()).hasMatch(),
                 qPrintable(QStringLiteral("%1: %2").arg(c.system, t->item(readme, 3)->text())));
        QCOMPARE(t->item(readme, 0)->checkState(), Qt::Unchecked);
        QVERIFY(t->item(readme, 0)->data(Qt::UserRole).value<void*>());
    }
}

// What a stopped search lists is a part of what the whole search finds.
void PartitionPagesTest::stopMidSearch()
{
    const QStringList whole = {"FAT32|Primary Partition|Deleted", "NTFS|Primary Partition|Deleted",
                               "EXT2|Primary Partition|Deleted", "EXT4|Primary Partition|Deleted"};
    PartitionInfoDlg* page = openSearch(0, true);
    QVERIFY(page);
    KX_CLICK(buttonAt(page, kStopButton));
    // The table of what the engine returned is built before the click is done.
    KX_FIND(choose, labelWithText(page, QStringLiteral("Please select partition")));
    QVERIFY(choose->isVisible());
    KX_FIND(stop, buttonAt(page, kStopButton));
    QVERIFY(!stop->isVisible());
    KX_FIND(bar, page->findChild<QProgressBar*>());
    QVERIFY(!bar->isVisible());
    QVERIFY(isThereAndEnabled(buttonAt(page, kNextButton)));
    // The stop request stays in the word: the engine did not overwrite it with a normal end.
    QCOMPARE(get_ExportsData(), 200);
    QTableWidget* table = page->table();
    QVERIFY(table->rowCount() <= whole.size());
    int from = 0;
    for (int r = 0; r < table->rowCount(); ++r) {
        QCOMPARE(table->item(r, 0)->text(), QStringLiteral("Partition %1").arg(r + 1));
        const QString got = table->item(r, 2)->text() + '|' + table->item(r, 3)->text() + '|' + table->item(r, 4)->text();
        const int at = whole.indexOf(got, from);
        QVERIFY2(at >= 0, qPrintable(got));
        from = at + 1;
    }
    QVERIFY(isThereAndEnabled(buttonAt(page, kBackButton)));
    KX_CLICK(buttonAt(page, kBackButton));
    QVERIFY(qobject_cast<PartitionRecoveyDisk*>(m_window->currentPage()));
    // The next search is not ended by the earlier stop and finds everything.
    page = openSearch(0, false);
    QVERIFY(page);
    QTRY_VERIFY_WITH_TIMEOUT(labelWithText(page, QStringLiteral("Please select partition"))->isVisible(),
                             kSearchTimeoutMs);
    QCOMPARE(page->table()->rowCount(), whole.size());
    QCOMPARE(get_ExportsData(), 100);
}

// Leaving mid-search asks the engine to stop and waits for it; the next
// search starts clean and finds everything.
void PartitionPagesTest::closeMidSearch()
{
    PartitionInfoDlg* page = openSearch(0, true);
    QVERIFY(page);
    QPointer<QWidget> guard = page;
    m_window->ShowWordDlg(SHOW_HOME);  // the page goes while its search runs
    QVERIFY(guard.isNull());
    QVERIFY(qobject_cast<QHomeWidght*>(m_window->currentPage()));
    // The worker was asked to stop and is gone: nothing stores a normal end after the page.
    QCOMPARE(get_ExportsData(), 200);
    QTest::qWait(50);
    QCoreApplication::processEvents();
    QCOMPARE(get_ExportsData(), 200);
    page = openSearch(0, false);
    QVERIFY(page);
    QTRY_VERIFY_WITH_TIMEOUT(labelWithText(page, QStringLiteral("Please select partition"))->isVisible(),
                             kSearchTimeoutMs);
    QCOMPARE(page->table()->rowCount(), 4);
    m_window.reset();
}

// ---- ticks ----

void PartitionPagesTest::ticks_data()
{
    QTest::addColumn<QStringList>("clicks");   // "tree:A", "select:A/X", "key:A/X", "row:0", "all", "space"
    QTest::addColumn<QStringList>("ticked");   // folders ticked afterwards ("" is the root)
    QTest::addColumn<int>("rowsTicked");
    QTest::addColumn<bool>("box");
    QTest::newRow("folder ticks listed sub-folders") << QStringList{"tree:A"} << QStringList{"A", "A/X"} << 0 << false;
    QTest::newRow("folder unticked again") << QStringList{"tree:A", "tree:A"} << QStringList{} << 0 << false;
    QTest::newRow("last child ticks parent") << QStringList{"tree:A/X"} << QStringList{"A", "A/X"} << 0 << false;
    QTest::newRow("untick child unticks ancestors")
        << QStringList{"tree:A", "tree:A/X"} << QStringList{} << 0 << false;
    QTest::newRow("current leaf ticks rows") << QStringList{"select:DOCS/SUB", "tree:DOCS/SUB"}
                                             << QStringList{"DOCS", "DOCS/SUB"} << 1 << true;
    QTest::newRow("last row ticks folder") << QStringList{"select:DOCS/SUB", "row:0"} << QStringList{"DOCS", "DOCS/SUB"} << 1
                                           << true;
    QTest::newRow("untick row unticks upwards") << QStringList{"select:DOCS/SUB", "tree:DOCS/SUB", "row:0"}
                                                << QStringList{} << 0 << false;
    QTest::newRow("select all keeps parent") << QStringList{"select:A/X", "all"} << QStringList{"A/X", "A"} << 1
                                             << true;
    // The root ticked by its own box while its sub-folders are not, then a
    // folder reached by the keyboard (a click on an unticked folder unticks
    // its ancestors): a full set of rows only adds ticks, the root keeps its.
    QTest::newRow("last row keeps a partly ticked ancestor")
        << QStringList{"select:", "all", "key:DOCS/SUB", "row:0"} << QStringList{"", "DOCS", "DOCS/SUB"} << 1
        << true;
    // Space ticks the current folder alone (no click, so nothing is carried);
    // the select-all box then only adds ticks upwards, a folder's own box
    // sets its ancestors from their children both ways.
    QTest::newRow("select all keeps a root ticked by the keyboard")
        << QStringList{"select:", "space", "key:DOCS/SUB", "all"} << QStringList{"", "DOCS", "DOCS/SUB"} << 1
        << true;
    QTest::newRow("a folder's box clears a root ticked by the keyboard")
        << QStringList{"select:", "space", "key:DOCS/SUB", "tree:DOCS/SUB"} << QStringList{"DOCS", "DOCS/SUB"} << 1
        << true;
}

void PartitionPagesTest::ticks()
{
    QFETCH(QStringList, clicks);
    QFETCH(QStringList, ticked);
    QFETCH(int, rowsTicked);
    QFETCH(bool, box);
    PartitionRecoveryPage* b = browserFor("mbr", "FAT32");
    QVERIFY(b);
    QTreeWidgetItem* root = b->folderTree()->topLevelItem(0);
    root->setExpanded(true);
    folder(b, {"A", "X"});
    folder(b, {"DOCS", "SUB"});
    for (const QString& c : clicks) {
        const QString arg = c.section(':', 1);
        if (c.startsWith("tree:"))
            clickCheck(b->folderTree(), itemIndex(b->folderTree(), folder(b, arg.split('/'))));
        else if (c.startsWith("select:"))
            selectFolder(b, arg.isEmpty() ? root : folder(b, arg.split('/')));
        else if (c.startsWith("key:"))
            b->folderTree()->setCurrentItem(folder(b, arg.split('/')));
        else if (c.startsWith("row:"))
            clickCheck(b->fileTable(), b->fileTable()->model()->index(arg.toInt(), 0));
        else if (c == "all")
            QTest::mouseClick(b->selectAllBox(), Qt::LeftButton);
        else if (c == "space") {
            QTreeWidgetItem* at = b->folderTree()->currentItem();
            QVERIFY(at);
            const Qt::CheckState before = at->checkState(0);
            QTest::keyClick(b->folderTree(), Qt::Key_Space);
            QVERIFY2(at->checkState(0) != before, "space did not tick the current folder");
        }
    }
    QStringList got;
    std::function<void(QTreeWidgetItem*, QString)> walk = [&](QTreeWidgetItem* it, QString path) {
        if (it->checkState(0) == Qt::Checked)
            got << path;
        for (int i = 0; i < it->childCount(); ++i)
            walk(it->child(i), path.isEmpty() ? it->child(i)->text(0) : path + '/' + it->child(i)->text(0));
    };
    walk(root, QString());
    QCOMPARE(sorted(got), sorted(ticked));
    QCOMPARE(b->GetTableWidgetItemFileCount(), rowsTicked);
    QCOMPARE(b->selectAllBox()->isChecked(), box);
}

// ---- copy-out ----

void PartitionPagesTest::recoverMatchesIcat_data()
{
    fileSystemRows();
}

void PartitionPagesTest::recoverMatchesIcat()
{
    QFETCH(QString, disk);
    QFETCH(QString, system);
    PartitionRecoveryPage* b = browserFor(disk, system);
    QVERIFY(b);
    const FixPart& p = part(disk, system);
    QTreeWidgetItem* root = b->folderTree()->topLevelItem(0);
    root->setExpanded(true);
    // Rows of the root first (a click on a folder's name applies its tick to
    // the folders below it), then DOCS (with its listed SUB) and FRAG.
    selectFolder(b, root);
    QTableWidget* t = b->fileTable();
    QStringList rowNames;
    for (int r = 0; r < t->rowCount(); ++r) {
        const QString n = t->item(r, 0)->text().toLower();
        if (n == QLatin1String("photo.jpg") || n == QLatin1String("big.bin") || n == QLatin1String("sparse.bin")) {
            clickCheck(t, t->model()->index(r, 0));
            rowNames << t->item(r, 0)->text();
        }
    }
    QVERIFY(rowNames.size() >= 2);
    QTreeWidgetItem* docs = folder(b, {"DOCS"});
    QTreeWidgetItem* frag = folder(b, {"FRAG"});
    clickCheck(b->folderTree(), itemIndex(b->folderTree(), docs));
    clickCheck(b->folderTree(), itemIndex(b->folderTree(), frag));
    QVERIFY(folder(b, {"DOCS", "SUB"})->checkState(0) == Qt::Checked);
    const QString dest = QString::fromStdString(m_tmp->file("out-" + std::to_string(++m_outputs)));
    recoverTo(b, dest);
    QCOMPARE(b->failedCopies(), 0);

    struct Expect {
        QString out;
        std::vector<std::string> fsPath;
    };
    std::vector<Expect> expects = {
        {"DOCS/readme.txt", {"DOCS", "readme.txt"}},
        {"DOCS/.profile", {"DOCS", ".profile"}},
        {"SUB/deep.bin", {"DOCS", "SUB", "deep.bin"}},
        {"FRAG/frag.bin", {"FRAG", "frag.bin"}},
    };
    if (system != QLatin1String("HFSP"))
        expects.push_back({"FRAG/keep.bin", {"FRAG", "keep.bin"}});
    for (const QString& n : rowNames)
        expects.push_back({"Kestrix/" + n, {n.toLower().toStdString()}});
    for (const Expect& e : expects) {
        std::string inode;
        for (const std::string& component : e.fsPath)
            inode = flsInode(p.image, component, inode);
        // Outputs of the tree copy carry the library's names.
        QVERIFY2(!inode.empty(), e.out.toUtf8().constData());
        const QByteArray want = toBytes(icatBytes(p.image, inode));
        QCOMPARE(fileBytes(caseless(dest, e.out)), want);
    }
    // Ticks are consumed by the copy.
    QCOMPARE(docs->checkState(0), Qt::Unchecked);
    QCOMPARE(b->GetTableWidgetItemFileCount(), 0);
}

void PartitionPagesTest::duplicateAndHostileNames()
{
    PartitionRecoveryPage* b = browserFor("gpt", "HFSP");
    QVERIFY(b);
    QTreeWidgetItem* root = b->folderTree()->topLevelItem(0);
    root->setExpanded(true);
    folder(b, {"A"})->setExpanded(true);
    folder(b, {"B"})->setExpanded(true);
    // Both X folders and FRAG (with "a/b.txt" and "..") go side by side below D.
    for (const QStringList& path : {QStringList{"A", "X"}, QStringList{"B", "X"}, QStringList{"FRAG"}}) {
        QTreeWidgetItem* it = folder(b, path);
        QVERIFY(it);
        clickCheck(b->folderTree(), itemIndex(b->folderTree(), it));
    }
    const QString dest = QString::fromStdString(m_tmp->file("out-" + std::to_string(++m_outputs)));
    recoverTo(b, dest);
    QCOMPARE(b->failedCopies(), 0);
    QCOMPARE(sorted(QDir(dest + "/X").entryList(QDir::Files)), sorted({"same.txt", "same (2).txt"}));
    QCOMPARE(sorted({fileBytes(dest + "/X/same.txt"), fileBytes(dest + "/X/same (2).txt")}),
             sorted({QByteArray("from A\n"), QByteArray("from B\n")}));
    QCOMPARE(fileBytes(dest + "/FRAG/a_b.txt"), QByteArray("slash in an HFS+ name"));
    QCOMPARE(fileBytes(dest + "/FRAG/_.."), QByteArray("dot-dot"));
    // Nothing landed outside the destination.
    QCOMPARE(sorted(QDir(dest).entryList(QDir::AllEntries | QDir::NoDotAndDotDot)), sorted({"X", "FRAG"}));
    // A name already taken gets the next free one; an existing file is never
    // replaced, even when asked for by its path.
    copyout::Run again(dest);
    QCOMPARE(again.freeFile(dest + "/FRAG", QStringLiteral("frag.bin")), dest + "/FRAG/frag (2).bin");
    selectFolder(b, folder(b, {"FRAG"}));
    void* record = nullptr;
    for (int r = 0; r < b->fileTable()->rowCount(); ++r)
        if (b->fileTable()->item(r, 0)->text() == QLatin1String("frag.bin"))
            record = b->fileTable()->item(r, 0)->data(Qt::UserRole).value<void*>();
    QVERIFY(record);
    const QByteArray before = fileBytes(dest + "/X/same.txt");
    std::vector<char> buffer(4096);
    QVERIFY(!b->FatorNtfsorHfsRecovery(record, dest + "/X/same.txt", buffer.size(), buffer.data()));
    QCOMPARE(fileBytes(dest + "/X/same.txt"), before);
    QVERIFY(b->FatorNtfsorHfsRecovery(record, dest + "/frag-again.bin", buffer.size(), buffer.data()));
    QCOMPARE(fileBytes(dest + "/frag-again.bin"), fileBytes(dest + "/FRAG/frag.bin"));
}

void PartitionPagesTest::destinationOnDiskRefused()
{
    // The folder holding the tests' files is on some block device; that disk
    // counts where its bytes lie, an image file on it does not (only a loop
    // device backed by it).
    const QString here = QString::fromStdString(m_tmp->path());
    constexpr uint64_t kAll = ~uint64_t{0} / 2;
    QVERIFY(!copyout::destinationOnDiskRange(here + "/new/folder", QString::fromStdString(m_disks.mbr), 0, kAll));
    QVERIFY(!copyout::destinationOnDiskRange(here, QStringLiteral("/dev/null"), 0, kAll));
    struct stat st {};
    QCOMPARE(stat(m_tmp->path().c_str(), &st), 0);
    const QString sys = QFileInfo(QStringLiteral("/sys/dev/block/%1:%2").arg(major(st.st_dev)).arg(minor(st.st_dev)))
                            .canonicalFilePath();
    if (sys.isEmpty())
        QSKIP("the temporary folder is on no block device here");
    QString whole = sys;
    if (QFileInfo::exists(sys + "/partition"))
        whole = QFileInfo(sys).dir().canonicalPath();
    const QString node = "/dev/" + QFileInfo(whole).fileName();
    if (!QFileInfo::exists(node))
        QSKIP("no device node for the temporary folder's disk");
    QVERIFY(copyout::destinationOnDiskRange(here + "/new/folder", node, 0, kAll));
}

void PartitionPagesTest::destinationOnMountedDiskRefused()
{
    // The searched image's ext2 partition attached as a loop device over the
    // image and mounted read-only: a destination there lies on the disk being read.
    if (getuid() != 0 || !haveTool("losetup") || !haveTool("mount"))
        QSKIP("needs root with losetup and mount");
    const FixPart& ext2 = part("gpt", "EXT2");
    const RunResult attach = run({"losetup", "-f", "--show", "-o", std::to_string(ext2.startSector * 512),
                                  "--sizelimit", std::to_string(ext2.sectors * 512), m_disks.gpt});
    const std::string loop = QString::fromStdString(attach.out).trimmed().toStdString();
    if (attach.status != 0 || loop.empty())
        QSKIP("no loop device can be attached here");
    const std::string mnt = m_tmp->file("mnt");
    auto detach = qScopeGuard([&] {
        run({"umount", mnt});
        run({"losetup", "-d", loop});
    });
    QDir().mkpath(QString::fromStdString(mnt));
    if (run({"mount", "-o", "ro", loop, mnt}).status != 0)
        QSKIP("the loop device cannot be mounted here");
    PartitionRecoveryPage* b = browserFor("gpt", "EXT2");
    QVERIFY(b);
    b->folderTree()->topLevelItem(0)->setExpanded(true);
    clickCheck(b->folderTree(), itemIndex(b->folderTree(), folder(b, {"DOCS"})));
    const QString dest = QString::fromStdString(mnt) + "/out";
    QString told;
    ModalAnswers answers({[dest](QWidget* w) {
                              auto* edit = w->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                              QVERIFY(edit);
                              edit->setText(dest);
                              QTest::keyClick(edit, Qt::Key_Return);
                          },
                          [&told](QWidget* w) {
                              told = QString::fromLatin1(w->metaObject()->className());
                              qobject_cast<QDialog*>(w)->done(0);
                          }});
    QTest::mouseClick(b->recoverButton(), Qt::LeftButton);
    QCOMPARE(told, QStringLiteral("SourceAndVolume"));
    QVERIFY(b->destinationFolder().isEmpty());
    QVERIFY(!b->progressDialog());
    QCOMPARE(folder(b, {"DOCS"})->checkState(0), Qt::Checked);  // nothing was consumed
}

void PartitionPagesTest::failedCopiesAreTold()
{
    // A destination on a read-only file system: every file fails, and the
    // user is told how many before the open-folder offer.
    if (getuid() != 0 || !haveTool("losetup") || !haveTool("mount"))
        QSKIP("needs root with losetup and mount");
    const std::string image = m_tmp->file("readonly.img");
    QVERIFY(mke2fs(image, "ext2", 2 * 1024 * 1024));
    const RunResult attach = run({"losetup", "-f", "--show", image});
    const std::string loop = QString::fromStdString(attach.out).trimmed().toStdString();
    if (attach.status != 0 || loop.empty())
        QSKIP("no loop device can be attached here");
    const std::string mnt = m_tmp->file("mnt-ro");
    auto detach = qScopeGuard([&] {
        run({"umount", mnt});
        run({"losetup", "-d", loop});
    });
    QDir().mkpath(QString::fromStdString(mnt));
    if (run({"mount", "-o", "ro", loop, mnt}).status != 0)
        QSKIP("the loop device cannot be mounted here");
    PartitionRecoveryPage* b = browserFor("mbr", "EXT2");
    QVERIFY(b);
    b->folderTree()->topLevelItem(0)->setExpanded(true);
    clickCheck(b->folderTree(), itemIndex(b->folderTree(), folder(b, {"DOCS"})));
    const QString dest = QString::fromStdString(mnt) + "/out";
    QString told;
    QString notice;
    ModalAnswers answers(destinationThenMessages(dest, &told, &notice));
    QTest::mouseClick(b->recoverButton(), Qt::LeftButton);
    // DOCS's two files and, listed at the copy, SUB's one; the system's
    // reason is told, and no offer to open the folder follows.
    QCOMPARE(b->failedCopies(), 3);
    QVERIFY2(told.startsWith(QStringLiteral("3 of 3 files could not be recovered completely.\nCould not create")),
             qPrintable(told));
    QVERIFY2(told.contains(QStringLiteral("Read-only file system")), qPrintable(told));
    QTest::qWait(200);
    QCOMPARE(notice, QString());
}

void PartitionPagesTest::ntfsSizePastAllocationIsCutAndTold()
{
    // Live NTFS files whose records state a data size past what is allocated
    // to them (up to 2^64-1 bytes): the ticked root copies each one no
    // further than its allocation, with the bytes its clusters hold, names
    // every damaged one and offers no success.
    if (!haveTool("mkntfs") || !haveTool("sfdisk"))
        QSKIP("needs mkntfs and sfdisk");
    const kx::test::NtfsDataImage img =
        kx::test::makeNtfsClaimedSizeImage(m_tmp->file("claimed.img"), m_tmp->path(), true);
    QVERIFY2(img.error.empty(), img.error.c_str());
    PartitionRecoveryPage* b = browserOnImage(img.path, QStringLiteral("NTFS"));
    QVERIFY2(b, "the search listed no NTFS partition");
    QTreeWidget* tree = b->folderTree();
    KX_FIND(root, tree->topLevelItem(0));
    clickCheck(tree, itemIndex(tree, root));
    QCOMPARE(root->checkState(0), Qt::Checked);
    const QString dest = QString::fromStdString(m_tmp->file("out-" + std::to_string(++m_outputs)));
    QString told, notice, details;
    ModalAnswers answers(destinationThenMessages(dest, &told, &notice, &details));
    QTest::mouseClick(b->recoverButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!told.isEmpty(), 60000);
    int damaged = 0;
    for (const kx::test::ClaimedSize& z : kx::test::claimedSizes()) {
        const QString name = QString::fromLatin1(z.name);
        const QString written = dest + QStringLiteral("/sz/") + name;
        const QByteArray got = fileBytes(written);
        const QByteArray want = toBytes(img.live.at(std::string("sz/") + z.name));
        QVERIFY2(QFileInfo::exists(written), qPrintable(name + QStringLiteral(" not written; written: ") +
                                                        filesUnder(dest).join(QLatin1Char(' '))));
        QVERIFY2(got.size() <= qint64(kx::test::kClaimedAllocation), qPrintable(name));
        QVERIFY2(want.startsWith(got), qPrintable(name + QStringLiteral(" holds other bytes")));
        const bool past = z.size > kx::test::kClaimedAllocation;
        damaged += past ? 1 : 0;
        QVERIFY2(details.split(QLatin1Char('\n')).contains(written) == past, qPrintable(name + ": " + details));
    }
    QVERIFY2(told.startsWith(QStringLiteral("%1 of %2 files could not be recovered completely.")
                                 .arg(damaged)
                                 .arg(int(kx::test::claimedSizes().size()))),
             qPrintable(told));
    QVERIFY2(told.contains(QStringLiteral("bytes are allocated to it (its record is damaged)")), qPrintable(told));
    QTest::qWait(200);
    QCOMPARE(notice, QString());
}

void PartitionPagesTest::ntfsRecordsPastTheMftsFirstRunsAreCopied()
{
    // A nearly full NTFS volume whose MFT goes on in an extension record:
    // the files whose records only that extension maps are listed and,
    // their folder ticked, copied with their own bytes, nothing told.
    if (!haveTool("mkntfs") || !haveTool("sfdisk"))
        QSKIP("needs mkntfs and sfdisk");
    const kx::test::NtfsMftListImage img = kx::test::makeNtfsMftListImage(m_tmp->file("mftlist.img"), m_tmp->path());
    QVERIFY2(img.error.empty(), img.error.c_str());
    PartitionRecoveryPage* b = browserOnImage(img.path, QStringLiteral("NTFS"));
    QVERIFY2(b, "the search listed no NTFS partition");
    QVERIFY(!b->noticeLabel()->isVisible());
    KX_FIND(many, folder(b, {QStringLiteral("many")}));
    selectFolder(b, many);
    const QStringList names = tableNames(b);
    for (const auto& [path, bytes] : img.live) {
        const QString name = QString::fromStdString(path.substr(path.find('/') + 1));
        QVERIFY2(names.contains(name), qPrintable(name + QStringLiteral(" not listed")));
    }
    clickCheck(b->folderTree(), itemIndex(b->folderTree(), many));
    QCOMPARE(many->checkState(0), Qt::Checked);
    const QString dest = QString::fromStdString(m_tmp->file("out-" + std::to_string(++m_outputs)));
    QString told;
    ModalAnswers answers(destinationThenMessages(dest, &told, nullptr));
    QTest::mouseClick(b->recoverButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!told.isEmpty(), 240000);
    QCOMPARE(told, QStringLiteral("OpenFilePathDlg"));
    QCOMPARE(b->failedCopies(), 0);
    for (const auto& [path, bytes] : img.live)
        QVERIFY2(fileBytes(dest + QLatin1Char('/') + QString::fromStdString(path)) == toBytes(bytes),
                 qPrintable(QString::fromStdString(path) + QStringLiteral(" differs")));
}

void PartitionPagesTest::ntfsMftThatCannotBeFollowedIsTold()
{
    // The same volume, the list entry of the MFT's extension naming the next
    // record: the volume opens, and the notice says how many records could
    // not be read.
    if (!haveTool("mkntfs") || !haveTool("sfdisk"))
        QSKIP("needs mkntfs and sfdisk");
    const kx::test::NtfsMftListImage img = kx::test::makeNtfsMftListImage(m_tmp->file("mftcut.img"), m_tmp->path());
    QVERIFY2(img.error.empty(), img.error.c_str());
    const kx::test::MftListPlace place = kx::test::mftListPlace(img.path);
    QVERIFY(place.found);
    constexpr uint64_t kReference = 16;
    QVERIFY(kx::test::patchFile(img.path, place.entryAt + kReference, {static_cast<uint8_t>(place.extension + 1)}));
    PartitionRecoveryPage* b = browserOnImage(img.path, QStringLiteral("NTFS"));
    QVERIFY2(b, "the search listed no NTFS partition");
    KX_FIND(notice, b->noticeLabel());
    QTRY_VERIFY(notice->isVisible());
    QVERIFY2(notice->text().contains(QStringLiteral("the MFT could not be followed past record ")),
             qPrintable(notice->text()));
    QVERIFY2(notice->text().contains(QStringLiteral(" records were not read")), qPrintable(notice->text()));
    QVERIFY(folder(b, {QStringLiteral("many")}));
}

void PartitionPagesTest::unlistedSubFolderIsCopied()
{
    // A is ticked without being expanded: its sub-folder X is ticked with it
    // but was never listed. The copy lists it instead of skipping its files.
    PartitionRecoveryPage* b = browserFor("mbr", "EXT2");
    QVERIFY(b);
    b->folderTree()->topLevelItem(0)->setExpanded(true);
    QTreeWidgetItem* a = folder(b, {"A"});
    QVERIFY(a && !a->isExpanded());
    clickCheck(b->folderTree(), itemIndex(b->folderTree(), a));
    QCOMPARE(a->child(0)->checkState(0), Qt::Checked);
    const QString dest = QString::fromStdString(m_tmp->file("out-" + std::to_string(++m_outputs)));
    recoverTo(b, dest);
    QCOMPARE(b->failedCopies(), 0);
    QCOMPARE(fileBytes(dest + "/X/same.txt"), QByteArray("from A\n"));
}

void PartitionPagesTest::unexpandedPartitionIsCopiedWhole_data()
{
    fileSystemRows();
}

void PartitionPagesTest::unexpandedPartitionIsCopiedWhole()
{
    // The partition's box ticked with nothing expanded: every file below it
    // is copied, the one three folders deep too, each ticked folder beside
    // the others under its own name.
    QFETCH(QString, disk);
    QFETCH(QString, system);
    PartitionRecoveryPage* b = browserFor(disk, system);
    QVERIFY(b);
    const FixPart& p = part(disk, system);
    QTreeWidgetItem* root = b->folderTree()->topLevelItem(0);
    QString dest;
    recoverTickedRoot(b, &dest);
    if (QTest::currentTestFailed())
        return;
    struct Expect {
        QString out;
        std::vector<std::string> fsPath;
    };
    const std::vector<Expect> expects = {
        {"ONE/one.txt", {"DEEP", "ONE", "one.txt"}},
        {"TWO/three.txt", {"DEEP", "ONE", "TWO", "three.txt"}},
        {"SUB/deep.bin", {"DOCS", "SUB", "deep.bin"}},
        {"DOCS/readme.txt", {"DOCS", "readme.txt"}},
    };
    for (const Expect& e : expects) {
        std::string inode;
        for (const std::string& component : e.fsPath)
            inode = flsInode(p.image, component, inode);
        QVERIFY2(!inode.empty(), qPrintable(e.out));
        QVERIFY2(fileBytes(caseless(dest, e.out)) == toBytes(icatBytes(p.image, inode)),
                 qPrintable(e.out + QStringLiteral(" differs; written: ") + filesUnder(dest).join(QLatin1Char(' '))));
    }
    // Both X folders' files, once each.
    QStringList same = QDir(caseless(dest, "X")).entryList(QDir::Files);
    for (QString& name : same)
        name = name.toLower();
    QCOMPARE(sorted(same), sorted({"same.txt", "same (2).txt"}));
    QCOMPARE(root->checkState(0), Qt::Unchecked);
}

void PartitionPagesTest::smallFatOpensAndCopiesLikeIcat_data()
{
    QTest::addColumn<int>("bits");
    QTest::newRow("fat12 primary") << 12;
    QTest::newRow("fat16 logical") << 16;
}

const LogicalFatDisk& PartitionPagesTest::logicalFatDisk()
{
    if (m_logicalFat.disk.empty())
        m_logicalFat = buildLogicalFatDisk(m_tmp->path());
    return m_logicalFat;
}

PartitionRecoveryPage* PartitionPagesTest::browserOnDisk(const std::string& disk, const QString& system)
{
    qputenv("KESTRIX_DISKS", QByteArray::fromStdString(disk));
    PartitionInfoDlg* page = openSearch(0, false);
    if (!page)
        return nullptr;
    QLabel* hint = labelWithText(page, QStringLiteral("Please select partition"));
    if (!hint || !QTest::qWaitFor([&] { return hint->isVisible(); }, kSearchTimeoutMs))
        return nullptr;
    return openBrowser(page, system);
}

PartitionRecoveryPage* PartitionPagesTest::browserOnImage(const std::string& image, const QString& system)
{
    const std::string disk = tableDiskHolding(m_tmp->path(), image);
    return disk.empty() ? nullptr : browserOnDisk(disk, system);
}

void PartitionPagesTest::smallFatOpensAndCopiesLikeIcat()
{
    // A found FAT12 or FAT16 partition opens like a FAT32 one: its folders as
    // fls lists them (DOCS keeps cluster 2, where the root is asked for), and
    // the ticked root copies every file with icat's bytes.
    QFETCH(int, bits);
    const LogicalFatDisk& fixture = logicalFatDisk();
    QVERIFY2(!fixture.disk.empty(), "the FAT disk could not be made (mkfs.fat, mkfs.exfat, mtools, sfdisk)");
    const std::string image = bits == 12 ? fixture.fat12 : fixture.fat16;
    const QByteArray keep = qgetenv("KESTRIX_DISKS");
    const auto restore = qScopeGuard([&] {
        m_window.reset();
        qputenv("KESTRIX_DISKS", keep);
    });
    PartitionRecoveryPage* b = browserOnDisk(fixture.disk, bits == 12 ? QStringLiteral("FAT12") : QStringLiteral("FAT16"));
    QVERIFY2(b, "the search listed no such partition");
    KX_FIND(notice, b->noticeLabel());
    QVERIFY(!notice->isVisible());
    QTreeWidget* tree = b->folderTree();
    QCOMPARE(tree->topLevelItemCount(), 1);
    QTreeWidgetItem* root = tree->topLevelItem(0);
    root->setExpanded(true);
    QStringList peerFolders;
    for (const std::string& n : flsNames(image))
        if (!n.empty() && n.back() == '/')
            peerFolders << QString::fromStdString(n);
    QCOMPARE(folded(childNames(root), true), folded(peerFolders, true));
    QTreeWidgetItem* docs = folder(b, {"DOCS"});
    QVERIFY2(docs, "no DOCS folder");
    docs->setExpanded(true);
    QCOMPARE(folded(childNames(docs), true), QStringList{"sub/"});
    selectFolder(b, root);
    QStringList peerFiles;
    for (const std::string& n : flsNames(image))
        if (!n.empty() && n.back() != '/')
            peerFiles << QString::fromStdString(n);
    QCOMPARE(folded(tableNames(b), true), folded(peerFiles, true));

    QString dest;
    recoverTickedRoot(b, &dest);
    if (QTest::currentTestFailed())
        return;
    struct Expect {
        QString out;
        std::vector<std::string> fsPath;
    };
    std::vector<Expect> expects = {
        {"ONE/one.txt", {"DEEP", "ONE", "one.txt"}},
        {"TWO/three.txt", {"DEEP", "ONE", "TWO", "three.txt"}},
        {"SUB/deep.bin", {"DOCS", "SUB", "deep.bin"}},
        {"DOCS/readme.txt", {"DOCS", "readme.txt"}},
        {"FRAG/frag.bin", {"FRAG", "frag.bin"}},
    };
    for (const Expect& e : expects) {
        std::string inode;
        for (const std::string& component : e.fsPath)
            inode = flsInode(image, component, inode);
        QVERIFY2(!inode.empty(), qPrintable(e.out));
        QVERIFY2(fileBytes(caseless(dest, e.out)) == toBytes(icatBytes(image, inode)),
                 qPrintable(e.out + QStringLiteral(" differs; written: ") + filesUnder(dest).join(QLatin1Char(' '))));
    }
    // The root's own files, wherever the copy put them, once each.
    for (const QString& name : peerFiles) {
        QStringList found;
        for (const QString& f : filesUnder(dest))
            if (QFileInfo(f).fileName().compare(name, Qt::CaseInsensitive) == 0)
                found << f;
        QVERIFY2(!found.isEmpty(), qPrintable(name + QStringLiteral(" not written; written: ")
                                              + filesUnder(dest).join(QLatin1Char(' '))));
        const QByteArray want = toBytes(icatBytes(image, flsInode(image, name.toStdString())));
        QVERIFY2(std::any_of(found.begin(), found.end(),
                             [&](const QString& f) { return fileBytes(QDir(dest).filePath(f)) == want; }),
                 qPrintable(name + QStringLiteral(" differs")));
    }
    if (bits == 16)
        QVERIFY2(peerFiles.contains(QStringLiteral("h.txt"), Qt::CaseInsensitive), qPrintable(peerFiles.join(' ')));
}

void PartitionPagesTest::unopenableVolumeIsTold()
{
    // A found volume this window cannot open shows why on the page and where
    // it can be read; Recover with its bare root ticked copies nothing and
    // says so instead of telling a success.
    const LogicalFatDisk& fixture = logicalFatDisk();
    QVERIFY2(!fixture.disk.empty(), "the FAT disk could not be made (mkfs.fat, mkfs.exfat, mtools, sfdisk)");
    const QByteArray keep = qgetenv("KESTRIX_DISKS");
    const auto restore = qScopeGuard([&] {
        m_window.reset();
        qputenv("KESTRIX_DISKS", keep);
    });
    PartitionRecoveryPage* b = browserOnDisk(fixture.disk, QString());
    QVERIFY2(b, "the search listed no partition without a system text (exFAT)");
    KX_FIND(notice, b->noticeLabel());
    QTRY_VERIFY(notice->isVisible());
    QVERIFY2(notice->text().startsWith(QStringLiteral("This partition's volume cannot be opened here: this window "
                                                      "opens FAT, NTFS, ext2/3/4 and HFS+ volumes only.")),
             qPrintable(notice->text()));
    QVERIFY2(notice->text().contains(QStringLiteral("Raw Recovery")), qPrintable(notice->text()));
    shootFailure(b, "partition-notice.png");
    QTreeWidgetItem* root = b->folderTree()->topLevelItem(0);
    QVERIFY(root);
    root->setExpanded(true);
    QCOMPARE(root->childCount(), 0);

    QTreeWidget* tree = b->folderTree();
    clickCheck(tree, itemIndex(tree, root));
    const QString dest = QString::fromStdString(m_tmp->file("out-" + std::to_string(++m_outputs)));
    QString told;
    QString notice2;
    ModalAnswers answers(destinationThenMessages(dest, &told, &notice2));
    QTest::mouseClick(b->recoverButton(), Qt::LeftButton);
    QTRY_VERIFY(!told.isEmpty());
    QCOMPARE(told, copyout::nothingCopiedText());
    QTest::qWait(200);
    QCOMPARE(notice2, QString());
    QCOMPARE(filesUnder(dest), QStringList());
}

void PartitionPagesTest::refusedVolumeIsToldWithItsLibrarysReason()
{
    // An intact ext4 volume (clean under e2fsck) whose small files live in
    // their inodes: the ext library does not read that layout, and the page
    // says so in its words, not as damage; Deleted Files opens it with the
    // same library, so only Raw Recovery is offered.
    if (!haveTool("mke2fs") || !haveTool("e2fsck"))
        QSKIP("needs mke2fs and e2fsck");
    const std::string image = m_tmp->file("inline-data.img");
    QVERIFY(makeSparseFile(image, 12u << 20));
    QCOMPARE(run({"mke2fs", "-q", "-F", "-t", "ext4", "-O", "inline_data", "-U", kExtFixtureUuid, image}).status, 0);
    QCOMPARE(run({"e2fsck", "-fn", image}).status, 0);
    PartitionRecoveryPage* b = browserOnImage(image, QStringLiteral("EXT4"));
    QVERIFY2(b, "the search listed no EXT4 partition");
    KX_FIND(notice, b->noticeLabel());
    QTRY_VERIFY(notice->isVisible());
    QCOMPARE(notice->text(), QStringLiteral("This EXT4 volume cannot be opened here: the ext library refused it: it uses "
                                            "ext features this library does not read (inline_data).\nIts files can be "
                                            "found by their content in Raw Recovery."));
    shootFailure(b, "partition-refused-ext4.png");
}

void PartitionPagesTest::damagedChainsAndAFolderLoopAreTold_data()
{
    QTest::addColumn<int>("bits");
    QTest::newRow("fat16") << 16;
    QTest::newRow("fat32") << 32;
}

void PartitionPagesTest::damagedChainsAndAFolderLoopAreTold()
{
    // Live files whose FAT chain ends too early or links back into itself,
    // and a folder C in /A/B that leads to /A again. The tree shows C as a
    // loop and never lists it; Recover of the ticked partition writes each
    // file's chain as far as it goes (the peer's bytes for the early end,
    // the chain cut at its first repeated cluster for the loop) and /A's
    // file once, and tells the two files and the folder instead of
    // offering the destination.
    QFETCH(int, bits);
    const DamagedChainsDisk fixture = buildDamagedChainsDisk(m_tmp->path(), bits);
    QVERIFY2(fixture.error.empty(), fixture.error.c_str());
    PartitionRecoveryPage* b =
        browserOnDisk(fixture.disk, bits == 32 ? QStringLiteral("FAT32") : QStringLiteral("FAT16"));
    QVERIFY2(b, "the search listed no such partition");
    QTreeWidget* tree = b->folderTree();
    QTreeWidgetItem* root = tree->topLevelItem(0);
    QVERIFY(root);
    const QString top = root->text(0);
    root->setExpanded(true);
    KX_FIND(a, folder(b, {"A"}));
    a->setExpanded(true);
    KX_FIND(bFolder, folder(b, {"A", "B"}));
    bFolder->setExpanded(true);
    QCOMPARE(childNames(bFolder), QStringList{"C (loop)/"});
    QTreeWidgetItem* c = bFolder->child(0);
    const QString loopTold = QStringLiteral("\"%1/A/B/C\" is \"%1/A\" again, a folder above it: the volume's folders "
                                            "loop there, so it is not entered.")
                                 .arg(top);
    QCOMPARE(c->toolTip(0), loopTold);
    c->setExpanded(true);
    QCOMPARE(c->childCount(), 0);  // the tree ends here, however often it is expanded
    selectFolder(b, bFolder);
    shootFailure(b, "partition-loop-tree.png");

    clickCheck(tree, itemIndex(tree, root));
    QCOMPARE(c->checkState(0), Qt::Checked);
    const Told t = recoverAndListen(b);
    const QString& dest = t.dest;
    const QString& told = t.text;
    QVERIFY(!told.isEmpty());
    const QString shortPath = dest + '/' + top + QStringLiteral("/SHORT.BIN");
    const QString loopPath = dest + '/' + top + QStringLiteral("/LOOP.BIN");
    QCOMPARE(b->failedCopies(), 2);
    QVERIFY2(told.startsWith(QStringLiteral("2 of 4 files could not be recovered completely.\n\"")), qPrintable(told));
    const uint64_t shortBytes = 2 * fixture.clusterBytes, loopBytes = 3 * fixture.clusterBytes;
    const QString firstTold = told.contains(QStringLiteral("loops back"))
                                  ? QStringLiteral("\"%1\" is not whole: its cluster chain loops back after %2 of its "
                                                   "20000 bytes, and only those were written")
                                        .arg(loopPath)
                                        .arg(loopBytes)
                                  : QStringLiteral("\"%1\" is not whole: its cluster chain ends after %2 of its "
                                                   "20000 bytes, and only those were written")
                                        .arg(shortPath)
                                        .arg(shortBytes);
    QVERIFY2(told.contains(firstTold), qPrintable(told));
    QVERIFY2(told.contains(QStringLiteral("Not recovered whole:\n")), qPrintable(told));
    QVERIFY2(told.endsWith(QStringLiteral("1 folder was not copied:\n") + loopTold), qPrintable(told));
    QStringList named = t.details.split(QLatin1Char('\n'));
    named.sort();
    QCOMPARE(named, sorted({loopPath, shortPath, top + QStringLiteral("/A/B/C (loop)")}));
    QCOMPARE(t.next, QString());  // no offer to open the folder: not a success

    // The early end gives the peer's bytes; the loop is cut at its first repeated cluster.
    const QByteArray shortWant = toBytes(icatBytes(fixture.image, flsInode(fixture.image, "SHORT.BIN")));
    QCOMPARE(shortWant.size(), int(shortBytes));
    QCOMPARE(fileBytes(shortPath), shortWant);
    QCOMPARE(fileBytes(loopPath), toBytes(fixture.loopBin).left(int(loopBytes)));
    QCOMPARE(fileBytes(dest + '/' + top + QStringLiteral("/OK.TXT")), toBytes(fixture.okTxt));
    QStringList in;
    for (const QString& f : filesUnder(dest))
        if (QFileInfo(f).fileName() == QLatin1String("IN.TXT"))
            in << f;
    QCOMPARE(in, QStringList{"A/IN.TXT"});
    QCOMPARE(fileBytes(dest + QStringLiteral("/A/IN.TXT")), toBytes(fixture.inTxt));
    QVERIFY2(!QFileInfo::exists(dest + QStringLiteral("/C")), qPrintable(filesUnder(dest).join(' ')));
}

void PartitionPagesTest::liveFilesSharingClustersAreTold()
{
    // Live files whose chains hold the same clusters (what the FAT checker
    // calls files that share clusters): RUNS.BIN's chain runs into INTO.BIN's,
    // and SAME.TXT's entry names A/TWIN.TXT's first cluster. Recover of the
    // ticked partition tells the four as not recovered whole by the paths
    // written, the reason naming the other file; the whole OK.TXT is untold,
    // and no success is offered.
    const SharedClustersDisk fixture = buildSharedClustersDisk(m_tmp->path());
    QVERIFY2(fixture.error.empty(), fixture.error.c_str());
    if (haveTool("fsck.fat")) {
        const RunResult fsck = run({"fsck.fat", "-n", fixture.image});
        QVERIFY2(fsck.out.find("share clusters") != std::string::npos, fsck.out.c_str());
    }
    PartitionRecoveryPage* b = browserOnDisk(fixture.disk, QStringLiteral("FAT16"));
    QVERIFY2(b, "the search listed no FAT16 partition");
    QTreeWidget* tree = b->folderTree();
    QTreeWidgetItem* root = tree->topLevelItem(0);
    QVERIFY(root);
    const QString top = root->text(0);
    const auto says = [](const QString& path, int shared, int of, const QString& other) {
        return QStringLiteral("\"%1\" may hold another file's data: %2 of its %3 clusters are also in the live file "
                              "\"%4\" (the volume's table gives them to both)")
            .arg(path)
            .arg(shared)
            .arg(of)
            .arg(other);
    };

    clickCheck(tree, itemIndex(tree, root));
    const Told t = recoverAndListen(b);
    const QString at = t.dest + '/' + top;
    QCOMPARE(b->failedCopies(), 4);
    QVERIFY2(t.text.startsWith(QStringLiteral("4 of 5 files could not be recovered completely.\n") +
                               says(at + QStringLiteral("/RUNS.BIN"), 7, 10, QStringLiteral("/INTO.BIN")) +
                               QStringLiteral("\nNot recovered whole:\n")),
             qPrintable(t.text));
    QStringList named = t.details.split(QLatin1Char('\n'));
    named.sort();
    QCOMPARE(named, sorted({at + QStringLiteral("/INTO.BIN"), at + QStringLiteral("/RUNS.BIN"),
                            at + QStringLiteral("/SAME.TXT"), t.dest + QStringLiteral("/A/TWIN.TXT")}));
    QCOMPARE(t.next, QString());  // no offer to open the folder: not a success
    QCOMPARE(fileBytes(at + QStringLiteral("/OK.TXT")), toBytes(fixture.okTxt));
    QCOMPARE(fileBytes(at + QStringLiteral("/INTO.BIN")), toBytes(fixture.intoBin));
    shootFailure(b, "partition-shared-clusters.png");
}

void PartitionPagesTest::extFolderLoopIsNotEntered()
{
    // The same rule on ext: /A/B/C is a link (debugfs) to the inode of /A.
    if (!haveTool("mke2fs") || !haveTool("debugfs"))
        QSKIP("needs mke2fs and debugfs");
    const std::string image = m_tmp->file("ext-loop.img");
    QVERIFY(mke2fs(image, "ext2", 10u << 20));
    const std::string host = m_tmp->file("ext-loop-in");
    QVERIFY(writeFile(host, std::string("in A\n")));
    QVERIFY(debugfsScript(image, {"mkdir A", "mkdir A/B", "write " + host + " A/in.txt", "ln A A/B/C"}));
    PartitionRecoveryPage* b = browserOnImage(image, QStringLiteral("EXT2"));
    QVERIFY2(b, "the search listed no EXT2 partition");
    QTreeWidgetItem* root = b->folderTree()->topLevelItem(0);
    root->setExpanded(true);
    folder(b, {"A"})->setExpanded(true);
    KX_FIND(bFolder, folder(b, {"A", "B"}));
    bFolder->setExpanded(true);
    QCOMPARE(childNames(bFolder), QStringList{"C (loop)/"});
    QCOMPARE(bFolder->child(0)->toolTip(0),
             QStringLiteral("\"%1/A/B/C\" is \"%1/A\" again, a folder above it: the volume's folders loop there, so "
                            "it is not entered.")
                 .arg(root->text(0)));
}

void PartitionPagesTest::unreadableDiskIsTold()
{
    // The disk stops answering after it was browsed (its image cut to
    // nothing, put back afterwards): the files are counted as failed with
    // the reason, and no offer to open the folder follows.
    PartitionRecoveryPage* b = browserFor("mbr", "EXT2");
    QVERIFY(b);
    b->folderTree()->topLevelItem(0)->setExpanded(true);
    clickCheck(b->folderTree(), itemIndex(b->folderTree(), folder(b, {"DOCS"})));
    QVERIFY(folder(b, {"DOCS", "SUB"}));  // listed while the disk still answered
    const DiskCut gone(QString::fromStdString(m_disks.mbr), QString::fromStdString(m_tmp->file("kept-mbr.img")));
    QVERIFY(gone.cut());
    const Told t = recoverAndListen(b);
    QVERIFY(!t.text.isEmpty());
    QCOMPARE(b->failedCopies(), 3);
    // Each file kept with zeros for what the disk did not give is named.
    const QStringList named = t.details.split(QLatin1Char('\n'));
    QStringList sorted = named;
    sorted.sort();
    QCOMPARE(sorted, filesWrittenBelow(t.dest));
    QCOMPARE(t.text, cutDiskText(named));
    QCOMPARE(t.next, QString());
}

void PartitionPagesTest::nameSearch()
{
    PartitionRecoveryPage* b = browserFor("mbr", "NTFS");
    QVERIFY(b);
    QTreeWidgetItem* root = b->folderTree()->topLevelItem(0);
    root->setExpanded(true);
    selectFolder(b, root);
    QCOMPARE(tableNames(b), sorted({"big.bin", "photo.jpg"}));
    QLineEdit* edit = b->searchField()->innerEdit();
    QTest::keyClicks(edit, "jpg");
    QCOMPARE(tableNames(b), QStringList{"photo.jpg"});
    edit->clear();
    QTest::keyClicks(edit, "JPG");
    QCOMPARE(tableNames(b), QStringList{});
    edit->clear();
    QCOMPARE(tableNames(b), sorted({"big.bin", "photo.jpg"}));
    QTest::keyClicks(edit, "big");
    QCOMPARE(tableNames(b), QStringList{"big.bin"});
    // Another folder empties the field and lists that folder's files.
    selectFolder(b, folder(b, {"DOCS"}));
    QVERIFY(b->searchField()->text().isEmpty() && edit->text().isEmpty());
    QCOMPARE(tableNames(b), sorted({".profile", "readme.txt"}));

    // HFS+: the search shows sizes in bytes where the listing shows kilobytes.
    b = browserFor("gpt", "HFSP");
    QVERIFY(b);
    b->folderTree()->topLevelItem(0)->setExpanded(true);
    selectFolder(b, folder(b, {"DOCS"}));
    auto sizeOf = [b](const QString& name) {
        for (int r = 0; r < b->fileTable()->rowCount(); ++r)
            if (b->fileTable()->item(r, 0)->text() == name)
                return b->fileTable()->item(r, 1)->text() + '|' + b->fileTable()->item(r, 3)->text();
        return QString();
    };
    QCOMPARE(sizeOf("readme.txt"), QStringLiteral("0KB|2018-01- 7 09:05:01"));
    QTest::keyClicks(b->searchField()->innerEdit(), "readme");
    QCOMPARE(sizeOf("readme.txt"), QStringLiteral("300.byte|2018-01- 7 09:05:01"));
}

void PartitionPagesTest::previewJpeg()
{
    PartitionRecoveryPage* b = browserFor("mbr", "EXT4");
    QVERIFY(b);
    const FixPart& p = part("mbr", "EXT4");
    QTreeWidgetItem* root = b->folderTree()->topLevelItem(0);
    root->setExpanded(true);
    selectFolder(b, root);
    QTableWidget* t = b->fileTable();
    int photo = -1, big = -1;
    for (int r = 0; r < t->rowCount(); ++r) {
        if (t->item(r, 0)->text() == QLatin1String("photo.jpg"))
            photo = r;
        if (t->item(r, 0)->text() == QLatin1String("big.bin"))
            big = r;
    }
    QVERIFY(photo >= 0 && big >= 0);
    clickIndex(t, t->model()->index(photo, 1));
    const QString shown = b->preview()->imagePath();
    QVERIFY2(shown.startsWith(PartitionRecoveryPage::PreviewFolder() + '/'), qPrintable(shown));
    QVERIFY(b->preview()->hasPicture());
    QCOMPARE(fileBytes(shown), toBytes(icatBytes(p.image, flsInode(p.image, "photo.jpg"))));
    // The folder is private to this process, not the shared temporary folder itself.
    QVERIFY(PartitionRecoveryPage::PreviewFolder() != QDir::tempPath());
    clickIndex(t, t->model()->index(big, 1));
    QVERIFY(b->preview()->imagePath().endsWith(QLatin1String("/image/nopreview.png")));
    // Nothing was written into the partition's own listing by previewing.
    QCOMPARE(QDir(PartitionRecoveryPage::PreviewFolder()).entryList(QDir::Files), QStringList{"photo.jpg"});
}

// A row whose name begins with "." is previewed and copied with an "a" in
// front, so the copy is not hidden; the bytes are the file's.
void PartitionPagesTest::leadingDotGetsPrefix()
{
    PartitionRecoveryPage* b = browserFor("gpt", "HFSP");
    QVERIFY(b);
    QTreeWidgetItem* root = b->folderTree()->topLevelItem(0);
    QVERIFY2(root, "no root in the folder tree");
    root->setExpanded(true);
    QTreeWidgetItem* frag = folder(b, {"FRAG"});
    QVERIFY2(frag, "no FRAG folder");
    selectFolder(b, frag);
    QTableWidget* t = b->fileTable();
    int row = -1;
    for (int r = 0; r < t->rowCount(); ++r)
        if (t->item(r, 0) && t->item(r, 0)->text() == QLatin1String(".pic.jpg"))
            row = r;
    QVERIFY2(row >= 0, qPrintable(tableNames(b).join(QLatin1Char(' '))));
    const QByteArray picture = toBytes(fixtureJpeg());

    clickIndex(t, t->model()->index(row, 1));
    const QString folderPath = PartitionRecoveryPage::PreviewFolder();
    QCOMPARE(b->preview()->imagePath(), folderPath + QStringLiteral("/a.pic.jpg"));
    QVERIFY(b->preview()->hasPicture());
    QCOMPARE(fileBytes(folderPath + QStringLiteral("/a.pic.jpg")), picture);
    QCOMPARE(QDir(folderPath).entryList(QDir::Files | QDir::Hidden), QStringList{"a.pic.jpg"});

    clickCheck(t, t->model()->index(row, 0));
    QCOMPARE(t->item(row, 0)->checkState(), Qt::Checked);
    const QString dest = QString::fromStdString(m_tmp->file("out-" + std::to_string(++m_outputs)));
    QString told;
    ModalAnswers answers(destinationThenMessages(dest, &told, nullptr));
    QTest::mouseClick(b->recoverButton(), Qt::LeftButton);
    QTRY_COMPARE(told, QStringLiteral("OpenFilePathDlg"));
    QCOMPARE(b->failedCopies(), 0);
    const QString rows = dest + QStringLiteral("/Kestrix");
    QCOMPARE(QDir(rows).entryList(QDir::Files | QDir::Hidden), QStringList{"a.pic.jpg"});
    QCOMPARE(fileBytes(rows + QStringLiteral("/a.pic.jpg")), picture);
}

void PartitionPagesTest::stopDuringCopy()
{
    PartitionRecoveryPage* b = browserFor("gpt", "EXT2");
    QVERIFY(b);
    const FixPart& p = part("gpt", "EXT2");
    QTreeWidgetItem* root = b->folderTree()->topLevelItem(0);
    root->setExpanded(true);
    // HUGE comes first in the tree walk's order only if listed first; tick it and A.
    clickCheck(b->folderTree(), itemIndex(b->folderTree(), folder(b, {"HUGE"})));
    clickCheck(b->folderTree(), itemIndex(b->folderTree(), folder(b, {"DOCS"})));
    const QString dest = QString::fromStdString(m_tmp->file("out-" + std::to_string(++m_outputs)));
    QString question;
    bool progressSeen = false;
    ModalAnswers answers({[dest](QWidget* w) {
                              auto* edit = w->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                              QVERIFY(edit);
                              edit->setText(dest);
                              QTest::keyClick(edit, Qt::Key_Return);
                          },
                          [&progressSeen](QWidget* w) {
                              auto* dlg = qobject_cast<QProgressBarDlg*>(w);
                              QVERIFY(dlg);
                              progressSeen = true;
                              QTest::mouseClick(dlg->stopButton(), Qt::LeftButton);
                          },
                          [&question](QWidget* w) {
                              KX_FIND(label, w->findChild<QLabel*>());
                              question = label->text();
                              // The confirm button of the question box.
                              for (QImageButton* button : w->findChildren<QImageButton*>())
                                  if (button->isVisible() && button->pos() == QPoint(250, 80))
                                      QTest::mouseClick(button, Qt::LeftButton);
                          },
                          rejectIt(), rejectIt()});
    answers.setSkipProgress(false);
    QTest::mouseClick(b->recoverButton(), Qt::LeftButton);
    QVERIFY(progressSeen);
    QCOMPARE(question, QStringLiteral("Are you sure you want to stop the recovery ? \nif so,the selected files can't be recovered."));
    QTRY_VERIFY(!b->progressDialog()->isVisible());
    // Whatever was written is whole: a stop lands between files.
    QDir out(dest);
    for (const QString& folderName : out.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        for (const QString& f : QDir(out.filePath(folderName)).entryList(QDir::Files | QDir::Hidden)) {
            const std::string folderInode = flsInode(p.image, folderName.toStdString());
            QCOMPARE(fileBytes(out.filePath(folderName + '/' + f)),
                     toBytes(icatBytes(p.image, flsInode(p.image, f.toStdString(), folderInode))));
        }
    // The folder after the one being copied was never reached: it keeps its tick.
    QVERIFY(folder(b, {"DOCS"})->checkState(0) == Qt::Checked || folder(b, {"HUGE"})->checkState(0) == Qt::Checked);
}

void PartitionPagesTest::screenshots()
{
    // By hand: KX_SCREENSHOT_DIR=... xvfb-run -a (with QT_QPA_PLATFORM=xcb).
    const QString out = qEnvironmentVariable("KX_SCREENSHOT_DIR");
    if (out.isEmpty())
        QSKIP("KX_SCREENSHOT_DIR not set");
    auto shot = [&out](const char* name) {
        QTest::qWait(300);
        QGuiApplication::primaryScreen()->grabWindow(0).save(QDir(out).filePath(QLatin1String(name)));
    };
    PartitionInfoDlg* page = openSearch(0, false);
    QVERIFY(page);
    CentreOnDesktop(m_window.get());
    QTRY_VERIFY_WITH_TIMEOUT(labelWithText(page, QStringLiteral("Please select partition"))->isVisible(),
                             kSearchTimeoutMs);
    clickIndex(page->table(), page->table()->model()->index(0, 0));
    shot("page5.png");
    KX_CLICK(buttonAt(page, kBackButton));
    auto* tree = m_window->currentPage()->findChild<QTreeWidget*>();
    clickIndex(tree, tree->model()->index(0, 0));
    shot("page3.png");
    PartitionRecoveryPage* b = browserFor("mbr", "NTFS");
    QVERIFY(b);
    CentreOnDesktop(m_window.get());
    QTreeWidgetItem* root = b->folderTree()->topLevelItem(0);
    root->setExpanded(true);
    folder(b, {"DOCS"})->setExpanded(true);
    selectFolder(b, root);
    QTableWidget* t = b->fileTable();
    clickCheck(b->folderTree(), itemIndex(b->folderTree(), folder(b, {"DOCS"})));
    for (int r = 0; r < t->rowCount(); ++r)
        if (t->item(r, 0)->text() == QLatin1String("photo.jpg")) {
            clickCheck(t, t->model()->index(r, 0));
            clickIndex(t, t->model()->index(r, 1));
        }
    shot("browser.png");
    // The copy progress over a large file.
    b = browserFor("gpt", "EXT2");
    QVERIFY(b);
    CentreOnDesktop(m_window.get());
    b->folderTree()->topLevelItem(0)->setExpanded(true);
    clickCheck(b->folderTree(), itemIndex(b->folderTree(), folder(b, {"HUGE"})));
    const QString dest = QString::fromStdString(m_tmp->file("out-shot"));
    ModalAnswers answers({[dest](QWidget* w) {
                              auto* edit = w->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                              edit->setText(dest);
                              QTest::keyClick(edit, Qt::Key_Return);
                          },
                          [&out](QWidget* w) {
                              QTest::qWait(50);
                              w->grab().save(QDir(out).filePath(QStringLiteral("copy.png")));
                          },
                          rejectIt(), rejectIt()});
    answers.setSkipProgress(false);
    QTest::mouseClick(b->recoverButton(), Qt::LeftButton);
}

QTEST_MAIN(PartitionPagesTest)
#include "partition_pages_test.moc"
