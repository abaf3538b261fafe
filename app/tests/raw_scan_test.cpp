// The raw-scan road as a user drives it: page 1 lists the fixture disk's
// partition; Scan opens the raw-scan window, whose live type tree fills and
// whose final tree carries the engine's counts; the file class limits the
// classes; Pause holds the engine; Stop with each answer of the save prompt;
// a stale stop request does not end a new scan; closing the program mid-scan.
#include <QComboBox>
#include <QLabel>
#include <QScopeGuard>
#include <QScreen>
#include <QTemporaryDir>
#include <QTableWidget>
#include <QTreeWidget>
#include <QProgressBar>
#include <QtTest>

#include <atomic>
#include <thread>

#include "window_checks.h"
#include "Marlowen/Marlowen.h"
#include "kx/images.h"
#include "kx/test_support.h"
#include "data_util.h"
#include "disk_tree_dlg.h"
#include "main_window.h"
#include "preview_widgets.h"
#include "raw_fixture.h"
#include "saved_scan_index.h"
#include "scaning_dlg.h"

using namespace rawtest;

namespace {

QStringList childTexts(QTreeWidgetItem* item)
{
    QStringList out;
    for (int i = 0; i < item->childCount(); ++i)
        out << item->child(i)->text(0);
    return out;
}

bool typeNodesHaveCounts(QTreeWidget* tree)
{
    QTreeWidgetItem* root = tree->topLevelItem(0);
    for (int c = 0; c < root->childCount(); ++c)
        for (int i = 0; i < root->child(c)->childCount(); ++i)
            if (!root->child(c)->child(i)->text(0).contains(QLatin1Char('(')))
                return false;
    return true;
}

}  // namespace

class KestrixRawScanTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void pageOneListsThePartition();
    void pickersTellOfATableInLargeSectors();
    void scanEndsWithTheEngineCounts_data();
    void scanEndsWithTheEngineCounts();
    void pauseHoldsTheEngine();
    void progressLabelSaysWhatTheBarShows();
    void stopWithEachAnswer_data();
    void stopWithEachAnswer();
    void stopCancelKeepsTheState_data();
    void stopCancelKeepsTheState();
    void leavingEndsARunningScan();
    void staleStopBeforeStart();
    void closingTheProgramMidScan();
    void screenshots();

private:
    QTemporaryDir m_dir;
    RawDisk m_disk;
};

void KestrixRawScanTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_disk = buildRawDisk(m_dir.path().toStdString());
    QVERIFY2(!m_disk.path.empty(), "the fixture disk could not be built (mkfs.fat, sfdisk)");
    qputenv("KESTRIX_DISKS", QByteArray::fromStdString(m_disk.path));
    qputenv("KESTRIX_USAGE_LOG", m_dir.filePath(QStringLiteral("usage.log")).toUtf8());
    SavedScanIndex::setIndexPath(m_dir.filePath(QStringLiteral("index")));
}

void KestrixRawScanTest::init()
{
    QFile::remove(SavedScanIndex::indexPath());
}

void KestrixRawScanTest::cleanup()
{
    forgetPartitions();
}

void KestrixRawScanTest::pageOneListsThePartition()
{
    DialogAnswerer answers;
    MainWindow w;
    w.show();
    KX_CLICK(buttonAt(w.currentPage(), 48, 290));
    auto* page = qobject_cast<QDiskTreeDlg*>(w.currentPage());
    QVERIFY(page);
    auto* tree = page->findChild<QTreeWidget*>();
    QCOMPARE(tree->topLevelItemCount(), 1);
    QTreeWidgetItem* disk = tree->topLevelItem(0);
    QVERIFY(disk->text(0).startsWith(QStringLiteral("raw-disk")));  // an image has no vendor or model
    QCOMPARE(disk->childCount(), 1);
    QTreeWidgetItem* part = disk->child(0);
    QCOMPARE(part->text(0), QStringLiteral("LOSTF32"));
    QCOMPARE(part->text(1), QStringLiteral("0.16 GB"));  // 150 MiB in decimal gigabytes
    QCOMPARE(part->text(2), QStringLiteral("Fat32"));
    QVERIFY(part->data(0, Qt::UserRole).value<Partiton_Struct*>());

    auto labels = page->findChildren<QLabel*>();
    auto labelText = [&](const QString& start) {
        for (QLabel* l : labels)
            if (l->text().startsWith(start))
                return l->toolTip().isEmpty() ? l->text() : l->toolTip();  // the whole text
        return QString();
    };
    clickTreeText(tree, part);
    QCOMPARE(labelText(QStringLiteral("Volume Name")), QStringLiteral("Volume Name: LOSTF32"));
    QCOMPARE(labelText(QStringLiteral("Mount Point")), QStringLiteral("Mount Point: /volumes/LOSTF32"));
    QCOMPARE(labelText(QStringLiteral("Partition Type")), QStringLiteral("Partition Type: Fat32"));
    clickTreeText(tree, disk);
    QCOMPARE(labelText(QStringLiteral("Volume Name")), QStringLiteral("Volume Name: "));

    // A device row is no scan target: the note, and the page stays.
    KX_CLICK(buttonAt(page, 670, 433));
    QCOMPARE(answers.log, QStringList{QStringLiteral("note:Please select the target partition or removable media first.")});
    QCOMPARE(w.currentPage(), page);

    // The combo's classes, and a double click on the partition opens the window.
    auto* combo = page->findChild<QComboBox*>();
    QCOMPARE(combo->count(), 5);
    QCOMPARE(combo->itemText(2), QStringLiteral("Video"));
    QCOMPARE(combo->itemData(2).toInt(), 3);
    QCOMPARE(combo->itemData(3).toInt(), 2);
    const QRect r = tree->visualItemRect(part);
    // A double click is a press, then the double-click event (QTest sends only the latter).
    QTest::mousePress(tree->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(r.right() - 4, r.center().y()));
    QTest::mouseRelease(tree->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(r.right() - 4, r.center().y()));
    QTest::mouseDClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(r.right() - 4, r.center().y()));
    QTRY_VERIFY2(qobject_cast<QScaningDlg*>(w.currentPage()), w.currentPage() ? w.currentPage()->metaObject()->className() : "none");
    QVERIFY(waitFinished(qobject_cast<QScaningDlg*>(w.currentPage())));
}

// A disk whose MBR was written in 4096-byte sectors (an image of such a
// disk): neither picker shows it as a disk without partitions and without a
// word; a row that cannot be chosen says why and where to go.
void KestrixRawScanTest::pickersTellOfATableInLargeSectors()
{
    const std::string image = m_dir.filePath(QStringLiteral("mbr4k.img")).toStdString();
    const std::string fat = m_dir.filePath(QStringLiteral("fat4k.img")).toStdString();
    constexpr uint64_t kLarge = 4096;
    constexpr uint64_t kStart = 256;
    constexpr uint64_t kCount = 8192;
    QVERIFY(kx::test::makeSparseFile(image, (kStart + kCount) * kLarge));
    QVERIFY(kx::test::makeSparseFile(fat, kCount * kLarge));
    QCOMPARE(kx::test::run({"mkfs.fat", "-F", "16", "-S", "4096", "-s", "1", fat}).status, 0);
    std::vector<uint8_t> mbr(512, 0);
    mbr[446 + 4] = 0x0E;
    for (int i = 0; i < 4; ++i) {
        mbr[446 + 8 + i] = static_cast<uint8_t>(kStart >> (8 * i));
        mbr[446 + 12 + i] = static_cast<uint8_t>(kCount >> (8 * i));
    }
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    QVERIFY(kx::test::patchFile(image, 0, mbr));
    QVERIFY(kx::test::embed(image, kStart * kLarge, fat));
    const QByteArray keep = qgetenv("KESTRIX_DISKS");
    auto restore = qScopeGuard([&] { qputenv("KESTRIX_DISKS", keep); });
    qputenv("KESTRIX_DISKS", QByteArray::fromStdString(image));

    DialogAnswerer answers;
    MainWindow w;
    w.show();
    struct Picker {
        Show_work_dlg page;
        QPoint scan;  // where its Scan button is
    };
    for (const Picker& p : {Picker{SHOW_RAW_DISK, QPoint(670, 433)}, Picker{SHOW_LOST_DISK, QPoint(660, 433)}}) {
        w.ShowWordDlg(p.page);
        QWidget* picker = w.currentPage();
        QVERIFY2(picker, "the picker page");
        auto* tree = picker->findChild<QTreeWidget*>();
        QVERIFY2(tree, "the picker's tree");
        QCOMPARE(tree->topLevelItemCount(), 1);
        QTreeWidgetItem* disk = tree->topLevelItem(0);
        QCOMPARE(disk->childCount(), 1);
        QTreeWidgetItem* note = disk->child(0);
        QVERIFY2(note->text(0).contains(QStringLiteral("uses 4096-byte sectors")), qPrintable(note->text(0)));
        QVERIFY2(note->text(0).contains(QStringLiteral("Lost Partitions finds them")), qPrintable(note->text(0)));
        QCOMPARE(note->flags(), Qt::NoItemFlags);
        QVERIFY(!note->data(0, Qt::UserRole).value<Partiton_Struct*>());
        // Clicking the note picks nothing: Scan still asks for a partition.
        clickTreeText(tree, note);
        QVERIFY(!note->isSelected());
        answers.log.clear();
        QImageButton* scan = buttonAt(picker, p.scan.x(), p.scan.y());
        QVERIFY2(scan, "the picker's Scan button");
        QTest::mouseClick(scan, Qt::LeftButton);
        QCOMPARE(answers.log, QStringList{QStringLiteral("note:Please select the target partition or removable media first.")});
        QCOMPARE(w.currentPage(), picker);
    }
}

void KestrixRawScanTest::scanEndsWithTheEngineCounts_data()
{
    QTest::addColumn<int>("comboIndex");
    QTest::addColumn<QStringList>("classes");
    QTest::newRow("all") << 0 << QStringList{"Photo", "Music", "Video", "Other"};
    QTest::newRow("photo") << 1 << QStringList{"Photo"};
    QTest::newRow("video") << 2 << QStringList{"Video"};
    QTest::newRow("music") << 3 << QStringList{"Music"};
    QTest::newRow("others") << 4 << QStringList{"Other"};
}

void KestrixRawScanTest::scanEndsWithTheEngineCounts()
{
    QFETCH(int, comboIndex);
    QFETCH(QStringList, classes);
    DialogAnswerer answers;
    MainWindow w;
    w.show();
    QScaningDlg* page = startScan(w, comboIndex);
    QVERIFY(page);
    QVERIFY(waitFinished(page));
    QCOMPARE(answers.count(QStringLiteral("scanover")), 1);

    // Every planted file was found, with its type.
    const auto counts = engineCounts();
    for (const auto& [type, n] : m_disk.countByType())
        QCOMPARE(counts.count(type) ? counts.at(type) : 0, n);

    // The final tree: the chosen classes with finds, each type with the engine's count.
    auto* tree = page->findChild<QTreeWidget*>();
    QTreeWidgetItem* root = tree->topLevelItem(0);
    std::map<QString, QStringList> expected;
    std::map<QString, int> classTotals;
    int total = 0;
    for (const auto& [type, n] : counts) {
        const QString t = QString::fromStdString(type);
        QStringList owners;
        for (const QString& cls : {QStringLiteral("Photo"), QStringLiteral("Music"), QStringLiteral("Video"),
                                   QStringLiteral("Other")}) {
            const bool accepts = cls == QLatin1String("Photo") ? QDataUtilXXXXX::IsPhoto(t)
                               : cls == QLatin1String("Music") ? QDataUtilXXXXX::IsMusic(t)
                               : cls == QLatin1String("Video") ? QDataUtilXXXXX::IsVideo(t)
                                                               : QDataUtilXXXXX::IsOther(t);
            if (accepts && classes.contains(cls)) {
                expected[cls] << QStringLiteral("%1(%2)").arg(t).arg(n);
                classTotals[cls] += n;
                total += n;
            }
        }
    }
    QCOMPARE(root->text(0), QStringLiteral("All files(%1)").arg(total));
    QStringList shownClasses;
    for (int c = 0; c < root->childCount(); ++c) {
        QTreeWidgetItem* cls = root->child(c);
        const QString name = cls->text(0).section(QLatin1Char('('), 0, 0);
        shownClasses << name;
        QCOMPARE(cls->text(0), QStringLiteral("%1(%2)").arg(name).arg(classTotals[name]));
        QStringList want = expected[name];
        QStringList got = childTexts(cls);
        want.sort();
        got.sort();
        QCOMPARE(got, want);
    }
    QStringList wantClasses;
    for (const QString& cls : classes)
        if (classTotals[cls] > 0)
            wantClasses << cls;
    QCOMPARE(shownClasses, wantClasses);
    QVERIFY(root->isExpanded());
    // Finished state: Back and Recover usable, the scan controls gone.
    QVERIFY(isThereAndEnabled(buttonAt(page, 30, 440)));
    QVERIFY(isThereAndEnabled(buttonAt(page, 630, 440)));
    KX_FIND(stop, buttonAt(page, 670, 25));
    QVERIFY(!stop->isVisible());
}

void KestrixRawScanTest::pauseHoldsTheEngine()
{
    DialogAnswerer answers;
    MainWindow w;
    w.show();
    // Held at the 40th find: the 12 JPEG files and the first 28 of the other types.
    constexpr int kHeldAt = 40;
    FindGate gate(kHeldAt);
    QScaningDlg* page = startScan(w);
    QVERIFY(page);
    QVERIFY(gate.waitHeld());
    auto* tree = page->findChild<QTreeWidget*>();
    // The live tree: bare type names under bare class names, one node a type,
    // a type of two classes under both.
    QTreeWidgetItem* root = tree->topLevelItem(0);
    QCOMPARE(root->text(0), QStringLiteral("All files"));
    QCOMPARE(childTexts(root), (QStringList{"Photo", "Music", "Video", "Other"}));
    QTreeWidgetItem* photo = root->child(0);
    // The names reach the tree in a batch, at the latest on the adapter's next tick.
    QTRY_COMPARE(childTexts(photo), (QStringList{"jpg", "png", "gif", "bmp", "tif", "psd"}));
    QTRY_VERIFY(childTexts(root->child(1)).contains(QStringLiteral("wma")));
    QTRY_VERIFY(childTexts(root->child(2)).contains(QStringLiteral("wma")));
    QTRY_VERIFY(childTexts(root->child(3)).contains(QStringLiteral("pdf")));
    QVERIFY(!isThereAndEnabled(buttonAt(page, 30, 440)));
    QVERIFY(!isThereAndEnabled(buttonAt(page, 630, 440)));
    // The finds can be listed during the scan, but nothing is read for a preview.
    clickTreeText(tree, photo->child(0));
    auto* table = page->findChild<QTableWidget*>();
    QCOMPARE(table->rowCount(), kJpegCount);
    QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier,
                      table->visualItemRect(table->item(0, 2)).center());
    KX_FIND(preview, page->findChild<QPreviewImageCtrl*>());
    QVERIFY(preview->imagePath().endsWith(QStringLiteral("/image/nopreview.png")));
    // Icons come from the type's name, not from probe files beside the program.
    QVERIFY(QDir(QCoreApplication::applicationDirPath()).entryList({QStringLiteral("data.*")}).isEmpty());

    QImageButton* pause = buttonAt(page, 570, 25);
    QVERIFY(pause && pause->isVisible());
    QTest::mouseClick(pause, Qt::LeftButton);  // Pause
    QVERIFY(pause->isHidden());
    gate.open();
    // Held at its next find: the engine reports nothing more while paused.
    const int progressBefore = get_ExportsData();
    const int64_t bytesRead = kx::test::threadBytesRead(gate.scannerThread());
    QTest::qWait(400);
    QCOMPARE(gate.finds(), kHeldAt);
    QCOMPARE(kx::test::threadBytesRead(gate.scannerThread()), bytesRead);
    // Between finds the engine is held at its next progress step: a sweep
    // step taken now (as the engine would take it) waits until Continue.
    std::atomic<bool> stepTaken{false};
    std::thread step([&stepTaken] {
        ExportsData_Poll();
        stepTaken = true;
    });
    QTRY_COMPARE(ExportsData_Waiting(), 1);
    QVERIFY(!stepTaken.load());
    QCOMPARE(childTexts(photo).size(), 6);
    QVERIFY(page->workerBusy());
    QCOMPARE(get_ExportsData(), progressBefore);
    QVERIFY(progressBefore < 100);

    // Continue: the same place holds the Continue button now.
    QImageButton* cont = nullptr;
    for (QImageButton* b : page->findChildren<QImageButton*>())
        if (b->pos() == QPoint(570, 25) && b->isVisible())
            cont = b;
    QVERIFY(cont);
    QTest::mouseClick(cont, Qt::LeftButton);
    step.join();
    QVERIFY(stepTaken.load());
    QVERIFY(waitFinished(page));
    QCOMPARE(ExportsData_Waiting(), 0);
    QCOMPARE(gate.finds(), static_cast<int>(m_disk.files.size()));
    QVERIFY(typeNodesHaveCounts(tree));
}

// The bar starts at 1 so it is seen moving; the percent beside it says the
// same number at every tick.
void KestrixRawScanTest::progressLabelSaysWhatTheBarShows()
{
    DialogAnswerer answers;
    MainWindow w;
    w.show();
    FindGate gate(1);
    QScaningDlg* page = startScan(w);
    QVERIFY(page);
    QVERIFY(gate.waitHeld());
    auto* bar = page->findChild<QProgressBar*>();
    QLabel* percent = nullptr;
    for (QLabel* l : page->findChildren<QLabel*>())
        if (l->pos() == QPoint(532, 25))
            percent = l;
    QVERIFY(bar && percent);
    struct Case {
        int word;
        int bar;
    };
    const Case cases[] = {{0, 1}, {1, 1}, {2, 2}, {3, 3}, {57, 57}, {99, 99}};
    for (const Case& c : cases) {
        // The engine stands at the gate: the word is ours to set.
        ExportsData_Reset();
        if (c.word > 0)
            ExportsData_Advance(c.word);
        QCOMPARE(get_ExportsData(), c.word);
        QMetaObject::invokeMethod(page, "OnTimer");
        QCOMPARE(bar->value(), c.bar);
        QCOMPARE(percent->text(), QStringLiteral("%1%").arg(c.bar));
    }
    gate.open();
    QVERIFY(waitFinished(page));
}

void KestrixRawScanTest::stopWithEachAnswer_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("giveFolder");
    QTest::newRow("cancel") << 0 << false;
    QTest::newRow("no") << 1 << false;
    QTest::newRow("yes") << 2 << true;
    QTest::newRow("yes, save dialog cancelled") << 2 << false;
    QTest::newRow("yes, folder cannot be made") << 3 << true;
}

void KestrixRawScanTest::stopWithEachAnswer()
{
    QFETCH(int, answer);
    QFETCH(bool, giveFolder);
    const bool unwritable = answer == 3;
    if (unwritable)
        answer = 2;
    DialogAnswerer answers;
    answers.saveAnswer = answer;
    // A name beyond ASCII: the engine gets the path as UTF-8.
    const QString folder = unwritable ? QStringLiteral("/proc/kestrix-raw-test")
                                      : m_dir.filePath(QStringLiteral("gespeichert-\u00fc-%1-%2").arg(answer).arg(giveFolder));
    answers.paths << (giveFolder ? folder : QString());
    MainWindow w;
    w.show();
    FindGate gate(2);
    QScaningDlg* page = startScan(w);
    QVERIFY(page);
    QVERIFY(gate.waitHeld());
    // The engine goes on once Stop has paused the scan (it then holds at its next find).
    QTimer::singleShot(0, [&gate] { gate.open(); });
    KX_CLICK(buttonAt(page, 670, 25));
    QCOMPARE(answers.count(QStringLiteral("save")), 1);
    auto* tree = page->findChild<QTreeWidget*>();
    const int planted = static_cast<int>(m_disk.files.size());

    if (answer == 0) {
        // Cancel: the scan goes on; leaving stays impossible until it ends.
        QVERIFY(!page->scanFinished());
        QVERIFY(!isThereAndEnabled(buttonAt(page, 30, 440)));
        QVERIFY(!isThereAndEnabled(buttonAt(page, 630, 440)));
        QVERIFY(waitFinished(page));
        QCOMPARE(gate.finds(), planted);
        QVERIFY(isThereAndEnabled(buttonAt(page, 30, 440)));
        return;
    }
    // Stopped: the final tree holds what was found before the stop.
    QVERIFY(page->scanFinished());
    QVERIFY(!page->workerBusy());
    QVERIFY(typeNodesHaveCounts(tree));
    QVERIFY(gate.finds() < planted);
    int found = 0;
    for (const auto& [type, n] : engineCounts())
        found += n;
    QCOMPARE(found, gate.finds());
    QVERIFY(isThereAndEnabled(buttonAt(page, 30, 440)));

    const QString saved = folder + QStringLiteral("/velorum.res");
    if (answer == 1) {
        QCOMPARE(answers.count(QStringLiteral("scanover")), 1);
        QVERIFY(!QFile::exists(saved));
        QCOMPARE(page->notSavedMark(), -1);
        return;
    }
    QCOMPARE(answers.count(QStringLiteral("scanover")), 0);
    if (unwritable) {
        // Told, not listed, and still offered again by Back.
        QCOMPARE(answers.log.last(), QStringLiteral("message:The scan could not be saved to\n%1").arg(saved));
        QCOMPARE(page->notSavedMark(), -1);
        QVERIFY(SavedScanIndex::read().isEmpty());
        return;
    }
    if (!giveFolder) {
        QCOMPARE(page->notSavedMark(), -1);
        QVERIFY(SavedScanIndex::read().isEmpty());
        return;
    }
    QVERIFY(QFile::exists(saved));
    QCOMPARE(SavedScanIndex::read(), QStringList{saved});
    QCOMPARE(page->notSavedMark(), 0);
    // The saved file reloads into the same finds.
    const auto before = engineCounts();
    Search_FileHeadRceoverMian_exit();
    QVERIFY(engineCounts().empty());
    disk_sequence_info identity{};
    Partiton_Struct savedPart{};
    save_info info{};
    info.identity = &identity;
    info.partition = &savedPart;
    unsigned kind = 77;
    QCOMPARE(check_header_type(saved.toUtf8().constData(), &kind), 0);
    QCOMPARE(kind, 0u);
    QCOMPARE(read_scan_result_fileheader(0, saved.toUtf8().constData(), &info), 0);
    QCOMPARE(engineCounts(), before);
    QCOMPARE(savedPart.start, uint64_t(1024 * 1024));
}

void KestrixRawScanTest::stopCancelKeepsTheState_data()
{
    QTest::addColumn<bool>("paused");
    QTest::newRow("running") << false;
    QTest::newRow("paused") << true;
}

// Stop, then Cancel, gives back the state the question found: a running scan
// goes on; a paused one stays paused (engine held, Continue shown).
void KestrixRawScanTest::stopCancelKeepsTheState()
{
    QFETCH(bool, paused);
    DialogAnswerer answers;
    answers.saveAnswer = 0;
    MainWindow w;
    w.show();
    FindGate gate(2);
    QScaningDlg* page = startScan(w);
    QVERIFY(page);
    QVERIFY(gate.waitHeld());
    // Pause and Continue share one place; Pause is the one shown while running.
    QImageButton* pause = nullptr;
    QImageButton* resume = nullptr;
    for (QImageButton* b : page->findChildren<QImageButton*>())
        if (b->pos() == QPoint(570, 25))
            (b->isVisible() ? pause : resume) = b;
    QVERIFY2(pause && resume, "no Pause and Continue buttons at their place");
    if (paused) {
        QTest::mouseClick(pause, Qt::LeftButton);
        QVERIFY(resume->isVisible());
    }
    QImageButton* stop = buttonAt(page, 670, 25);
    QVERIFY2(stop && stop->isVisible(), "no Stop button");
    QTest::mouseClick(stop, Qt::LeftButton);  // Stop, then Cancel
    QCOMPARE(answers.count(QStringLiteral("save")), 1);
    QVERIFY(!page->scanFinished());
    QCOMPARE(page->IsPaused(), paused);
    QCOMPARE(resume->isVisible(), paused);
    QCOMPARE(pause->isVisible(), !paused);
    gate.open();
    if (paused) {
        // The hold stands: a progress step taken now (as the engine would
        // take it) waits until Continue.
        std::atomic<bool> stepTaken{false};
        std::thread step([&stepTaken] {
            ExportsData_Poll();
            stepTaken = true;
        });
        struct Joined {
            std::thread& t;
            ~Joined()
            {
                ExportsData_Hold(0);  // a failed check must not leave the step waiting
                t.join();
            }
        } joined{step};
        QTRY_VERIFY(ExportsData_Waiting() >= 1);
        QVERIFY(!stepTaken.load());
        QVERIFY(!page->scanFinished());
        QTest::mouseClick(resume, Qt::LeftButton);  // Continue
        QVERIFY(pause->isVisible());
        QTRY_VERIFY(stepTaken.load());
    }
    QVERIFY(waitFinished(page));
    QCOMPARE(gate.finds(), static_cast<int>(m_disk.files.size()));
    QCOMPARE(answers.count(QStringLiteral("scanover")), 1);
}

void KestrixRawScanTest::leavingEndsARunningScan()
{
    DialogAnswerer answers;
    answers.saveAnswer = 1;
    MainWindow w;
    w.show();
    FindGate gate(2);
    QScaningDlg* page = startScan(w);
    QVERIFY(page);
    QVERIFY(gate.waitHeld());
    gate.open();
    // The button is disabled while scanning; its slot still ends the scan first.
    QVERIFY(!isThereAndEnabled(buttonAt(page, 30, 440)));
    QMetaObject::invokeMethod(page, "OnBtnBack");
    QCOMPARE(answers.log, QStringList{QStringLiteral("save")});
    QVERIFY(qobject_cast<QDiskTreeDlg*>(w.currentPage()));
    QVERIFY(engineCounts().empty());
    QVERIFY(gate.finds() < static_cast<int>(m_disk.files.size()));
}

void KestrixRawScanTest::staleStopBeforeStart()
{
    DialogAnswerer answers;
    set_ExportsData(false);
    QCOMPARE(get_ExportsData(), 200);
    MainWindow w;
    w.show();
    QScaningDlg* page = startScan(w);
    QVERIFY(page);
    QVERIFY(waitFinished(page));
    int found = 0;
    for (const auto& [type, n] : engineCounts())
        found += n;
    QCOMPARE(found, static_cast<int>(m_disk.files.size()));
}

void KestrixRawScanTest::closingTheProgramMidScan()
{
    DialogAnswerer answers;
    for (bool pausedByButton : {false, true}) {
        auto* w = new MainWindow;
        w->show();
        FindGate gate(2);
        QScaningDlg* page = startScan(*w);
        QVERIFY(page);
        QVERIFY(gate.waitHeld());
        if (pausedByButton)
            KX_CLICK(buttonAt(page, 570, 25));
        gate.open();
        delete w;  // ends the scan, then releases everything
        forgetPartitions();
        QCOMPARE(get_ExportsData(), 200);
        QVERIFY(gate.finds() < static_cast<int>(m_disk.files.size()));
        for (CallBackStruct* e = g_callbackVec.first; e && e != g_callbackVec.last; ++e)
            QVERIFY(e->context == &gate);
        QVERIFY(engineCounts().empty());
    }
    // The engine is usable again.
    MainWindow w;
    w.show();
    QScaningDlg* page = startScan(w);
    QVERIFY(page);
    QVERIFY(waitFinished(page));
}

void KestrixRawScanTest::screenshots()
{
    // By hand: KX_SCREENSHOT_DIR=... xvfb-run -a (with QT_QPA_PLATFORM=xcb).
    const QString out = qEnvironmentVariable("KX_SCREENSHOT_DIR");
    if (out.isEmpty())
        QSKIP("KX_SCREENSHOT_DIR not set");
    auto shot = [&](const QString& name) {
        QTest::qWait(300);
        QGuiApplication::primaryScreen()->grabWindow(0).save(QDir(out).filePath(name));
    };
    DialogAnswerer answers;
    MainWindow w;
    CentreOnDesktop(&w);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    KX_CLICK(buttonAt(w.currentPage(), 48, 290));
    auto* page1 = qobject_cast<QDiskTreeDlg*>(w.currentPage());
    clickTreeText(page1->findChild<QTreeWidget*>(), findNode(page1->findChild<QTreeWidget*>(), QStringLiteral("LOSTF32")));
    shot(QStringLiteral("raw-page1.png"));
    KX_CLICK(buttonAt(page1, 10, 433));  // Home
    FindGate gate(20);
    QScaningDlg* page = startScan(w);
    QVERIFY(gate.waitHeld());
    QTest::qWait(450);
    shot(QStringLiteral("raw-scanning.png"));
    gate.open();
    QVERIFY(waitFinished(page));
    shot(QStringLiteral("raw-finished.png"));
}

QTEST_MAIN(KestrixRawScanTest)
#include "raw_scan_test.moc"
