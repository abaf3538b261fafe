// The lost-file pages end to end, the way a user drives them: page 6 lists
// the fixture disks' partitions; Scan opens the lost-file window, whose worker
// sweeps a real image made by the real tools; modal dialogs are answered from
// a timer. The class counts are checked against the library's own sweep.
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QScopeGuard>
#include <QScreen>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QSpinBox>
#include <QRadioButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QSet>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>

#include <sys/resource.h>

#include <csignal>

#include <climits>
#include <cstring>
#include <functional>

#include <Brisquet/Brisquet.h>
#include <Halvric/Halvric.h>
#include <Marlowen/Marlowen.h>
#include <Orvelle/Orvelle.h>
#include <Torbellin/Torbellin.h>

#include "window_checks.h"
#include "data_util.h"
#include "fliter_dlg.h"
#include "kx/hfs_image_writer.h"
#include "kx/fat_lost_folders.h"
#include "kx/images.h"
#include "kx/ntfs_data_cases.h"
#include "kx/test_support.h"
#include "kx/found_files.h"
#include "lost_file_disk_dlg.h"
#include "disk_cut.h"
#include "lost_file_records.h"
#include "lost_file_scan_dlg.h"
#include "main_window.h"
#include "message_dialogs.h"
#include "preview_widgets.h"
#include "raw_fixture.h"
#include "saved_scan_index.h"
#include "thumb_viewer.h"

namespace {

constexpr uint64_t kSector = 512;
constexpr uint64_t kFatStart = 2048;
constexpr uint64_t kFsBytes = 16u << 20;
constexpr uint64_t kNtfsStart = kFatStart + kFsBytes / kSector;

// Answers modal dialogs as they come: each handler is tried on the active
// modal widget; the first that accepts it is used once (or for ever when sticky).
class ModalAnswerer : public QObject {
public:
    using Handler = std::function<bool(QWidget*)>;
    ModalAnswerer()
    {
        connect(&m_timer, &QTimer::timeout, this, &ModalAnswerer::tick);
        m_timer.start(5);
    }
    void add(Handler h, bool sticky = false) { m_handlers.push_back({std::move(h), sticky}); }
    int answered() const { return m_answered; }
    QStringList seen;
    QStringList unanswered;

private:
    QPointer<QWidget> m_stuck;
    int m_stuckTicks = -1;  // ticks the same unanswered dialog stayed up; -1 none
    void tick()
    {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal) {
            m_stuckTicks = -1;
            return;
        }
        if (modal == m_last)
            return;
        // A dialog nobody answers would hang the test: note it and close it.
        if (m_stuck != modal) {
            m_stuck = modal;
            m_stuckTicks = 0;
        } else if (m_stuckTicks >= 0 && ++m_stuckTicks > 1000) {
            unanswered << QString::fromLatin1(modal->metaObject()->className());
            if (auto* d = qobject_cast<QDialog*>(modal))
                d->done(0);
            m_stuckTicks = -1;
            return;
        }
        for (size_t i = 0; i < m_handlers.size(); ++i) {
            if (m_handlers[i].first(modal)) {
                seen << QString::fromLatin1(modal->metaObject()->className());
                m_last = modal;
                QTimer::singleShot(0, this, [this] { m_last = nullptr; });
                ++m_answered;
                if (!m_handlers[i].second)
                    m_handlers.erase(m_handlers.begin() + static_cast<long>(i));
                return;
            }
        }
    }
    QTimer m_timer;
    std::vector<std::pair<Handler, bool>> m_handlers;
    QPointer<QWidget> m_last;
    int m_answered = 0;
};

ModalAnswerer::Handler scanOverOk()
{
    return [](QWidget* w) {
        if (!qobject_cast<ScanOver*>(w))
            return false;
        QMetaObject::invokeMethod(w, "OnBtnOk", Qt::QueuedConnection);
        return true;
    };
}

ModalAnswerer::Handler saveAnswer(const char* slot)
{
    return [slot](QWidget* w) {
        if (!qobject_cast<savedlg*>(w))
            return false;
        QMetaObject::invokeMethod(w, slot, Qt::QueuedConnection);
        return true;
    };
}

ModalAnswerer::Handler fileDialogAnswer(const QString& path)
{
    return [path](QWidget* w) {
        auto* d = qobject_cast<QFileDialog*>(w);
        if (!d)
            return false;
        QTimer::singleShot(0, d, [d, path] {
            if (auto* edit = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
                edit->setText(path);
            QMetaObject::invokeMethod(d, "accept");
        });
        return true;
    };
}

ModalAnswerer::Handler messageBoxOk(QString* text = nullptr, QString* details = nullptr)
{
    return [text, details](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        if (!box)
            return false;
        if (text)
            *text = box->text();
        if (details)
            *details = box->detailedText();
        // By hand, under a real display: the failure message as the user sees it.
        const QString shots = qEnvironmentVariable("KX_SCREENSHOT_DIR");
        const bool shoot = !shots.isEmpty() && box->text().contains(QStringLiteral("could not be recovered"));
        QTimer::singleShot(shoot ? 400 : 0, box, [box, shoot, shots] {
            if (shoot)
                QGuiApplication::primaryScreen()->grabWindow(0).save(shots + QStringLiteral("/lostfile-failure.png"));
            box->accept();
        });
        return true;
    };
}

ModalAnswerer::Handler messageDlgClose(QString* text = nullptr)
{
    return [text](QWidget* w) {
        auto* dlg = qobject_cast<QMessageDlg*>(w);
        if (!dlg)
            return false;
        if (text)
            for (QLabel* l : dlg->findChildren<QLabel*>())
                if (!l->text().isEmpty())
                    *text = l->text();
        QTimer::singleShot(0, dlg, [dlg] { dlg->done(0); });
        return true;
    };
}

// Answers the question box by its confirm button (Stop, Back, ...) or its
// Cancel button, noting its text.
ModalAnswerer::Handler messageDlgAnswer(bool confirm, QString* text = nullptr)
{
    return [confirm, text](QWidget* w) {
        auto* dlg = qobject_cast<QMessageDlg*>(w);
        if (!dlg)
            return false;
        if (text)
            for (QLabel* l : dlg->findChildren<QLabel*>())
                if (!l->text().isEmpty())
                    *text = l->text();
        // By hand, under a real display: the question as the user sees it.
        const QString shots = qEnvironmentVariable("KX_SCREENSHOT_DIR");
        QTimer::singleShot(shots.isEmpty() ? 0 : 400, dlg, [dlg, confirm, shots] {
            if (!shots.isEmpty())
                QGuiApplication::primaryScreen()->grabWindow(0).save(shots + QStringLiteral("/lostfile-question.png"));
            if (confirm)
                dlg->doneDlg();
            else
                dlg->accept();  // its Cancel button
        });
        return true;
    };
}

ModalAnswerer::Handler closeAny(const char* className)
{
    return [className](QWidget* w) {
        if (!w->inherits(className))
            return false;
        auto* d = qobject_cast<QDialog*>(w);
        QTimer::singleShot(0, d, [d] { d->done(0); });
        return true;
    };
}

QTreeWidgetItem* findItem(QTreeWidget* tree, const QString& prefix)
{
    for (QTreeWidgetItemIterator it(tree); *it; ++it)
        if ((*it)->text(0).startsWith(prefix))
            return *it;
    return nullptr;
}

QImageButton* buttonAt(QWidget* parent, QPoint pos)
{
    for (QImageButton* b : parent->findChildren<QImageButton*>())
        if (b->pos() == pos && b->isVisible())
            return b;
    return nullptr;
}

// Class counts as the library's sweep gives them (all classes shown).
struct Counts {
    quint64 c[4] = {};
    quint64 total() const { return c[0] + c[1] + c[2] + c[3]; }
};

void classify(const QString& ext, bool fatOrder, Counts& out)
{
    if (QDataUtilXXXXX::IsPhoto(ext))
        ++out.c[0];
    else if (fatOrder && QDataUtilXXXXX::IsMusic(ext))
        ++out.c[1];
    else if (QDataUtilXXXXX::IsVideo(ext))
        ++out.c[2];
    else if (QDataUtilXXXXX::IsMusic(ext))
        ++out.c[1];
    else
        ++out.c[3];
}

QString units(const uint16_t* u, int max)
{
    int n = 0;
    while (n < max && u[n])
        ++n;
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(u), n);
}

QString extOf(const QString& name)
{
    const int dot = name.lastIndexOf('.');
    return (dot < 0 ? name : name.mid(dot + 1)).toLower();
}


}  // namespace

class KestrixLostFileTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void filterDateArithmetic_data();
    void filterDateArithmetic();
    void filterDialogGetters();
    void pageSixListsPartitions();
    void scanReachesFullAndMatchesSweep_data();
    void scanReachesFullAndMatchesSweep();
    void staleStopRequestDoesNotEndScan();
    void pageSevenWithoutPartition();
    void stopNoBuildsTrees();
    void stopCancelGoesOn_data();
    void stopCancelGoesOn();
    void adapterSignalsCarryTheFinds_data();
    void adapterSignalsCarryTheFinds();
    void pauseHoldsTheSweep_data();
    void pauseHoldsTheSweep();
    void stopYesSavesAndReloads();
    void tableTextsTicksAndSearch();
    void recoverByTableNeverOverwrites();
    void recoverByClassTree();
    void recoverByFolderTree();
    void recoverFailuresAreTold();
    void unreadableDiskIsTold();
    void hfsParentCycleEnds();
    void filterRebuildsClassTree();
    void folderTreeMatchesFls_data();
    void folderTreeMatchesFls();
    void previewAndThumbnails();
    void backAnswers();
    void recoverRefusals();
    void ext2FindsInTreesAndRecovered();
    void ext2BackYesLeavesWithoutSaving();
    void removeFolderContentEmptiesTheFolder();
    void ext2StopDoesNotOfferSaving_data();
    void ext2StopDoesNotOfferSaving();
    void keyboardPagingPreviews();
    void searchInFolderViewKeepsTable();
    void fatTimesShowWholeSeconds();
    void unreadableVolumeIsTold();
    void leadingDotGetsPrefix();
    void screenshots();
    void filterSizeAndDateRanges_data();
    void filterSizeAndDateRanges();
    void tableTimeTexts();
    void ntfsParentCycleEnds();
    void ntfsCompressedFilesRecoveredWhole();
    void fatLostFolderCopiedWhole_data();
    void fatLostFolderCopiedWhole();
    void hfsPastEightExtentsWholeOrTold();
    void hfsTakenBlocksAndSizesPastTheExtentsAreTold();
    void ntfsFilesWrittenInPartRecoveredAsWritten();
    void ntfsSizesPastAllocationCopiedNoFurtherAndTold();
    void closingMidScan();  // last: it deletes the window
    void cleanupTestCase();

private:
    // Page 6 -> select the partition whose row text starts with `label` -> page 7.
    LostFileScanDlg* openScan(MainWindow& w, const QString& diskPrefix, int partIndex);
    bool waitFinished(LostFileScanDlg* scan);
    Partiton_Struct* partitionOf(MainWindow& w, const QString& diskPrefix, int partIndex);
    Counts sweepCounts(Partiton_Struct* part, const QString& typeName);
    LostFileScanDlg* scanToEnd(const QString& disk, int part, ModalAnswerer& answers);
    // scanToEnd, then selects the class node whose text starts with `node`; null when either fails.
    LostFileScanDlg* scanAndSelect(const QString& disk, int part, const QString& node, ModalAnswerer& answers);
    QString recover(LostFileScanDlg* scan, const QString& dest, ModalAnswerer& answers);
    // Scans a disk's first partition, ticks every file of one class node and
    // recovers them to dest; the folder they are written in, empty on failure.
    QString recoverClassNode(const QString& disk, const QString& node, const QString& dest);
    static QByteArray bytesOf(const QString& path);
    bool m_offered = false;  // the last recover() offered to open the folder
    QString m_details;       // the details of the last recover()'s message

    QTemporaryDir m_dir;
    MainWindow* m_window = nullptr;
    QString m_disk;
    QString m_hfs;
    QString m_ext2;
    QString m_ext3;
    QString m_short;  // an NTFS volume whose image ends early
    QString m_dot;    // a FAT volume whose deleted picture's name begins with "."
    QString m_cycle;  // an NTFS volume whose folders a and b are each other's parent
    QString m_content;
    QString m_compressed;  // an NTFS volume whose deleted files sat in a compressed folder
    kx::test::NtfsDataImage m_compressedCase;
    QString m_validLength;  // an NTFS volume whose deleted files were written only in part
    kx::test::NtfsDataImage m_validLengthCase;
    QString m_claimed;  // an NTFS volume whose deleted files' records state sizes past their allocation
    kx::test::NtfsDataImage m_claimedCase;
    QString m_hfsMany;  // HFS+ with deleted files of more than eight extents
    std::vector<uint8_t> m_manyWhole, m_manyCut;
    // HFS+ whose journal holds big.bin with a damaged size and gone.bin,
    // whose blocks the live keep.bin took since.
    QString m_hfsOwners;
    std::vector<uint8_t> m_ownersBig, m_ownersKeep;
    // FAT32 volumes whose deleted folders' own entries later entries took, by
    // case name, and the deleted files the peer reads on each.
    QMap<QString, QString> m_lost;
    QMap<QString, std::vector<kx::test::PeerDeletedFile>> m_lostPeer;
    QStringList diskOrder() const
    {
        return QStringList{m_disk, m_hfs, m_ext2, m_ext3, m_short, m_dot, m_cycle, m_compressed, m_hfsMany,
                           m_validLength, m_claimed, m_hfsOwners} +
               m_lost.values();
    }
};

void KestrixLostFileTest::initTestCase()
{
    qputenv("KESTRIX_USAGE_LOG", m_dir.filePath("usage.log").toUtf8());
    SavedScanIndex::setIndexPath(m_dir.filePath("data"));
    using namespace kx::test;
    const std::string dir = m_dir.path().toStdString();
    // FAT16 with deleted photos, music and text, one in a folder, one non-ASCII.
    const std::string fat = dir + "/fat.img";
    QVERIFY(mkfsFat(fat, kFsBytes, 16, "PHOTOS"));
    for (int i = 0; i < 4; ++i)
        QVERIFY(writeFile(dir + "/h" + std::to_string(i), patternBytes(3000 + 1000 * i, 10 + i)));
    const std::vector<std::vector<std::string>> fatOps = {
        {"mmd", "::/DCIM"},
        {"mcopy", dir + "/h0", "::/Photo a.jpg"},
        {"mcopy", dir + "/h1", "::/DCIM/Photo b.jpg"},
        {"mcopy", dir + "/h2", "::/My song.mp3"},
        {"mcopy", dir + "/h3", "::/N\xC3\xB6tes long name.txt"},
        {"mcopy", dir + "/h3", "::/kept.txt"},
        {"mdel", "::/Photo a.jpg"},
        {"mdel", "::/DCIM/Photo b.jpg"},
        {"mdel", "::/My song.mp3"},
        {"mdel", "::/N\xC3\xB6tes long name.txt"}};
    for (const auto& op : fatOps)
        QCOMPARE(mtools(op[0], fat, std::vector<std::string>(op.begin() + 1, op.end())).status, 0);
    // NTFS with deleted files in a folder and at the top.
    const std::string ntfs = dir + "/ntfs.img";
    QVERIFY(mkntfs(ntfs, kFsBytes, 4096, "DOCS"));
    const std::vector<std::string> ntfsOps = {"mkdir", "/pics", "add", "/pics/x.jpg", dir + "/h0", "add",
                                              "/pics/y.png", dir + "/h1", "add", "/top.mp3", dir + "/h2",
                                              "add", "/keep.txt", dir + "/h3", "mkdir", "/dup", "add", "/dup/x.jpg", dir + "/h3",
                                              "mkdir", "/old", "add", "/old/gone.dat", dir + "/h2", "rm", "/old/gone.dat",
                                              "rm", "/old", "add", "/reuser.bin", dir + "/h1",
                                              "rm", "/dup/x.jpg", "rm", "/pics/x.jpg", "rm",
                                              "/pics/y.png", "rm", "/top.mp3"};
    QCOMPARE(ntfsFixture(ntfs, ntfsOps).status, 0);
    m_disk = m_dir.filePath("disk.img");
    const std::string disk = m_disk.toStdString();
    QVERIFY(dosDiskOf(disk, {{kFatStart, fat, 0x6}, {kNtfsStart, ntfs, 0x7}}));
    // HFS+ with a journal that still holds two removed files.
    HfsWriterOptions o;
    o.journaled = true;
    HfsImageWriter hw(o);
    const uint32_t folder = hw.addFolder(HfsImageWriter::kRootId, "photos");
    const uint32_t f1 = hw.addFile(folder, "one.jpg", patternBytes(7000, 1));
    const uint32_t f2 = hw.addFile(HfsImageWriter::kRootId, "clip.mov", patternBytes(9000, 2), 2);
    QImage shot(120, 90, QImage::Format_RGB32);
    shot.fill(Qt::darkYellow);
    QByteArray jpeg;
    QBuffer jpegBuffer(&jpeg);
    jpegBuffer.open(QIODevice::WriteOnly);
    QVERIFY(shot.save(&jpegBuffer, "JPEG"));
    const uint32_t f3 = hw.addFile(HfsImageWriter::kRootId, "pic.jpg", std::vector<uint8_t>(jpeg.begin(), jpeg.end()));
    hw.addFile(HfsImageWriter::kRootId, "kept.txt", patternBytes(100, 3));
    hw.journalCatalog();
    hw.remove(f1);
    hw.remove(f2);
    hw.remove(f3);
    m_hfs = m_dir.filePath("hfs.img");
    QVERIFY(writeFile(m_hfs.toStdString(), hw.build()));
    // ext2 with deleted files; ext3 with pictures its signature scan finds.
    const QString content = m_dir.filePath("content");
    QDir().mkpath(content);
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    QVERIFY(picture.save(content + "/p1.jpg", "JPEG"));
    QVERIFY(picture.save(content + "/p2.png", "PNG"));
    m_ext2 = m_dir.filePath("ext2.img");
    QVERIFY(mke2fs(m_ext2.toStdString(), "ext2", 4u << 20, 1024, 128, content.toStdString()));
    QCOMPARE(debugfs(m_ext2.toStdString(), "rm /p1.jpg", true).status, 0);
    m_ext3 = m_dir.filePath("ext3.img");
    QVERIFY(mke2fs(m_ext3.toStdString(), "ext3", 4u << 20, 1024, 128, content.toStdString()));
    m_content = content;
    // The first 8 KiB of the NTFS volume: it is recognised, but its records lie past the end.
    m_short = m_dir.filePath("short.img");
    {
        QFile whole(QString::fromStdString(ntfs));
        QVERIFY(whole.open(QIODevice::ReadOnly));
        QFile cut(m_short);
        QVERIFY(cut.open(QIODevice::WriteOnly));
        cut.write(whole.read(8192));
    }
    m_dot = m_dir.filePath("dot.img");
    QVERIFY(mkfsFat(m_dot.toStdString(), kFsBytes, 16, "DOTS"));
    QCOMPARE(mtools("mcopy", m_dot.toStdString(), {(content + "/p1.jpg").toStdString(), "::/.dot.jpg"}).status, 0);
    QCOMPARE(mtools("mdel", m_dot.toStdString(), {"::/.dot.jpg"}).status, 0);
    // NTFS whose deleted picture lies in /a/b, with a's parent set to b.
    m_cycle = m_dir.filePath("cycle.img");
    const std::string cycle = m_cycle.toStdString();
    QVERIFY(mkntfs(cycle, kFsBytes, 4096, "CYCLE"));
    QCOMPARE(ntfsFixture(cycle, {"mkdir", "/a", "mkdir", "/a/b", "add", "/a/b/lost.jpg", dir + "/h0", "rm",
                                 "/a/b/lost.jpg"}).status,
             0);
    QVERIFY(setNtfsParent(cycle, "a", "b"));
    m_compressed = m_dir.filePath("compressed.img");
    m_compressedCase = makeNtfsCompressedImage(m_compressed.toStdString(), dir);
    QVERIFY2(m_compressedCase.error.empty(), m_compressedCase.error.c_str());
    std::vector<std::string> lostCases = lostFolderCases();
    lostCases.insert(lostCases.end(), folderPartCases().begin(), folderPartCases().end());
    for (const std::string& name : lostCases) {
        const LostFolderVolume lost = makeLostFolderVolume(dir, name);
        QVERIFY2(lost.error.empty() && lost.skip.empty(), (lost.error + lost.skip).c_str());
        m_lost.insert(QString::fromStdString(name), QString::fromStdString(lost.image));
        if (haveTool("fls") && haveTool("icat"))
            m_lostPeer.insert(QString::fromStdString(name), peerDeletedFiles(lost.image));
    }
    // HFS+ whose deleted whole.mov has its ninth and later extents in the
    // journal's copy of the extents-overflow leaf; cut.mov, added after that
    // copy, has them nowhere once deleted.
    {
        HfsImageWriter mw(o);
        mw.addFolder(HfsImageWriter::kRootId, "sys");
        m_manyWhole = patternBytes(21 * 4096 - 300, 91);
        m_manyCut = patternBytes(12 * 4096, 92);
        const uint32_t whole = mw.addFile(HfsImageWriter::kRootId, "whole.mov", m_manyWhole, 21);
        mw.journalCatalog();
        mw.journalExtentsOverflow();
        const uint32_t cut = mw.addFile(HfsImageWriter::kRootId, "cut.mov", m_manyCut, 12);
        mw.journalCatalog();
        mw.remove(whole);
        mw.remove(cut);
        m_hfsMany = m_dir.filePath("hfs-many.img");
        QVERIFY(writeFile(m_hfsMany.toStdString(), mw.build()));
    }
    {
        const HfsOwnersVolume owners = makeHfsOwnersVolume(true, 93);
        m_ownersBig = owners.big;
        m_ownersKeep = owners.keep;
        m_hfsOwners = m_dir.filePath("hfs-owners.img");
        QVERIFY(writeFile(m_hfsOwners.toStdString(), owners.image));
    }
    m_validLength = m_dir.filePath("valid.img");
    m_validLengthCase = makeNtfsValidLengthImage(m_validLength.toStdString(), dir);
    QVERIFY2(m_validLengthCase.error.empty(), m_validLengthCase.error.c_str());
    m_claimed = m_dir.filePath("claimed.img");
    m_claimedCase = makeNtfsClaimedSizeImage(m_claimed.toStdString(), dir);
    QVERIFY2(m_claimedCase.error.empty(), m_claimedCase.error.c_str());
    qputenv("KESTRIX_DISKS", diskOrder().join(':').toUtf8());
    // One main window for the whole run, as the program has: the device and
    // partition lists are built once per process.
    m_window = new MainWindow;
    m_window->show();
}

// ---- filter dialog ----

void KestrixLostFileTest::filterDateArithmetic_data()
{
    QTest::addColumn<QDate>("today");
    QTest::addColumn<int>("days");
    QTest::addColumn<int>("months");
    QTest::addColumn<QString>("daysBack");
    QTest::addColumn<QString>("monthsBack");
    QTest::newRow("mid month") << QDate(2017, 5, 27) << 10 << 3 << "2017-05-17" << "2017-02-27";
    QTest::newRow("30 days") << QDate(2017, 5, 27) << 30 << 5 << "2017-04-27" << "2016-12-27";
    QTest::newRow("into Feb") << QDate(2017, 3, 5) << 10 << 12 << "2017-02-25" << "2016-03-05";
    QTest::newRow("into last year") << QDate(2017, 1, 5) << 10 << 1 << "2016-12-25" << "2016-12-05";
    QTest::newRow("day equals") << QDate(2017, 5, 10) << 10 << 4 << "2017-04-30" << "2017-01-10";
    QTest::newRow("31st") << QDate(2017, 5, 31) << 1 << 1 << "2017-05-30" << "2017-04-31";
    QTest::newRow("12 months") << QDate(2017, 5, 27) << 1 << 12 << "2017-05-26" << "2016-05-27";
}

void KestrixLostFileTest::filterDateArithmetic()
{
    QFETCH(QDate, today);
    QFETCH(int, days);
    QFETCH(int, months);
    QFETCH(QString, daysBack);
    QFETCH(QString, monthsBack);
    FliterDlg dialog(nullptr);
    dialog.setToday(today);
    dialog.form()->m_btn_days->setValue(days);
    dialog.form()->m_btn_month->setValue(months);
    QCOMPARE(dialog.getDatebyDay(), daysBack);
    QCOMPARE(dialog.getDateMonth(), monthsBack);
    QCOMPARE(dialog.getCurrentDate(), today.toString("yyyy-MM-dd"));
}

void KestrixLostFileTest::filterDialogGetters()
{
    FliterDlg dialog(nullptr);
    QCOMPARE(dialog.getSelectstyle(), 0);
    QTest::keyClicks(dialog.form()->m_btn_filetype, "JP.G");
    QCOMPARE(dialog.getFliterfileType(), QStringLiteral("jpg"));  // the dot cannot be typed
    QCOMPARE(dialog.getSizeFrom(), 0ULL);
    QTest::keyClicks(dialog.form()->m_btn_to, "10");
    QCOMPARE(dialog.getSizeTo(), 10ULL);
    QCOMPARE(dialog.getBtnBytes(), QStringLiteral("bytes"));
    dialog.form()->m_btn_radio2->setChecked(true);
    QCOMPARE(dialog.getSelectstyle(), 2);
    QTimer::singleShot(0, dialog.form()->m_btn_ok, [&] { dialog.form()->m_btn_ok->click(); });
    QCOMPARE(dialog.exec(), 3);
    QTimer::singleShot(0, dialog.form()->m_btn_cancel, [&] { dialog.form()->m_btn_cancel->click(); });
    QCOMPARE(dialog.exec(), 0);
}

// ---- page 6 ----

void KestrixLostFileTest::pageSixListsPartitions()
{
    MainWindow& w = *m_window;
    w.ShowWordDlg(SHOW_HOME);
    KX_PRESS(buttonAt(w.currentPage(), QPoint(60, 120)));
    auto* page = qobject_cast<LostFileDiskDlg*>(w.currentPage());
    QVERIFY(page);
    auto* tree = page->findChild<QTreeWidget*>();
    QCOMPARE(tree->topLevelItemCount(), int(diskOrder().size()));
    QTreeWidgetItem* disk = tree->topLevelItem(0);
    QCOMPARE(disk->childCount(), 2);
    QCOMPARE(disk->child(0)->text(0), QStringLiteral("PHOTOS"));
    QCOMPARE(disk->child(0)->text(1), QStringLiteral("0.02 GB"));
    QVERIFY(disk->child(0)->text(2).startsWith("Fat"));
    QCOMPARE(disk->child(1)->text(0), QStringLiteral("DOCS"));
    QCOMPARE(disk->child(1)->text(2), QStringLiteral("Ntfs"));
    QCOMPARE(tree->topLevelItem(1)->child(0)->text(2), QStringLiteral("Hfs+"));
    QCOMPARE(tree->topLevelItem(2)->child(0)->text(2), QStringLiteral("Ext2"));
    QCOMPARE(tree->topLevelItem(3)->child(0)->text(2), QStringLiteral("Ext3"));
    // Labels of a clicked partition.
    const QRect r = tree->visualItemRect(disk->child(1));
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, r.center());
    QStringList labels;
    for (QLabel* l : page->findChildren<QLabel*>())
        labels << l->text();
    QVERIFY(labels.contains("Volume Name: DOCS"));
    QVERIFY2(labels.contains("Mount Point:/volumes/DOCS"), qPrintable(labels.join('|')));
    QVERIFY(labels.contains("Partition Type: Ntfs"));
    // A keyboard selection names its partition too.
    tree->setFocus();
    QTest::keyClick(tree, Qt::Key_Up);
    QCOMPARE(tree->currentItem(), disk->child(0));
    QVERIFY(page->findChild<QLabel*>() && [&] {
        for (QLabel* l : page->findChildren<QLabel*>())
            if (l->text() == "Volume Name: PHOTOS")
                return true;
        return false;
    }());
    // A long name is cut to the label's width, the whole of it in the tooltip.
    disk->child(1)->setText(0, QString(60, QLatin1Char('W')));
    tree->setCurrentItem(disk->child(1));
    for (QLabel* l : page->findChildren<QLabel*>()) {
        if (!l->text().startsWith("Volume Name: "))
            continue;
        QVERIFY(l->fontMetrics().horizontalAdvance(l->text()) <= l->width());
        QCOMPARE(l->toolTip(), "Volume Name: " + QString(60, QLatin1Char('W')));
    }
    disk->child(1)->setText(0, QStringLiteral("DOCS"));
    // Scan on a disk item: the notice, and the page stays.
    tree->setCurrentItem(disk);
    ModalAnswerer answers;
    QString notice;
    answers.add(messageDlgClose(&notice));
    KX_PRESS(buttonAt(page, QPoint(660, 433)));
    QCOMPARE(notice, QStringLiteral("Please select the target partition or removable media first."));
    QCOMPARE(w.currentPage(), page);
    // Escape does not hide the page; Home goes back.
    QTest::keyClick(page, Qt::Key_Escape);
    QVERIFY(page->isVisible());
    QPointer<QWidget> guard(page);
    KX_PRESS(buttonAt(page, QPoint(10, 433)));
    QVERIFY(guard.isNull());
}

// ---- scans ----

Partiton_Struct* KestrixLostFileTest::partitionOf(MainWindow& w, const QString& diskPrefix, int partIndex)
{
    w.ShowWordDlg(SHOW_LOST_DISK);
    auto* tree = w.currentPage()->findChild<QTreeWidget*>();
    const int disk = diskOrder().indexOf(diskPrefix);
    if (disk < 0 || disk >= tree->topLevelItemCount() || tree->topLevelItem(disk)->childCount() <= partIndex)
        return nullptr;
    return tree->topLevelItem(disk)->child(partIndex)->data(0, Qt::UserRole).value<Partiton_Struct*>();
}

LostFileScanDlg* KestrixLostFileTest::openScan(MainWindow& w, const QString& diskPrefix, int partIndex)
{
    w.ShowWordDlg(SHOW_LOST_DISK);
    auto* page = w.currentPage();
    auto* tree = page->findChild<QTreeWidget*>();
    QTreeWidgetItem* item = nullptr;
    const int disk = diskOrder().indexOf(diskPrefix);
    if (disk < 0 || disk >= tree->topLevelItemCount())
        return nullptr;
    item = tree->topLevelItem(disk)->child(partIndex);
    if (!item)
        return nullptr;
    tree->setCurrentItem(item);
    KX_PRESS_OR_RETURN(buttonAt(page, QPoint(660, 433)), nullptr);
    return qobject_cast<LostFileScanDlg*>(w.currentPage());
}

bool KestrixLostFileTest::waitFinished(LostFileScanDlg* scan)
{
    return QTest::qWaitFor([scan] { return scan->scanFinished(); }, 60000);
}

Counts KestrixLostFileTest::sweepCounts(Partiton_Struct* part, const QString& typeName)
{
    Counts c;
    set_ExportsData(true);
    if (typeName.startsWith('F')) {
        fat_init(part);
        int files = 0;
        int folders = 0;
        for (tagStLinkNode* n = fat_searchfile(1, &files, &folders); n; n = n->next)
            for (tagStFatInfo** e = n->entries; e && *e; ++e)
                if (!(*e)->is_dir)
                    classify(extOf(units((*e)->name, (*e)->name_length / 2)), true, c);
        fat_exit();
    } else if (typeName.startsWith('N')) {
        Initi_Ntfs_InFo(part);
        NTFS_DEL_FILEINFO_t* head = Ntfs_Get_Del_File();
        for (NTFS_DEL_FILEINFO_t* r = head; r; r = r->next) {
            uint16_t u[128];
            for (int i = 0; i < 128; ++i)
                u[i] = uint16_t(r->name[2 * i] | (r->name[2 * i + 1] << 8));
            classify(extOf(units(u, 128)), false, c);
        }
        NTFS_Free_File_Info(head);
        GlobSaveDelInFo = nullptr;
        NTFS_Free_Glod_Exit();
    } else if (typeName.startsWith('H')) {
        hfsp_init(part);
        for (auto* r = static_cast<hfsp_file_list_Journal*>(hfsp_searchfile(1)); r; r = r->next) {
            const QString name = units(r->name, r->name_length);
            if (r->type == HFSP_RECORD_FILE && name.contains('.'))
                classify(extOf(name), false, c);
        }
        hfsp_exit();
    } else if (typeName == QLatin1String("Ext2")) {
        ext2_init(part);
        QSet<const void*> seen;
        for (void* at = ext2_searchfile(); at && !seen.contains(at); at = ext2_get_next(at)) {
            seen.insert(at);
            const auto* node = static_cast<const tagStDirLinkNode*>(at);
            for (uint32_t i = 0; node->entries && i < node->count && node->entries[i]; ++i)
                if (!node->entries[i]->is_dir)
                    classify(lostfile::ext2Extension(node->entries[i]), true, c);
        }
        ext2_exit();
    } else if (typeName == QLatin1String("Ext3")) {
        // Carved finds are listed by type; a type counts in every class it belongs to.
        Search_FileHeadRceoverMian(part);
        constexpr int kMaxTypes = 4096;
        int types = 0;
        for (const char* type = Get_Dir(); type && types < kMaxTypes; type = Get_Dir(), ++types) {
            quint64 count = 0;
            while (count < quint64(INT_MAX) && Get_File_pr(type, int(count)))
                ++count;
            const QString name = QString::fromLatin1(type).toLower();
            c.c[0] += QDataUtilXXXXX::IsPhoto(name) ? count : 0;
            c.c[1] += QDataUtilXXXXX::IsMusic(name) ? count : 0;
            c.c[2] += QDataUtilXXXXX::IsVideo(name) ? count : 0;
            c.c[3] += QDataUtilXXXXX::IsOther(name) ? count : 0;
        }
        Search_FileHeadRceoverMian_exit();
    }
    return c;
}

void KestrixLostFileTest::scanReachesFullAndMatchesSweep_data()
{
    QTest::addColumn<int>("disk");
    QTest::addColumn<int>("part");
    QTest::addColumn<QString>("expectNode");
    QTest::newRow("fat") << 0 << 0 << "jpg(2)";
    QTest::newRow("ntfs") << 0 << 1 << "jpg(2)";
    QTest::newRow("hfs+") << 1 << 0 << "jpg(2)";
    QTest::newRow("ext2") << 2 << 0 << "lostfile(1)";
    QTest::newRow("ext3") << 3 << 0 << "jpg(";
}

void KestrixLostFileTest::scanReachesFullAndMatchesSweep()
{
    QFETCH(int, disk);
    QFETCH(int, part);
    QFETCH(QString, expectNode);
    const QStringList order = diskOrder();
    MainWindow& w = *m_window;
    w.ShowWordDlg(SHOW_HOME);
    ModalAnswerer answers;
    answers.add(scanOverOk(), true);
    answers.add(messageBoxOk(), true);
    LostFileScanDlg* scan = openScan(w, order[disk], part);
    QVERIFY(scan);
    QVERIFY(waitFinished(scan));
    QTRY_VERIFY_WITH_TIMEOUT(scan->findChild<QImageButton*>() && isThereAndEnabled(buttonAt(scan, QPoint(30, 440))), 20000);
    KX_FIND(bar, scan->findChild<QProgressBar*>());
    QCOMPARE(bar->value(), 100);
    QVERIFY(answers.seen.contains("ScanOver"));
    if (!expectNode.isEmpty())
        QVERIFY2(findItem(scan->classTree(), expectNode), qPrintable(expectNode));
    const QString typeName = scan->partitionTypeName();
    Partiton_Struct* p = nullptr;
    Counts shown;
    for (int c = 0; c < 4; ++c)
        shown.c[c] = scan->classCount(c);
    // Leave the window (releasing the library), then sweep with the library alone.
    w.ShowWordDlg(SHOW_LOST_DISK);
    KX_FIND(tree, w.currentPage()->findChild<QTreeWidget*>());
    QVERIFY(disk < tree->topLevelItemCount() && part < tree->topLevelItem(disk)->childCount());
    p = tree->topLevelItem(disk)->child(part)->data(0, Qt::UserRole).value<Partiton_Struct*>();
    QVERIFY(p);
    const Counts expected = sweepCounts(p, typeName);
    QVERIFY(expected.total() > 0);
    for (int c = 0; c < 4; ++c)
        QCOMPARE(shown.c[c], expected.c[c]);
}

void KestrixLostFileTest::staleStopRequestDoesNotEndScan()
{
    MainWindow& w = *m_window;
    w.ShowWordDlg(SHOW_HOME);
    ModalAnswerer answers;
    answers.add(scanOverOk(), true);
    set_ExportsData(false);  // a stop left by an earlier operation
    QCOMPARE(get_ExportsData(), 200);
    LostFileScanDlg* scan = openScan(w, m_disk, 1);
    QVERIFY(scan);
    QVERIFY(waitFinished(scan));
    QTRY_VERIFY_WITH_TIMEOUT(findItem(scan->classTree(), "jpg(2)"), 20000);
    QVERIFY(scan->classCount(0) >= 3);
}

void KestrixLostFileTest::pageSevenWithoutPartition()
{
    ModalAnswerer answers;
    answers.add(scanOverOk(), true);
    m_window->SetScanPartition(nullptr);
    m_window->ShowWordDlg(SHOW_LOST_SCAN);
    auto* scan = qobject_cast<LostFileScanDlg*>(m_window->currentPage());
    QVERIFY(scan);
    QVERIFY(waitFinished(scan));
    QCOMPARE(answers.seen, QStringList({"ScanOver"}));
    QVERIFY(answers.unanswered.isEmpty());
}

void KestrixLostFileTest::stopNoBuildsTrees()
{
    MainWindow& w = *m_window;
    w.ShowWordDlg(SHOW_HOME);
    ModalAnswerer answers;
    answers.add(saveAnswer("onbtnno"));
    answers.add(scanOverOk(), true);
    Partiton_Struct* part = partitionOf(w, m_disk, 0);
    QVERIFY(part);
    const Counts expected = sweepCounts(part, QStringLiteral("Fat16"));
    QVERIFY(expected.total() > 0);
    // The stop question holds the sweep where it stands: ask it while the sweep
    // stands at its last find, every earlier one placed, so it cannot end first.
    rawtest::FindGate gate(int(expected.total()));
    LostFileScanDlg* scan = openScan(w, m_disk, 0);
    QVERIFY(scan);
    auto placed = [scan] {
        return scan->classCount(0) + scan->classCount(1) + scan->classCount(2) + scan->classCount(3);
    };
    QVERIFY2(gate.waitHeld(120000), qPrintable(QStringLiteral("finds %1 of %2").arg(gate.finds()).arg(expected.total())));
    QTRY_VERIFY_WITH_TIMEOUT(placed() + 1 >= expected.total(), 60000);
    QVERIFY(!scan->scanFinished());
    // The question's own event loop lets the sweep go on to its next step, where it is held.
    QTimer::singleShot(0, scan, [&gate] { gate.open(); });
    KX_PRESS(buttonAt(scan, QPoint(645, 22)));
    QVERIFY(answers.seen.contains("savedlg"));
    QVERIFY(scan->scanFinished());
    QCOMPARE(get_ExportsData() >= 100, true);
    QVERIFY(isThereAndEnabled(buttonAt(scan, QPoint(30, 440))));
    QCOMPARE(scan->saveState(), -1);
    // The folder tree holds the DCIM folder and the class tree the found photos.
    QVERIFY(findItem(scan->folderTree(), "DCIM"));
    QVERIFY(!answers.seen.contains("ScanOver"));
    // An embedded page ignores Escape.
    QTest::keyClick(scan, Qt::Key_Escape);
    QVERIFY(scan->isVisible());
    QCOMPARE(m_window->currentPage(), scan);
}

void KestrixLostFileTest::stopCancelGoesOn_data()
{
    QTest::addColumn<bool>("paused");
    QTest::newRow("running") << false;
    QTest::newRow("paused") << true;
}

// Stop, then Cancel, gives back the state the question found: a running scan
// goes on; a paused one stays paused (reads held, Continue shown) until Continue.
void KestrixLostFileTest::stopCancelGoesOn()
{
    QFETCH(bool, paused);
    MainWindow& w = *m_window;
    w.ShowWordDlg(SHOW_HOME);
    ModalAnswerer answers;
    answers.add(saveAnswer("onbtncancel"));
    answers.add(scanOverOk(), true);
    // Holds the sweep at its first find, so the question meets a running scan.
    rawtest::FindGate gate(1);
    LostFileScanDlg* scan = openScan(w, m_disk, 1);
    QVERIFY(scan);
    QVERIFY(gate.waitHeld());
    // Pause and Continue share one place; Pause is the one shown while running.
    QImageButton* pause = buttonAt(scan, QPoint(560, 22));
    QVERIFY2(pause, "no Pause button");
    QImageButton* resume = nullptr;
    for (QImageButton* b : scan->findChildren<QImageButton*>())
        if (b->pos() == QPoint(560, 22) && b != pause)
            resume = b;
    QVERIFY2(resume && resume->isHidden(), "no hidden Continue button at Pause's place");
    if (paused) {
        QTest::mouseClick(pause, Qt::LeftButton);
        QVERIFY(resume->isVisible());
    }
    QImageButton* stop = buttonAt(scan, QPoint(645, 22));
    QVERIFY2(stop, "no Stop button");
    QTest::mouseClick(stop, Qt::LeftButton);  // Stop, then Cancel
    QCOMPARE(answers.seen, QStringList{"savedlg"});
    QVERIFY(!scan->scanFinished());
    QCOMPARE(scan->IsPaused(), paused);
    QCOMPARE(resume->isVisible(), paused);
    QCOMPARE(pause->isVisible(), !paused);
    gate.open();
    if (paused) {
        // Reads held: the sweep goes on to its next progress step and waits there.
        QTRY_COMPARE_WITH_TIMEOUT(ExportsData_Waiting(), 1, 60000);
        QVERIFY(!scan->scanFinished());
        QVERIFY(resume->isVisible());
        QTest::mouseClick(resume, Qt::LeftButton);  // Continue
        QVERIFY(pause->isVisible());
        QVERIFY(!scan->IsPaused());
    }
    QVERIFY(waitFinished(scan));
    QCOMPARE(ExportsData_Waiting(), 0);
    QVERIFY(answers.seen.contains("ScanOver"));
    QTRY_VERIFY_WITH_TIMEOUT(findItem(scan->classTree(), "jpg(2)"), 20000);
}

void KestrixLostFileTest::adapterSignalsCarryTheFinds_data()
{
    QTest::addColumn<int>("part");
    QTest::newRow("fat") << 0;
    QTest::newRow("ntfs") << 1;
}

// The window's finds are placed through the adapter's signals: a listener
// sees each placed record, of the volume's own kind.
void KestrixLostFileTest::adapterSignalsCarryTheFinds()
{
    QFETCH(int, part);
    MainWindow& w = *m_window;
    w.ShowWordDlg(SHOW_HOME);
    ModalAnswerer answers;
    answers.add(scanOverOk(), true);
    // Holds the sweep at its second find: the window has collected one.
    rawtest::FindGate gate(2);
    LostFileScanDlg* scan = openScan(w, m_disk, part);
    QVERIFY(scan);
    auto* adapter = scan->findChild<QScanAdapter*>();
    QVERIFY2(adapter, "the window has no scan adapter");
    const quint64 placedBefore = adapter->PlacedRecords();
    std::vector<void*> fat;
    std::vector<void*> ntfs;
    int types = 0;
    connect(adapter, &QScanAdapter::RefreshTreeFat, this, [&fat](stFatInFo* info) { fat.push_back(info); });
    connect(adapter, &QScanAdapter::RefreshTreeNtfs, this, [&ntfs](NTFS_DEL_FILEINFO* info) { ntfs.push_back(info); });
    connect(adapter, &QScanAdapter::RefreshTree, this, [&types](QString) { ++types; });
    std::vector<void*>& own = part == 0 ? fat : ntfs;
    QVERIFY(gate.waitHeld());
    // The first find reaches the window on the adapter's next tick, through its signal.
    QTRY_COMPARE_WITH_TIMEOUT(int(own.size()), 1, 20000);
    QVERIFY(own.front());
    gate.open();
    QVERIFY(waitFinished(scan));
    QCOMPARE(quint64(own.size()), adapter->PlacedRecords() - placedBefore);
    QVERIFY((part == 0 ? ntfs : fat).empty());
    QCOMPARE(types, 0);
    for (void* r : own)
        QVERIFY(r);
}

void KestrixLostFileTest::pauseHoldsTheSweep_data()
{
    QTest::addColumn<int>("part");
    QTest::addColumn<QString>("expectNode");
    QTest::newRow("fat") << 0 << "jpg(2)";
    QTest::newRow("ntfs") << 1 << "jpg(2)";
}

void KestrixLostFileTest::pauseHoldsTheSweep()
{
    QFETCH(int, part);
    QFETCH(QString, expectNode);
    MainWindow& w = *m_window;
    w.ShowWordDlg(SHOW_HOME);
    ModalAnswerer answers;
    answers.add(scanOverOk(), true);
    // Holds the sweep at its first find, before the window's callback sees it.
    rawtest::FindGate gate(1);
    LostFileScanDlg* scan = openScan(w, m_disk, part);
    QVERIFY(scan);
    QVERIFY(gate.waitHeld());
    KX_PRESS(buttonAt(scan, QPoint(560, 22)));  // Pause
    gate.open();
    // The sweep goes on to its next progress step and waits there.
    QTRY_COMPARE_WITH_TIMEOUT(ExportsData_Waiting(), 1, 60000);
    const long scanner = gate.scannerThread();
    const int64_t bytesRead = kx::test::threadBytesRead(scanner);
    QVERIFY(bytesRead > 0);
    const int finds = gate.finds();
    const int word = get_ExportsData();
    auto shown = [scan] { return scan->classCount(0) + scan->classCount(1) + scan->classCount(2) + scan->classCount(3); };
    const quint64 placed = shown();
    QTest::qWait(3 * QScanAdapter::kTickMs);  // ticks pass while paused
    QCOMPARE(kx::test::threadBytesRead(scanner), bytesRead);
    QCOMPARE(gate.finds(), finds);
    QCOMPARE(get_ExportsData(), word);
    QCOMPARE(shown(), placed);
    QCOMPARE(ExportsData_Waiting(), 1);
    QVERIFY(!scan->scanFinished());
    // Continue (at Pause's place) resumes the sweep, which ends as usual.
    KX_PRESS(buttonAt(scan, QPoint(560, 22)));
    QVERIFY(waitFinished(scan));
    QCOMPARE(ExportsData_Waiting(), 0);
    QVERIFY(kx::test::threadBytesRead(scanner) > bytesRead || gate.finds() > finds);
    QTRY_VERIFY_WITH_TIMEOUT(findItem(scan->classTree(), expectNode), 20000);
}

void KestrixLostFileTest::stopYesSavesAndReloads()
{
    struct Case {
        int part;
        const char* name;
    };
    for (const Case c : {Case{0, "fat"}, Case{1, "ntfs"}}) {
        MainWindow& w = *m_window;
        w.show();
        const QString folder = m_dir.filePath(QStringLiteral("saved-%1/a/b").arg(c.name));
        QDir().mkpath(m_dir.filePath(QStringLiteral("saved-%1/a").arg(c.name)));
        ModalAnswerer answers;
        answers.add(saveAnswer("onbtnyes"));
        answers.add(fileDialogAnswer(folder));
        answers.add(scanOverOk(), true);
        QString message;
        answers.add(messageBoxOk(&message), true);
        // The stop question holds the sweep where it stands: ask it once something was
        // found, while the sweep stands at its second find and so cannot end first.
        rawtest::FindGate gate(2);
        LostFileScanDlg* scan = openScan(w, m_disk, c.part);
        QVERIFY(scan);
        auto placed = [scan] {
            return scan->classCount(0) + scan->classCount(1) + scan->classCount(2) + scan->classCount(3);
        };
        QVERIFY2(gate.waitHeld(120000), c.name);
        QTRY_VERIFY_WITH_TIMEOUT(placed() > 0, 60000);
        QVERIFY(!scan->scanFinished());
        // The question's own event loop lets the sweep go on to its next step, where it is held.
        QTimer::singleShot(0, scan, [&gate] { gate.open(); });
        KX_PRESS(buttonAt(scan, QPoint(645, 22)));
        const QString file = folder + "/velorum.res";
        QVERIFY2(QFile::exists(file), qPrintable(QString::fromLatin1(c.name) + " " + message + " " + answers.seen.join(",") + " / " +
                                             answers.unanswered.join(",")));
        QCOMPARE(scan->saveState(), 0);
        QVERIFY(SavedScanIndex::read().contains(file));
        const int found = int(scan->classCount(0) + scan->classCount(1) + scan->classCount(2) + scan->classCount(3));
        QVERIFY(found > 0);
        // Back leaves without asking again.
        KX_PRESS(buttonAt(scan, QPoint(30, 440)));
        QVERIFY(qobject_cast<LostFileDiskDlg*>(w.currentPage()));
        QCOMPARE(answers.seen.count("savedlg"), 1);
        // The library's reader takes the file back.
        int kind = 0;
        save_info info{};
        const QByteArray path = file.toUtf8();
        if (c.part == 0) {
            tagStLinkNode* list = nullptr;
            QCOMPARE(read_scan_result_fat(nullptr, path.constData(), &kind, &list, &info), 0);
            QVERIFY(list);
            int files = 0;
            for (tagStLinkNode* n = list; n; n = n->next)
                for (tagStFatInfo** e = n->entries; e && *e; ++e)
                    files += (*e)->is_dir ? 0 : 1;
            QCOMPARE(files, found);
            fat_exit();
        } else {
            NTFS_DEL_FILEINFO_t* list = nullptr;
            QCOMPARE(read_scan_result_ntfs(nullptr, path.constData(), &kind, &list, &info), 0);
            int files = 0;
            for (NTFS_DEL_FILEINFO_t* r = list; r; r = r->next)
                ++files;
            QCOMPARE(files, found);
            NTFS_Free_File_Info(list);
            GlobSaveDelInFo = nullptr;
            NTFS_Free_Glod_Exit();
        }
    }
}

// Folders that are each other's parent: the upward walk stops after its
// bound and the deleted file hangs under the root, with no folder made for the
// cycle.
void KestrixLostFileTest::ntfsParentCycleEnds()
{
    ModalAnswerer answers;
    LostFileScanDlg* scan = scanToEnd(m_cycle, 0, answers);
    QVERIFY(scan);
    KX_PRESS(buttonAt(scan, QPoint(70, 56)));  // folder view
    QTreeWidget* tree = scan->folderTree();
    for (const char* folder : {"a", "b"}) {
        for (QTreeWidgetItemIterator it(tree); *it; ++it)
            QVERIFY2((*it)->text(0) != QLatin1String(folder), folder);
    }
    tree->setCurrentItem(tree->topLevelItem(0));
    QStringList names;
    for (int r = 0; r < scan->fileTable()->rowCount(); ++r)
        names << scan->fileTable()->item(r, 0)->text();
    QVERIFY2(names.contains("lost.jpg"), qPrintable(names.join(",")));
}

void KestrixLostFileTest::ntfsCompressedFilesRecoveredWhole()
{
    // The deleted text files of a compressed folder, copied out by their class
    // node: each holds the bytes written, not the stored chunks.
    const QString node = recoverClassNode(m_compressed, "txt(2)", m_dir.filePath("out-compressed"));
    QVERIFY2(!node.isEmpty(), "the compressed volume's txt(2) node, recovered");
    QVERIFY(m_offered);
    for (const char* name : {"units.txt", "small.txt"}) {
        const auto& want = m_compressedCase.deleted.at(name);
        QCOMPARE(bytesOf(node + "/" + name), QByteArray(reinterpret_cast<const char*>(want.data()), int(want.size())));
    }
}

void KestrixLostFileTest::fatLostFolderCopiedWhole_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("folder");  // the folder-tree item ticked; empty: the whole tree
    for (const std::string& name : kx::test::lostFolderCases())
        QTest::newRow(name.c_str()) << QString::fromStdString(name) << QStringLiteral("Lost0");
    for (const std::string& name : kx::test::folderPartCases())
        QTest::newRow(name.c_str()) << QString::fromStdString(name) << QString();
}

// A deleted folder no entry leads to any more shows in the folder tree as
// Lost0; copied out by its tick, it gives every file the peer reads with the
// peer's bytes. Deleted entries in other free clusters that no walk reaches
// show below their folder or at the top as LostN: the whole tree, ticked and
// copied out, gives every file the peer reads, and no other.
void KestrixLostFileTest::fatLostFolderCopiedWhole()
{
    QFETCH(QString, name);
    QFETCH(QString, folder);
    if (!m_lostPeer.contains(name))
        QSKIP("fls or icat is not installed");
    const std::vector<kx::test::PeerDeletedFile>& peer = m_lostPeer[name];
    QVERIFY(!peer.empty());
    ModalAnswerer answers;
    LostFileScanDlg* scan = scanToEnd(m_lost[name], 0, answers);
    QVERIFY(scan);
    KX_PRESS(buttonAt(scan, QPoint(70, 56)));  // folder view
    QTreeWidgetItem* item =
        folder.isEmpty() ? scan->folderTree()->topLevelItem(0) : findItem(scan->folderTree(), folder);
    QVERIFY(item);
    item->setCheckState(0, Qt::Checked);
    QMetaObject::invokeMethod(scan->folderTree(), "itemClicked", Q_ARG(QTreeWidgetItem*, item), Q_ARG(int, 0));
    const QString dest = m_dir.filePath("out-lost-" + name);
    QCOMPARE(recover(scan, dest, answers), QString());
    QSet<QByteArray> written;
    for (QDirIterator it(dest, QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
        written.insert(bytesOf(it.next()));
    for (const auto& p : peer)
        QVERIFY2(written.contains(QByteArray(reinterpret_cast<const char*>(p.bytes.data()), int(p.bytes.size()))),
                 p.path.c_str());
    QCOMPARE(written.size(), int(peer.size()));
}

void KestrixLostFileTest::hfsPastEightExtentsWholeOrTold()
{
    // Copied out by their class node: the file whose overflow records the
    // journal kept comes out whole; the other is told by name, not offered as done.
    ModalAnswerer answers;
    LostFileScanDlg* scan = scanAndSelect(m_hfsMany, 0, "mov(2)", answers);
    QVERIFY2(scan, "the many-extent volume's mov(2) node");
    QTreeWidgetItem* mov = scan->classTree()->currentItem();
    QVERIFY(mov && mov->parent());
    auto* all = scan->findChild<QCheckBox*>();
    QVERIFY(all);
    all->click();
    const QString dest = m_dir.filePath("out-many");
    const QString told = recover(scan, dest, answers);
    QVERIFY2(told.startsWith(QStringLiteral("1 of 2 files could not be recovered completely.")), qPrintable(told));
    QVERIFY2((told + m_details).contains(QStringLiteral("cut.mov")), qPrintable(told + m_details));
    QVERIFY(!(told + m_details).contains(QStringLiteral("whole.mov")));
    QVERIFY(!m_offered);
    const QString node = dest + "/All files/" + mov->parent()->text(0) + "/mov(2)";
    QCOMPARE(bytesOf(node + "/whole.mov"),
             QByteArray(reinterpret_cast<const char*>(m_manyWhole.data()), int(m_manyWhole.size())));
}

void KestrixLostFileTest::hfsTakenBlocksAndSizesPastTheExtentsAreTold()
{
    // Copied out by their class node through the one copy road: gone.bin's
    // blocks are keep.bin's now, big.bin's journal copy claims petabytes
    // (written only as far as its extents map); both are named, keep.bin is
    // whole and untold, and no success is offered.
    ModalAnswerer answers;
    LostFileScanDlg* scan = scanAndSelect(m_hfsOwners, 0, "bin(3)", answers);
    QVERIFY2(scan, "the owners volume's bin(3) node");
    QTreeWidgetItem* bin = scan->classTree()->currentItem();
    QVERIFY(bin && bin->parent());
    // The table shows what a copy gives, not the petabytes the copy claims.
    QTableWidget* table = scan->fileTable();
    QVERIFY(table);
    QString bigSize;
    for (int r = 0; r < table->rowCount(); ++r)
        if (table->item(r, 0) && table->item(r, 0)->text() == QStringLiteral("big.bin") && table->item(r, 1))
            bigSize = table->item(r, 1)->text();
    QCOMPARE(bigSize, QStringLiteral("86KB"));
    auto* all = scan->findChild<QCheckBox*>();
    QVERIFY(all);
    all->click();
    const QString dest = m_dir.filePath("out-owners");
    const QString told = recover(scan, dest, answers);
    QVERIFY2(told.startsWith(QStringLiteral("2 of 3 files could not be recovered completely.")), qPrintable(told));
    QVERIFY2(told.contains(QStringLiteral("may hold another file's data: 3 of 3 blocks are in use")) ||
                 told.contains(QStringLiteral("its extents map only 86016 of its 64457769666822244 bytes")),
             qPrintable(told));
    const QString both = told + m_details;
    QVERIFY2(both.contains(QStringLiteral("gone.bin")) && both.contains(QStringLiteral("big.bin")), qPrintable(both));
    QVERIFY(!both.contains(QStringLiteral("keep.bin")));
    QVERIFY(!m_offered);
    const QString node = dest + "/All files/" + bin->parent()->text(0) + "/bin(3)";
    QCOMPARE(bytesOf(node + "/keep.bin"),
             QByteArray(reinterpret_cast<const char*>(m_ownersKeep.data()), int(m_ownersKeep.size())));
    const QByteArray big = bytesOf(node + "/big.bin");
    QCOMPARE(big.size(), 21 * 4096);
    QCOMPARE(big.left(int(m_ownersBig.size())),
             QByteArray(reinterpret_cast<const char*>(m_ownersBig.data()), int(m_ownersBig.size())));
}

void KestrixLostFileTest::ntfsFilesWrittenInPartRecoveredAsWritten()
{
    // Deleted files whose initialized size is below their size, copied out by
    // their class node: the written bytes, then zeros, never what the clusters
    // hold past it.
    const QString node = recoverClassNode(m_validLength, "bin(2)", m_dir.filePath("out-valid"));
    QVERIFY2(!node.isEmpty(), "the valid-length volume's bin(2) node, recovered");
    for (const char* name : {"ten.bin", "none.bin"}) {
        const auto& want = m_validLengthCase.deleted.at(name);
        QCOMPARE(bytesOf(node + "/" + name), QByteArray(reinterpret_cast<const char*>(want.data()), int(want.size())));
    }
}

void KestrixLostFileTest::ntfsSizesPastAllocationCopiedNoFurtherAndTold()
{
    // Deleted files whose records state a data size past what is allocated
    // to them (up to 2^64-1 bytes), copied out by their class node: each
    // no further than its allocation, every damaged one named, no offer.
    // No file this process writes may pass 1 MiB meanwhile: a copy without
    // end fails there (too large) instead of filling the disk.
    struct FileSizeBound {
        rlimit old{};
        FileSizeBound()
        {
            getrlimit(RLIMIT_FSIZE, &old);
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit bound{rlim_t{1} << 20, old.rlim_max};
            setrlimit(RLIMIT_FSIZE, &bound);
        }
        ~FileSizeBound()
        {
            setrlimit(RLIMIT_FSIZE, &old);
            std::signal(SIGXFSZ, SIG_DFL);
        }
    } bound;
    const int files = int(kx::test::claimedSizes().size());
    const QString nodeText = QStringLiteral("bin(%1)").arg(files);
    ModalAnswerer answers;
    LostFileScanDlg* scan = scanAndSelect(m_claimed, 0, nodeText, answers);
    QVERIFY2(scan, "the claimed-size volume's bin node");
    QTreeWidgetItem* bin = scan->classTree()->currentItem();
    QVERIFY(bin && bin->parent());
    auto* all = scan->findChild<QCheckBox*>();
    QVERIFY(all);
    all->click();
    const QString dest = m_dir.filePath("out-claimed");
    const QString told = recover(scan, dest, answers);
    QVERIFY(!m_offered);
    const QString node = dest + "/All files/" + bin->parent()->text(0) + "/" + nodeText;
    int damaged = 0;
    for (const kx::test::ClaimedSize& z : kx::test::claimedSizes()) {
        const auto& want = m_claimedCase.deleted.at(z.name);
        const QString path = node + "/" + QString::fromLatin1(z.name);
        QCOMPARE(bytesOf(path), QByteArray(reinterpret_cast<const char*>(want.data()), int(want.size())));
        const bool past = z.size > kx::test::kClaimedAllocation;
        damaged += past ? 1 : 0;
        QVERIFY2(m_details.split(QLatin1Char('\n')).contains(path) == past, qPrintable(path + ": " + m_details));
    }
    QVERIFY2(told.startsWith(QStringLiteral("%1 of %2 files could not be recovered completely.").arg(damaged).arg(files)),
             qPrintable(told));
    QVERIFY2(told.contains(QStringLiteral("bytes are allocated to it (its record is damaged)")), qPrintable(told));
}

void KestrixLostFileTest::closingMidScan()
{
    // Leaving the page mid-scan, then closing the main window mid-scan. On a
    // loaded machine a small scan may end before the page is left: its notice
    // is answered, so the test never waits on a dialog nobody closes.
    ModalAnswerer answers;
    answers.add(scanOverOk(), true);
    for (int i = 0; i < 2; ++i) {
        QPointer<LostFileScanDlg> scan = openScan(*m_window, m_disk, i);
        QVERIFY(scan);
        QCoreApplication::processEvents();
        m_window->ShowWordDlg(SHOW_HOME);
        QVERIFY(scan.isNull());
        QCOMPARE(g_callbackVec.first == g_callbackVec.last, true);
    }
    QPointer<LostFileScanDlg> scan = openScan(*m_window, m_disk, 1);
    QVERIFY(scan);
    QCoreApplication::processEvents();
    delete m_window;  // the worker is stopped and joined, the callback removed, the library released
    m_window = nullptr;
    QVERIFY(scan.isNull());
    QCOMPARE(g_callbackVec.first == g_callbackVec.last, true);
}


// ---- trees, table, ticks, search, copy-out ----

LostFileScanDlg* KestrixLostFileTest::scanToEnd(const QString& disk, int part, ModalAnswerer& answers)
{
    answers.add(scanOverOk(), true);
    LostFileScanDlg* scan = openScan(*m_window, disk, part);
    if (!scan || !waitFinished(scan))
        return nullptr;
    if (!QTest::qWaitFor([scan] { return isThereAndEnabled(buttonAt(scan, QPoint(620, 440))); }, 20000))
        return nullptr;
    return scan;
}

LostFileScanDlg* KestrixLostFileTest::scanAndSelect(const QString& disk, int part, const QString& node,
                                                   ModalAnswerer& answers)
{
    LostFileScanDlg* scan = scanToEnd(disk, part, answers);
    QTreeWidgetItem* item = scan ? findItem(scan->classTree(), node) : nullptr;
    if (!item)
        return nullptr;
    scan->classTree()->setCurrentItem(item);
    return scan;
}

QString KestrixLostFileTest::recoverClassNode(const QString& disk, const QString& node, const QString& dest)
{
    ModalAnswerer answers;
    LostFileScanDlg* scan = scanAndSelect(disk, 0, node, answers);
    QTreeWidgetItem* item = scan ? scan->classTree()->currentItem() : nullptr;
    auto* all = scan ? scan->findChild<QCheckBox*>() : nullptr;
    if (!item || !item->parent() || !all)
        return {};
    all->click();
    if (!recover(scan, dest, answers).isEmpty())
        return {};
    return dest + "/All files/" + item->parent()->text(0) + "/" + node;
}

QByteArray KestrixLostFileTest::bytesOf(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Presses Recover and answers the destination question; gives the failure message, if any.
QString KestrixLostFileTest::recover(LostFileScanDlg* scan, const QString& dest, ModalAnswerer&)
{
    QString message;
    m_details.clear();
    ModalAnswerer answers;
    answers.add(fileDialogAnswer(dest));
    answers.add(messageBoxOk(&message, &m_details));
    answers.add(closeAny("OpenFilePathDlg"));
    KX_PRESS_OR_RETURN(buttonAt(scan, QPoint(620, 440)), QStringLiteral("a button to press is missing"));
    m_offered = answers.seen.contains(QStringLiteral("OpenFilePathDlg"));
    return message;
}

void KestrixLostFileTest::tableTextsTicksAndSearch()
{
    ModalAnswerer answers;
    LostFileScanDlg* scan = scanToEnd(m_disk, 0, answers);
    QVERIFY(scan);
    QTreeWidgetItem* jpg = findItem(scan->classTree(), "jpg(2)");
    QVERIFY(jpg);
    QTreeWidgetItem* photo = jpg->parent();
    QCOMPARE(photo->text(0), QStringLiteral("Photo(2)"));
    QVERIFY(findItem(scan->classTree(), "Music(1)"));
    QVERIFY(findItem(scan->classTree(), QString::fromUtf8("txt(1)")));
    QVERIFY(!findItem(scan->classTree(), "Video"));  // empty classes are dropped
    scan->classTree()->setCurrentItem(jpg);
    QTableWidget* table = scan->fileTable();
    QCOMPARE(table->rowCount(), 2);
    QStringList names = {table->item(0, 0)->text(), table->item(1, 0)->text()};
    names.sort();
    QCOMPARE(names, QStringList({"Photo a.jpg", "Photo b.jpg"}));
    const int rowA = table->item(0, 0)->text() == "Photo a.jpg" ? 0 : 1;
    QCOMPARE(table->item(rowA, 1)->text(), QStringLiteral("2.93 KB"));  // 3000 bytes, binary units in the class tree
    QCOMPARE(table->item(rowA, 2)->text(), QStringLiteral("jpg"));
    QVERIFY(!table->item(rowA, 0)->icon().isNull());
    // Ticking every row ticks the node; unticking one unticks the node and its parents.
    for (int r = 0; r < 2; ++r) {
        table->item(r, 0)->setCheckState(Qt::Checked);
        QMetaObject::invokeMethod(table, "cellClicked", Q_ARG(int, r), Q_ARG(int, 0));
    }
    QCOMPARE(jpg->checkState(0), Qt::Checked);
    QCOMPARE(photo->checkState(0), Qt::Checked);
    table->item(0, 0)->setCheckState(Qt::Unchecked);
    QMetaObject::invokeMethod(table, "cellClicked", Q_ARG(int, 0), Q_ARG(int, 0));
    QCOMPARE(jpg->checkState(0), Qt::Unchecked);
    QCOMPARE(photo->checkState(0), Qt::Unchecked);
    // Ticking the class node ticks its extension nodes and, as the current node's, the rows.
    photo->setCheckState(0, Qt::Checked);
    QMetaObject::invokeMethod(scan->classTree(), "itemClicked", Q_ARG(QTreeWidgetItem*, photo), Q_ARG(int, 0));
    QCOMPARE(jpg->checkState(0), Qt::Checked);
    // The name search lists matching names of the selected node with byte sizes.
    auto* search = scan->findChild<lineedit*>();
    QVERIFY(search && search->isVisible());
    QTest::keyClicks(search->innerEdit(), "B.J");
    QCOMPARE(table->rowCount(), 1);
    QCOMPARE(table->item(0, 0)->text(), QStringLiteral("Photo b.jpg"));
    QCOMPARE(table->item(0, 1)->text(), QStringLiteral("4000.byte"));
    search->innerEdit()->clear();
    QCOMPARE(table->rowCount(), 2);
    // The folder tree: the deleted file of DCIM hangs under DCIM.
    KX_PRESS(buttonAt(scan, QPoint(70, 56)));
    QVERIFY(scan->folderTree()->isVisible());
    QTreeWidgetItem* dcim = findItem(scan->folderTree(), "DCIM");
    QVERIFY(dcim);
    scan->folderTree()->setCurrentItem(dcim);
    QCOMPARE(table->rowCount(), 1);
    QCOMPARE(table->item(0, 0)->text(), QStringLiteral("Photo b.jpg"));
    QCOMPARE(table->item(0, 1)->text(), QStringLiteral("4KB"));  // decimal units in the folder tree
    KX_PRESS(buttonAt(scan, QPoint(2, 56)));
    QVERIFY(scan->classTree()->isVisible());
}

void KestrixLostFileTest::recoverByTableNeverOverwrites()
{
    // Two deleted files named x.jpg (in /pics and /dup): the second copy gets "x (2).jpg".
    ModalAnswerer answers;
    LostFileScanDlg* scan = scanToEnd(m_disk, 1, answers);
    QVERIFY(scan);
    QTreeWidgetItem* jpg = findItem(scan->classTree(), "jpg(2)");
    QVERIFY(jpg);
    scan->classTree()->setCurrentItem(jpg);
    QCOMPARE(scan->fileTable()->rowCount(), 2);
    QCOMPARE(scan->fileTable()->item(0, 1)->text(), QStringLiteral("3KB"));  // NTFS: decimal units
    auto* all = scan->findChild<QCheckBox*>();
    all->click();
    QCOMPARE(scan->fileTable()->item(1, 0)->checkState(), Qt::Checked);
    const QString dest = m_dir.filePath("out-table");
    QCOMPARE(recover(scan, dest, answers), QString());
    QTRY_COMPARE(scan->fileTable()->item(0, 0)->checkState(), Qt::Unchecked);
    QVERIFY(!all->isChecked());
    QVERIFY(m_offered);
    // The rows' node was ticked with them: each find is written once, under
    // its class folder, the second x.jpg as "x (2).jpg".
    const QString node = dest + "/All files/" + jpg->parent()->text(0) + "/jpg(2)";
    QSet<QByteArray> got = {bytesOf(node + "/x.jpg"), bytesOf(node + "/x (2).jpg")};
    QSet<QByteArray> want = {bytesOf(m_dir.filePath("h0")), bytesOf(m_dir.filePath("h3"))};
    QCOMPARE(got, want);
    QVERIFY(!QFileInfo::exists(dest + "/Kestrix"));
    QVERIFY(!QFileInfo::exists(dest + "/kestrix"));
}

void KestrixLostFileTest::recoverByClassTree()
{
    ModalAnswerer answers;
    LostFileScanDlg* scan = scanToEnd(m_disk, 1, answers);
    QVERIFY(scan);
    QTreeWidgetItem* root = scan->classTree()->topLevelItem(0);
    root->setCheckState(0, Qt::Checked);
    QMetaObject::invokeMethod(scan->classTree(), "itemClicked", Q_ARG(QTreeWidgetItem*, root), Q_ARG(int, 0));
    QTreeWidgetItem* jpg = findItem(scan->classTree(), "jpg(2)");
    QVERIFY(jpg);
    QCOMPARE(jpg->checkState(0), Qt::Checked);
    const QString photo = jpg->parent()->text(0);
    const QString dest = m_dir.filePath("out-class");
    // reuser.bin took the first cluster of gone.dat: it is written all the
    // same, and told by name with no success offer after it.
    const QString told = recover(scan, dest, answers);
    QVERIFY2(m_details.endsWith(QStringLiteral("/gone.dat")) && !m_details.contains(QLatin1Char('\n')),
             qPrintable(m_details));
    QCOMPARE(told, QStringLiteral("1 of 5 files could not be recovered completely.\n\"%1\" may hold another file's "
                                  "data: 1 of 2 clusters are in use\nNot recovered whole:\n%1")
                       .arg(m_details));
    QCOMPARE(QFileInfo(m_details).size(), qint64(5000));
    QVERIFY(!m_offered);
    const QString base = dest + "/All files/" + photo;
    QVERIFY(QFile::exists(base + "/jpg(2)/x.jpg"));
    QCOMPARE(bytesOf(base + "/png(1)/y.png"), bytesOf(m_dir.filePath("h1")));
    QTreeWidgetItem* mp3 = findItem(scan->classTree(), "mp3(1)");
    QVERIFY(mp3);
    QCOMPARE(bytesOf(dest + "/All files/" + mp3->parent()->text(0) + "/mp3(1)/top.mp3"), bytesOf(m_dir.filePath("h2")));
    QTRY_COMPARE(root->checkState(0), Qt::Unchecked);
    QCOMPARE(jpg->checkState(0), Qt::Unchecked);
}

void KestrixLostFileTest::recoverByFolderTree()
{
    ModalAnswerer answers;
    LostFileScanDlg* scan = scanToEnd(m_hfs, 0, answers);
    QVERIFY(scan);
    KX_PRESS(buttonAt(scan, QPoint(70, 56)));
    // The journal keeps the deleted files; their folder, when not found, is the root.
    QTreeWidgetItem* photos = findItem(scan->folderTree(), "photos");
    if (!photos)
        photos = scan->folderTree()->topLevelItem(0);
    QVERIFY(photos);
    photos->setCheckState(0, Qt::Checked);
    QMetaObject::invokeMethod(scan->folderTree(), "itemClicked", Q_ARG(QTreeWidgetItem*, photos), Q_ARG(int, 0));
    const QString dest = m_dir.filePath("out-folder");
    QCOMPARE(recover(scan, dest, answers), QString());
    const std::vector<uint8_t> one = kx::test::patternBytes(7000, 1);
    QCOMPARE(bytesOf(dest + "/" + photos->text(0) + "/one.jpg"),
             QByteArray(reinterpret_cast<const char*>(one.data()), int(one.size())));
    QTRY_COMPARE(photos->checkState(0), Qt::Unchecked);
}

void KestrixLostFileTest::recoverFailuresAreTold()
{
    ModalAnswerer answers;
    LostFileScanDlg* scan = scanToEnd(m_disk, 0, answers);
    QVERIFY(scan);
    QTreeWidgetItem* jpg = findItem(scan->classTree(), "jpg(2)");
    scan->classTree()->setCurrentItem(jpg);
    KX_PRESS(scan->findChild<QCheckBox*>());
    // The destination's parent is a file: nothing can be written there. The
    // ticked node's two files fail (the two ticked rows are the same finds),
    // with the system's reason, and no success offer follows.
    const QString blocker = m_dir.filePath("blocker");
    QVERIFY(kx::test::writeFile(blocker.toStdString(), std::string("x")));
    const QString told = recover(scan, blocker + "/dest", answers);
    QVERIFY2(told.startsWith(QStringLiteral("2 of 2 files could not be recovered completely.\n")), qPrintable(told));
    QVERIFY2(told.contains(QStringLiteral("Not a directory")), qPrintable(told));
    QVERIFY(!m_offered);
    // Nothing ticked: the notice, no copy.
    QString notice;
    answers.add(messageBoxOk(&notice));
    KX_PRESS(buttonAt(scan, QPoint(620, 440)));
    QCOMPARE(notice, QStringLiteral("Please select the target partition or removable media first."));
}

void KestrixLostFileTest::unreadableDiskIsTold()
{
    ModalAnswerer answers;
    LostFileScanDlg* scan = scanToEnd(m_disk, 0, answers);
    QVERIFY(scan);
    QTreeWidgetItem* jpg = findItem(scan->classTree(), "jpg(2)");
    QVERIFY(jpg);
    jpg->setCheckState(0, Qt::Checked);
    QMetaObject::invokeMethod(scan->classTree(), "itemClicked", Q_ARG(QTreeWidgetItem*, jpg), Q_ARG(int, 0));
    // The disk stops answering after the scan: its image is cut to nothing
    // (the open descriptor then reads nothing), and put back afterwards.
    const DiskCut gone(m_disk, m_dir.filePath("kept.img"));
    QVERIFY(gone.cut());
    const QString dest = m_dir.filePath("out-unreadable");
    const QString told = recover(scan, dest, answers);
    // Each file kept with zeros for what the disk did not give is named.
    const QStringList named = m_details.split(QLatin1Char('\n'));
    QStringList sorted = named;
    sorted.sort();
    QCOMPARE(sorted.size(), 2);
    QCOMPARE(sorted, filesWrittenBelow(dest));
    QCOMPARE(told, cutDiskText(named));
    QVERIFY(!m_offered);
}

void KestrixLostFileTest::hfsParentCycleEnds()
{
    // Two found folders that name each other as parent, and a file inside one.
    std::vector<std::vector<uint16_t>> names = {{'a', 0}, {'b', 0}, {'x', '.', 'j', 'p', 'g', 0}};
    hfsp_file_list_Journal recs[3] = {};
    const uint32_t ids[3] = {20, 21, 40};
    const uint32_t parents[3] = {21, 20, 20};
    for (int i = 0; i < 3; ++i) {
        recs[i].type = i < 2 ? HFSP_RECORD_FOLDER : HFSP_RECORD_FILE;
        recs[i].id = ids[i];
        recs[i].parent_id = parents[i];
        recs[i].name = names[i].data();
        recs[i].name_length = uint8_t(names[i].size() - 1);
        recs[i].next = i < 2 ? &recs[i + 1] : nullptr;
    }
    LostFileScanDlg dlg;
    dlg.SetScanType(SCAN_FILE_ALL);
    dlg.CreatHfsFileTree(&recs[0]);
    QTreeWidgetItem* a = findItem(dlg.folderTree(), "a");
    QVERIFY(a && findItem(dlg.folderTree(), "b"));
    QVERIFY(findItem(dlg.classTree(), "jpg(1)"));
    QCOMPARE(dlg.classCount(0), 1ULL);
}

void KestrixLostFileTest::filterRebuildsClassTree()
{
    ModalAnswerer answers;
    LostFileScanDlg* scan = scanToEnd(m_disk, 0, answers);
    QVERIFY(scan);
    QString message;
    answers.add([](QWidget* w) {
        auto* f = qobject_cast<FliterDlg*>(w);
        if (!f)
            return false;
        QTimer::singleShot(0, f, [f] { f->form()->m_btn_ok->click(); });
        return true;
    });
    answers.add(messageBoxOk(&message));
    KX_PRESS(buttonAt(scan, QPoint(138, 56)));
    QCOMPARE(message, QStringLiteral("Type of files is empty!"));
    answers.add([](QWidget* w) {
        auto* f = qobject_cast<FliterDlg*>(w);
        if (!f)
            return false;
        QTimer::singleShot(0, f, [f] {
            QTest::keyClicks(f->form()->m_btn_filetype, "MP3");
            f->form()->m_btn_ok->click();
        });
        return true;
    });
    KX_PRESS(buttonAt(scan, QPoint(138, 56)));
    QVERIFY(findItem(scan->classTree(), "mp3(1)"));
    QVERIFY(!findItem(scan->classTree(), "jpg("));
    QCOMPARE(scan->classCount(1), 1ULL);
    // Class clears the filter and rebuilds with every file.
    KX_PRESS(buttonAt(scan, QPoint(70, 56)));
    KX_PRESS(buttonAt(scan, QPoint(2, 56)));
    QVERIFY(findItem(scan->classTree(), "jpg(2)"));
}

void KestrixLostFileTest::folderTreeMatchesFls_data()
{
    QTest::addColumn<int>("part");
    QTest::addColumn<qulonglong>("offset");
    QTest::newRow("fat") << 0 << qulonglong(kFatStart);
    QTest::newRow("ntfs") << 1 << qulonglong(kNtfsStart);
}

// Every deleted regular file that fls lists sits in the folder item of its
// path's last folder (or in the root's list when it lay at the top).
void KestrixLostFileTest::folderTreeMatchesFls()
{
    if (!kx::test::haveTool("fls"))
        QSKIP("fls is not installed");
    QFETCH(int, part);
    QFETCH(qulonglong, offset);
    const auto fls = kx::test::run({"fls", "-r", "-d", "-p", "-o", std::to_string(offset), m_disk.toStdString()});
    QCOMPARE(fls.status, 0);
    ModalAnswerer answers;
    LostFileScanDlg* scan = scanToEnd(m_disk, part, answers);
    QVERIFY(scan);
    KX_PRESS(buttonAt(scan, QPoint(70, 56)));
    int checked = 0;
    for (const QString& line : QString::fromStdString(fls.out).split('\n', Qt::SkipEmptyParts)) {
        if (!(line.startsWith("r/r") || line.startsWith("-/r")) || !line.contains('\t'))
            continue;
        const QString path = line.section('\t', 1);
        if (path.startsWith('$') || path.contains(":"))
            continue;  // system files and alternate streams
        const QString folder = path.contains('/') ? path.section('/', -2, -2) : QString();
        const QString name = path.section('/', -1);
        // NTFS shows the volume's root folder as the item "." under "All files".
        QTreeWidgetItem* root = scan->folderTree()->topLevelItem(0);
        if (part == 1) {
            root = nullptr;
            for (int i = 0; i < scan->folderTree()->topLevelItem(0)->childCount(); ++i)
                if (scan->folderTree()->topLevelItem(0)->child(i)->text(0) == ".")
                    root = scan->folderTree()->topLevelItem(0)->child(i);
        }
        QTreeWidgetItem* item = folder.isEmpty() ? root : findItem(scan->folderTree(), folder);
        QVERIFY2(item, qPrintable(path));
        scan->folderTree()->setCurrentItem(item);
        QStringList names;
        for (int r = 0; r < scan->fileTable()->rowCount(); ++r)
            names << scan->fileTable()->item(r, 0)->text();
        // A deleted short name has lost its first character: compare the rest.
        bool found = false;
        for (const QString& n : names)
            found = found || n.mid(1).compare(name.mid(1), Qt::CaseInsensitive) == 0;
        QVERIFY2(found, qPrintable(path + " not in " + names.join(",")));
        ++checked;
    }
    QVERIFY2(checked >= 3, fls.out.c_str());
    if (part == 1) {
        // The folder of gone.dat was deleted and its record reused by a file:
        // gone.dat hangs under the root, never under the file that took the record.
        QVERIFY(!findItem(scan->folderTree(), "reuser.bin"));
        scan->folderTree()->setCurrentItem(scan->folderTree()->topLevelItem(0));
        QStringList names;
        for (int r = 0; r < scan->fileTable()->rowCount(); ++r)
            names << scan->fileTable()->item(r, 0)->text();
        QVERIFY2(names.contains("gone.dat"), qPrintable(names.join(",")));
    }
}

void KestrixLostFileTest::previewAndThumbnails()
{
    ModalAnswerer answers;
    LostFileScanDlg* scan = scanToEnd(m_hfs, 0, answers);
    QVERIFY(scan);
    QTreeWidgetItem* jpg = findItem(scan->classTree(), "jpg(2)");
    QVERIFY(jpg);
    scan->classTree()->setCurrentItem(jpg);
    QTableWidget* table = scan->fileTable();
    int picRow = -1;
    for (int r = 0; r < table->rowCount(); ++r)
        if (table->item(r, 0)->text() == "pic.jpg")
            picRow = r;
    QVERIFY(picRow >= 0);
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualItemRect(table->item(picRow, 1)).center());
    auto* preview = scan->findChild<QPreviewImageCtrl*>();
    QVERIFY(preview->isVisible());
    QVERIFY(preview->imagePath().endsWith("/pic.jpg"));
    QVERIFY(!preview->imagePath().startsWith(QCoreApplication::applicationDirPath()));
    QVERIFY(preview->hasPicture());
    QCOMPARE(preview->pictureSize(), QSize(120, 90));
    // The thumbnail view: one item per row, the picture copied, the other a placeholder.
    KX_PRESS(buttonAt(scan, QPoint(708, 56)));
    auto* thumbs = scan->findChild<QPagedThumbViewer*>();
    QVERIFY(thumbs->isVisible());
    QVERIFY(!table->isVisible());
    QCOMPARE(thumbs->GetItemCount(), 2);
    QCOMPARE(QString::fromStdString(thumbs->GetItem(picRow)->caption), QStringLiteral("pic.jpg"));
    QVERIFY(QString::fromStdString(thumbs->GetItem(picRow)->imagePath).endsWith("/pic.jpg"));
    // Ticking a thumbnail ticks its row.
    thumbs->OnCheckChange(picRow, true);
    QCOMPARE(table->item(picRow, 0)->checkState(), Qt::Checked);
    KX_PRESS(buttonAt(scan, QPoint(738, 56)));  // list view
    QVERIFY(table->isVisible() && !thumbs->isVisible() && !preview->isVisible());
}

void KestrixLostFileTest::backAnswers()
{
    ModalAnswerer answers;
    LostFileScanDlg* scan = scanToEnd(m_disk, 0, answers);
    QVERIFY(scan);
    // Cancel: the window stays and the question stays pending.
    answers.add(saveAnswer("onbtncancel"));
    KX_PRESS(buttonAt(scan, QPoint(30, 440)));
    QCOMPARE(m_window->currentPage(), scan);
    QCOMPARE(scan->saveState(), -1);
    // Yes: a saved scan, its index line, then page 6.
    const QString folder = m_dir.filePath("back-saved");
    answers.add(saveAnswer("onbtnyes"));
    answers.add(fileDialogAnswer(folder));
    KX_PRESS(buttonAt(scan, QPoint(30, 440)));
    QVERIFY(qobject_cast<LostFileDiskDlg*>(m_window->currentPage()));
    QVERIFY(QFile::exists(folder + "/velorum.res"));
    QVERIFY(SavedScanIndex::read().contains(folder + "/velorum.res"));
    // No: nothing written, page 6.
    scan = scanToEnd(m_disk, 1, answers);
    QVERIFY(scan);
    const int lines = SavedScanIndex::read().size();
    answers.add(saveAnswer("onbtnno"));
    KX_PRESS(buttonAt(scan, QPoint(30, 440)));
    QVERIFY(qobject_cast<LostFileDiskDlg*>(m_window->currentPage()));
    QCOMPARE(SavedScanIndex::read().size(), lines);
}

void KestrixLostFileTest::recoverRefusals()
{
    // A destination whose path holds the scanned volume's label is not on the
    // volume: it is used, no notice. (The real same-volume refusal is the
    // copy-out kit's device test, shown by the partition and raw tests.)
    ModalAnswerer answers;
    LostFileScanDlg* scan = scanToEnd(m_disk, 0, answers);
    QVERIFY(scan);
    QTreeWidgetItem* mp3 = findItem(scan->classTree(), "mp3(1)");
    QVERIFY(mp3);
    scan->classTree()->setCurrentItem(mp3);
    KX_PRESS(scan->findChild<QCheckBox*>());
    const QString accepted = m_dir.filePath("PHOTOS-copy");
    answers.add(fileDialogAnswer(accepted));
    answers.add([](QWidget* w) {
        auto* notice = qobject_cast<SourceAndVolume*>(w);
        if (!notice)
            return false;
        QTimer::singleShot(0, notice, [notice] { notice->done(0); });
        return true;
    });
    answers.add(closeAny("OpenFilePathDlg"));
    KX_PRESS(buttonAt(scan, QPoint(620, 440)));
    QVERIFY(!answers.seen.contains("SourceAndVolume"));
    QVERIFY(answers.seen.contains("OpenFilePathDlg"));
    QDirIterator copies(accepted, {QStringLiteral("My song.mp3")}, QDir::Files, QDirIterator::Subdirectories);
    QVERIFY(copies.hasNext());
    QCOMPARE(bytesOf(copies.next()), bytesOf(m_dir.filePath("h2")));
    QVERIFY(!copies.hasNext());
    // A signature scan's type nodes hold no records: Recover refuses instead of copying nothing.
    scan = scanToEnd(m_ext3, 0, answers);
    QVERIFY(scan);
    QTreeWidgetItem* root = scan->classTree()->topLevelItem(0);
    root->setCheckState(0, Qt::Checked);
    QMetaObject::invokeMethod(scan->classTree(), "itemClicked", Q_ARG(QTreeWidgetItem*, root), Q_ARG(int, 0));
    QString message;
    answers.add(messageBoxOk(&message));
    KX_PRESS(buttonAt(scan, QPoint(620, 440)));
    QCOMPARE(message, QStringLiteral("Please select the file you want to recover first."));
}

// ext2 finds hang in both trees and are copied byte for byte as the
// library's own sweep reads them (and as icat reads the inode).
void KestrixLostFileTest::ext2FindsInTreesAndRecovered()
{
    ModalAnswerer answers;
    LostFileScanDlg* scan = scanToEnd(m_ext2, 0, answers);
    QVERIFY(scan);
    QVERIFY(findItem(scan->classTree(), "Other(1)"));
    QTreeWidgetItem* node = findItem(scan->classTree(), "lostfile(1)");
    QVERIFY(node);
    scan->classTree()->setCurrentItem(node);
    QCOMPARE(scan->fileTable()->rowCount(), 1);
    const QString name = scan->fileTable()->item(0, 0)->text();
    QVERIFY2(name.startsWith("LostFile("), qPrintable(name));
    QVERIFY(!scan->fileTable()->item(0, 3)->text().isEmpty());  // the inode's modification time
    KX_PRESS(buttonAt(scan, QPoint(70, 56)));
    QTreeWidgetItem* group = findItem(scan->folderTree(), "Group(");
    QVERIFY(group);
    scan->folderTree()->setCurrentItem(group);
    QCOMPARE(scan->fileTable()->rowCount(), 1);
    group->setCheckState(0, Qt::Checked);
    QMetaObject::invokeMethod(scan->folderTree(), "itemClicked", Q_ARG(QTreeWidgetItem*, group), Q_ARG(int, 0));
    const QString dest = m_dir.filePath("out-ext2");
    QCOMPARE(recover(scan, dest, answers), QString());
    const QByteArray copied = bytesOf(dest + "/" + group->text(0) + "/" + name);
    QCOMPARE(copied, bytesOf(m_content + "/p1.jpg"));
    // The library's sweep, on its own, finds the same one file with the same bytes.
    m_window->ShowWordDlg(SHOW_LOST_DISK);
    auto* disks = m_window->currentPage()->findChild<QTreeWidget*>();
    QTreeWidgetItem* ext2Disk = disks->topLevelItem(diskOrder().indexOf(m_ext2));
    QVERIFY(ext2Disk && ext2Disk->childCount() == 1);
    auto* part = ext2Disk->child(0)->data(0, Qt::UserRole).value<Partiton_Struct*>();
    QVERIFY(part);
    QList<QByteArray> finds;
    std::string why;
    kx::found::SweepHooks hooks;
    hooks.sweepDone = [] {};
    hooks.each = [&](const kx::found::Find& f) {
        std::vector<uint8_t> bytes(f.size);
        QVERIFY(f.read(bytes.data(), static_cast<uint32_t>(bytes.size()), 0));
        finds << QByteArray(reinterpret_cast<const char*>(bytes.data()), int(bytes.size()));
    };
    set_ExportsData(true);  // no stop request left by the window
    QVERIFY2(kx::found::sweepFinds(part, hooks, why), why.c_str());
    QCOMPARE(finds.size(), 1);
    QCOMPARE(finds.front(), copied);
    if (kx::test::haveTool("icat")) {
        const auto ls = kx::test::run({"fls", "-d", m_ext2.toStdString()});
        const QString line = QString::fromStdString(ls.out).section('\n', 0, 0);
        const QString inode = line.section(' ', -1).section(':', 0, 0).remove('*').trimmed();
        const auto cat = kx::test::run({"icat", m_ext2.toStdString(), inode.toStdString()});
        QCOMPARE(QByteArray::fromStdString(cat.out), copied);
    }
}

// Yes to the save question of an ext2 scan: there is no saved form, so the
// window goes to page 6 without asking for a folder or making one.
void KestrixLostFileTest::ext2BackYesLeavesWithoutSaving()
{
    ModalAnswerer answers;
    LostFileScanDlg* scan = scanToEnd(m_ext2, 0, answers);
    QVERIFY(scan);
    const int lines = SavedScanIndex::read().size();
    answers.add(saveAnswer("onbtnyes"));
    const QString folder = m_dir.filePath("ext2-saved");
    answers.add(fileDialogAnswer(folder));
    // Saving is not offered: the question says why the results go.
    QString asked;
    answers.add(messageDlgAnswer(true, &asked));
    KX_PRESS(buttonAt(scan, QPoint(30, 440)));
    QVERIFY(qobject_cast<LostFileDiskDlg*>(m_window->currentPage()));
    QCOMPARE(asked, QStringLiteral("Leave the results? Scans of ext2 and ext3 volumes cannot be saved."));
    QVERIFY(!answers.seen.contains("savedlg"));
    QVERIFY(!answers.seen.contains("QFileDialog"));
    QVERIFY(!QFileInfo::exists(folder));
    QCOMPARE(SavedScanIndex::read().size(), lines);
    QVERIFY(answers.unanswered.isEmpty());
}

// The preview folder's emptying: hidden entries and sub-folders go, a link
// goes without what it points at, the folder itself stays.
void KestrixLostFileTest::removeFolderContentEmptiesTheFolder()
{
    const QString folder = m_dir.filePath("to-empty");
    QVERIFY(!LostFileScanDlg::removeFolderContent(folder));
    QVERIFY(QDir().mkpath(folder + "/sub/deeper"));
    const QString outside = m_dir.filePath("kept-outside.txt");
    QVERIFY(kx::test::writeFile(outside.toStdString(), std::string("stays")));
    for (const QString& f : {QStringLiteral("/.hidden"), QStringLiteral("/plain.jpg"), QStringLiteral("/sub/deeper/x")})
        QVERIFY(kx::test::writeFile((folder + f).toStdString(), std::string("x")));
    QVERIFY(QFile::link(outside, folder + "/link"));
    QVERIFY(LostFileScanDlg::removeFolderContent(folder));
    QVERIFY(QFileInfo(folder).isDir());
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
             QStringList());
    QVERIFY(QFileInfo::exists(outside));
    QVERIFY(LostFileScanDlg::removeFolderContent(folder));  // an empty folder stays empty
}

void KestrixLostFileTest::ext2StopDoesNotOfferSaving_data()
{
    QTest::addColumn<bool>("confirm");
    QTest::newRow("stop") << true;
    QTest::newRow("cancel") << false;
}

// Stop on a scan without a saved form asks to stop and says why nothing can
// be saved; a Yes to saving is never taken and dropped.
void KestrixLostFileTest::ext2StopDoesNotOfferSaving()
{
    QFETCH(bool, confirm);
    MainWindow& w = *m_window;
    w.ShowWordDlg(SHOW_HOME);
    const int lines = SavedScanIndex::read().size();
    ModalAnswerer answers;
    QString asked;
    answers.add(messageDlgAnswer(confirm, &asked));
    answers.add(saveAnswer("onbtnyes"));
    answers.add(fileDialogAnswer(m_dir.filePath("ext2-stop-saved")));
    answers.add(scanOverOk(), true);
    LostFileScanDlg* scan = openScan(w, m_ext2, 0);
    QVERIFY(scan);
    // Clicked before the window has taken any event: the scan is running for it.
    QImageButton* stop = buttonAt(scan, QPoint(645, 22));
    QVERIFY2(stop, "no Stop button");
    QTest::mouseClick(stop, Qt::LeftButton);
    QCOMPARE(answers.seen.value(0), QStringLiteral("QMessageDlg"));
    QCOMPARE(asked, QStringLiteral("Stop the scan? Scans of ext2 and ext3 volumes cannot be saved."));
    QVERIFY(!answers.seen.contains("savedlg"));
    if (confirm) {
        QVERIFY(scan->scanFinished());
        QVERIFY(!answers.seen.contains("ScanOver"));
    } else {
        // Cancel: the scan goes on to its end.
        QVERIFY(!scan->IsPaused());
        QVERIFY(waitFinished(scan));
        QTRY_VERIFY_WITH_TIMEOUT(findItem(scan->classTree(), "lostfile(1)"), 20000);
    }
    QTRY_VERIFY_WITH_TIMEOUT(buttonAt(scan, QPoint(30, 440)) && buttonAt(scan, QPoint(30, 440))->isEnabled(), 20000);
    QVERIFY(!answers.seen.contains("QFileDialog"));
    QCOMPARE(SavedScanIndex::read().size(), lines);
    QVERIFY(answers.unanswered.isEmpty());
}

// Moving through the file table with the keyboard previews the row reached.
void KestrixLostFileTest::keyboardPagingPreviews()
{
    ModalAnswerer answers;
    LostFileScanDlg* scan = scanAndSelect(m_hfs, 0, "jpg(2)", answers);
    QVERIFY(scan);
    QTableWidget* table = scan->fileTable();
    QCOMPARE(table->rowCount(), 2);
    const int picRow = table->item(0, 0)->text() == "pic.jpg" ? 0 : 1;
    auto* preview = scan->findChild<QPreviewImageCtrl*>();
    table->setFocus();
    table->setCurrentCell(1 - picRow, 0);
    QVERIFY(!preview->imagePath().endsWith("/pic.jpg"));
    QTest::keyClick(table, picRow == 0 ? Qt::Key_Up : Qt::Key_Down);
    QCOMPARE(table->currentRow(), picRow);
    QVERIFY2(preview->imagePath().endsWith("/pic.jpg"), qPrintable(preview->imagePath()));
    QVERIFY(preview->hasPicture());
}

// After the thumbnails, a search typed in the folder view leaves the file
// table shown and the thumbnails hidden.
void KestrixLostFileTest::searchInFolderViewKeepsTable()
{
    ModalAnswerer answers;
    LostFileScanDlg* scan = scanAndSelect(m_disk, 0, "jpg(2)", answers);
    QVERIFY(scan);
    KX_PRESS(buttonAt(scan, QPoint(708, 56)));
    auto* thumbs = scan->findChild<QPagedThumbViewer*>();
    QVERIFY(thumbs->isVisible());
    KX_PRESS(buttonAt(scan, QPoint(70, 56)));  // the folder view
    QTreeWidgetItem* dcim = findItem(scan->folderTree(), "DCIM");
    QVERIFY(dcim);
    scan->folderTree()->setCurrentItem(dcim);
    QTableWidget* table = scan->fileTable();
    QCOMPARE(table->rowCount(), 1);
    auto* search = scan->findChild<lineedit*>();
    QVERIFY(search && search->isVisible());
    QTest::keyClicks(search->innerEdit(), "Ph");
    QVERIFY(table->isVisible());
    QVERIFY(!thumbs->isVisible());
    QCOMPARE(table->rowCount(), 1);
    QCOMPARE(table->item(0, 0)->text(), QStringLiteral("Photo b.jpg"));
}

// FAT keeps seconds in two-second steps: the table shows whole seconds.
void KestrixLostFileTest::fatTimesShowWholeSeconds()
{
    struct Case {
        int seconds2;
        const char* text;
    };
    const Case cases[] = {{0, "2017-5-27 17:45:0"}, {10, "2017-5-27 17:45:20"}, {29, "2017-5-27 17:45:58"}};
    for (const Case& c : cases) {
        tagStFatInfo r{};
        r.year = 2017;
        r.month = 5;
        r.day = 27;
        r.hours = 17;
        r.minutes = 45;
        r.seconds2 = static_cast<uint16_t>(c.seconds2);
        QCOMPARE(lostfile::fatTimeText(&r), QString::fromLatin1(c.text));
    }
    // On the page: the seconds of every FAT row are even, as the entries store them.
    ModalAnswerer answers;
    LostFileScanDlg* scan = scanAndSelect(m_disk, 0, "jpg(2)", answers);
    QVERIFY(scan);
    for (int r = 0; r < scan->fileTable()->rowCount(); ++r) {
        const QString time = scan->fileTable()->item(r, 3)->text();
        QVERIFY2(time.section(':', -1).toInt() % 2 == 0, qPrintable(time));
    }
}

// A volume whose image ends before its records: the window says it could
// not be read completely instead of a silent empty result.
void KestrixLostFileTest::unreadableVolumeIsTold()
{
    ModalAnswerer answers;
    QString told;
    answers.add(messageBoxOk(&told));
    LostFileScanDlg* scan = scanToEnd(m_short, 0, answers);
    QVERIFY(scan);
    QVERIFY2(told.startsWith("The volume could not be read completely"), qPrintable(told));
    // A whole volume says nothing of the kind.
    told.clear();
    answers.add(messageBoxOk(&told));
    scan = scanToEnd(m_disk, 1, answers);
    QVERIFY(scan);
    QCOMPARE(told, QString());
}

// A name beginning with "." is previewed and copied as "a" + the name, so
// the copy is not hidden.
void KestrixLostFileTest::leadingDotGetsPrefix()
{
    ModalAnswerer answers;
    LostFileScanDlg* scan = scanAndSelect(m_dot, 0, "jpg(1)", answers);
    QVERIFY(scan);
    QTableWidget* table = scan->fileTable();
    QCOMPARE(table->rowCount(), 1);
    QCOMPARE(table->item(0, 0)->text(), QStringLiteral(".dot.jpg"));
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualItemRect(table->item(0, 1)).center());
    auto* preview = scan->findChild<QPreviewImageCtrl*>();
    QVERIFY2(preview->imagePath().endsWith("/a.dot.jpg"), qPrintable(preview->imagePath()));
    QVERIFY(preview->hasPicture());
    table->item(0, 0)->setCheckState(Qt::Checked);
    const QString dest = m_dir.filePath("out-dot");
    QCOMPARE(recover(scan, dest, answers), QString());
    QCOMPARE(bytesOf(dest + "/Kestrix/a.dot.jpg"), bytesOf(m_content + "/p1.jpg"));
    QVERIFY(!QFileInfo::exists(dest + "/Kestrix/.dot.jpg"));
}

void KestrixLostFileTest::screenshots()
{
    const QByteArray env = qgetenv("KESTRIX_SCREENSHOTS");
    if (env.isEmpty())
        QSKIP("set KESTRIX_SCREENSHOTS to a folder to take screenshots");
    const QString out = QString::fromUtf8(env);
    MainWindow& w = *m_window;
    auto settle = [] { (void)QTest::qWaitFor([] { return false; }, 300); };  // let painting settle
    w.ShowWordDlg(SHOW_LOST_DISK);
    settle();
    w.grab().save(out + "/page6.png");
    ModalAnswerer answers;
    answers.add(scanOverOk(), true);
    LostFileScanDlg* scan = openScan(w, m_disk, 1);
    w.grab().save(out + "/midscan.png");
    QVERIFY(waitFinished(scan));
    settle();
    w.grab().save(out + "/finished.png");
    QTreeWidgetItem* jpg = findItem(scan->classTree(), "jpg(");
    QVERIFY(jpg);
    scan->classTree()->setCurrentItem(jpg);
    settle();
    w.grab().save(out + "/table.png");
    KX_PRESS(buttonAt(scan, QPoint(738, 56)));
    settle();
    w.grab().save(out + "/listview.png");
    answers.add([out](QWidget* d) {
        auto* f = qobject_cast<FliterDlg*>(d);
        if (!f)
            return false;
        f->grab().save(out + "/filter.png");
        QTimer::singleShot(0, f, [f] { f->done(0); });
        return true;
    });
    KX_PRESS(buttonAt(scan, QPoint(138, 56)));
    scan = scanToEnd(m_hfs, 0, answers);
    QVERIFY(scan);
    jpg = findItem(scan->classTree(), "jpg(");
    scan->classTree()->setCurrentItem(jpg);
    KX_PRESS(buttonAt(scan, QPoint(708, 56)));
    settle();
    w.grab().save(out + "/thumbnails.png");
    KX_FIND(tickAll, scan->findChild<QCheckBox*>());
    tickAll->setChecked(true);
    QMetaObject::invokeMethod(scan, "SelectAll");
    answers.add([out](QWidget* d) {
        if (!d->inherits("QProgressBarDlg"))
            return false;
        d->grab().save(out + "/copy.png");
        return true;
    });
    recover(scan, m_dir.filePath("shot-copy"), answers);
}

void KestrixLostFileTest::filterSizeAndDateRanges_data()
{
    QTest::addColumn<QString>("sizeFrom");  // empty: no size range
    QTest::addColumn<QString>("sizeTo");
    QTest::addColumn<QDate>("dateFrom");     // invalid: no date range
    QTest::addColumn<QDate>("dateTo");
    QTest::addColumn<QString>("refusal");    // empty: the filter applies
    QTest::addColumn<bool>("photosShown");
    const QDate none;
    QTest::newRow("size-holds-both") << "1" << "1000000000" << none << none << "" << true;
    QTest::newRow("size-below-both") << "1" << "2" << none << none << "" << false;
    QTest::newRow("size-reversed") << "10" << "5" << none << none << "File size is error!" << true;
    QTest::newRow("size-to-zero") << "0" << "0" << none << none << "File size is error!" << true;
    QTest::newRow("date-holds-both") << "" << "" << QDate(1980, 1, 1) << QDate(2107, 12, 31) << "" << true;
    QTest::newRow("date-before-both") << "" << "" << QDate(1981, 1, 1) << QDate(1981, 12, 31) << "" << false;
}

// The filter's size and date ranges keep or drop the two deleted pictures;
// a size range that cannot hold a file is refused and filters nothing.
void KestrixLostFileTest::filterSizeAndDateRanges()
{
    QFETCH(QString, sizeFrom);
    QFETCH(QString, sizeTo);
    QFETCH(QDate, dateFrom);
    QFETCH(QDate, dateTo);
    QFETCH(QString, refusal);
    QFETCH(bool, photosShown);
    ModalAnswerer answers;
    LostFileScanDlg* scan = scanToEnd(m_disk, 0, answers);
    QVERIFY(scan);
    QVERIFY(findItem(scan->classTree(), "jpg(2)"));
    answers.add([&](QWidget* w) {
        auto* f = qobject_cast<FliterDlg*>(w);
        if (!f)
            return false;
        QTimer::singleShot(0, f, [&, f] {
            Ui::FliterDlg* ui = f->form();
            QTest::keyClicks(ui->m_btn_filetype, "JPG");
            if (!sizeFrom.isEmpty()) {
                ui->m_btn_size->setChecked(true);
                ui->m_btn_from->setText(sizeFrom);
                ui->m_btn_to->setText(sizeTo);
                ui->m_btn_bytes->setCurrentIndex(0);
            }
            if (dateFrom.isValid()) {
                ui->m_btn_dele->setChecked(true);
                ui->m_btn_radio3->setChecked(true);
                ui->m_dateFrom->setDate(dateFrom);
                ui->dateEdit_2->setDate(dateTo);
            }
            ui->m_btn_ok->click();
        });
        return true;
    });
    QString message;
    answers.add(messageBoxOk(&message), true);
    KX_PRESS(buttonAt(scan, QPoint(138, 56)));
    QCOMPARE(message, refusal);
    QCOMPARE(bool(findItem(scan->classTree(), "jpg(")), photosShown);
    if (photosShown)
        QVERIFY(findItem(scan->classTree(), "jpg(2)"));
    // Applied, the type filter drops the music; refused, nothing was filtered.
    QCOMPARE(bool(findItem(scan->classTree(), "mp3(")), !refusal.isEmpty());
    QVERIFY(answers.unanswered.isEmpty());
}

// The table's time cell of each file system, from the record's own fields.
void KestrixLostFileTest::tableTimeTexts()
{
    using lostfile::Fs;
    using lostfile::recordTimeText;
    tagStFatInfo fat{};
    fat.year = 2013;
    fat.month = 5;
    fat.day = 7;
    fat.hours = 9;
    fat.minutes = 3;
    fat.seconds2 = 2;
    QCOMPARE(recordTimeText(Fs::Fat, &fat), QStringLiteral("2013-5-7 9:3:4"));  // plain numbers, whole seconds
    fat.month = 12;
    fat.hours = 23;
    fat.minutes = 59;
    QCOMPARE(recordTimeText(Fs::Fat, &fat), QStringLiteral("2013-12-7 23:59:4"));

    // NTFS: the creation date only, 100 ns ticks since 1601-01-01.
    constexpr qint64 kTicksPerDay = 864000000000LL;
    NTFS_DEL_FILEINFO_t ntfs{};
    ntfs.creation_time = quint64(QDate(1601, 1, 1).daysTo(QDate(2016, 3, 5)) * kTicksPerDay + kTicksPerDay - 1);
    QCOMPARE(recordTimeText(Fs::Ntfs, &ntfs), QStringLiteral("2016-03-05"));
    ntfs.creation_time = 0;
    QCOMPARE(recordTimeText(Fs::Ntfs, &ntfs), QStringLiteral("1601-01-01"));

    // HFS+: seconds since 1904 in local time; the day keeps the C library's blank.
    constexpr qint64 kHfsToUnix = 2082844800;
    hfsp_file_list_Journal hfs{};
    const QDateTime local(QDate(2016, 3, 5), QTime(10, 22, 1), Qt::LocalTime);
    hfs.create_date = quint32(local.toSecsSinceEpoch() + kHfsToUnix);
    QCOMPARE(recordTimeText(Fs::Hfs, &hfs), QStringLiteral("2016-03- 5 10:22:01"));
    hfs.create_date = quint32(QDateTime(QDate(2016, 11, 25), QTime(0, 0, 0), Qt::LocalTime).toSecsSinceEpoch() + kHfsToUnix);
    QCOMPARE(recordTimeText(Fs::Hfs, &hfs), QStringLiteral("2016-11-25 00:00:00"));
    QCOMPARE(recordTimeText(Fs::None, &fat), QString());
}

void KestrixLostFileTest::cleanupTestCase()
{
    delete m_window;
    m_window = nullptr;
}

QTEST_MAIN(KestrixLostFileTest)
#include "lostfile_test.moc"
