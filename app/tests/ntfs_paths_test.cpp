// The lost-file window's folder tree and the driver's sweep place every NTFS
// find in the same folder: both take the found-file library's one parent walk.
// The volume holds the cases where two walks could part: a deleted folder
// whose record was taken by a new folder (another sequence number), a live
// folder, a deep live chain, and two folders that are each other's parent.
#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>

#include <map>

#include <Orvelle/Orvelle.h>

#include "kx/found_files.h"
#include "kx/images.h"
#include "kx/test_support.h"
#include "lost_file_disk_dlg.h"
#include "lost_file_scan_dlg.h"
#include "main_window.h"
#include "partition_test_util.h"

namespace {

QString recordName(const NTFS_DEL_FILEINFO_t* r)
{
    std::vector<char16_t> units;
    for (int i = 0; i < r->name_length && i < NTFS_NAME_BYTES / 2; ++i)
        units.push_back(char16_t(r->name[2 * i] | (r->name[2 * i + 1] << 8)));
    return QString::fromUtf16(units.data(), int(units.size()));
}

// Path of every find the window placed, as the driver writes it: folders
// below "All files", the volume root's "." item not named.
void windowPaths(QTreeWidgetItem* item, const QString& prefix, std::map<QString, QString>& out)
{
    const QVariant v = item->data(0, Qt::UserRole);
    if (v.canConvert<NtfsRecordList*>()) {
        if (const NtfsRecordList* list = v.value<NtfsRecordList*>())
            for (const NTFS_DEL_FILEINFO_t* r : *list)
                out[recordName(r)] = prefix + recordName(r);
    }
    for (int i = 0; i < item->childCount(); ++i) {
        QTreeWidgetItem* child = item->child(i);
        const bool root = item->parent() == nullptr && child->text(0) == QLatin1String(".");
        windowPaths(child, root ? prefix : prefix + child->text(0) + '/', out);
    }
}

}  // namespace

class NtfsPathsTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void windowAndSweepAgree_data();
    void windowAndSweepAgree();
    void cleanupTestCase();

private:
    QTemporaryDir m_dir;
    MainWindow* m_window = nullptr;
    std::map<QString, QString> m_windowPaths;
    std::map<QString, QString> m_sweepPaths;
};

void NtfsPathsTest::initTestCase()
{
    using namespace kx::test;
    QVERIFY(m_dir.isValid());
    qputenv("KESTRIX_USAGE_LOG", m_dir.filePath("usage.log").toUtf8());
    const std::string dir = m_dir.path().toStdString();
    const std::string image = dir + "/paths.img";
    QVERIFY(mkntfs(image, 8u << 20, 4096, "PATHS"));
    for (const char* n : {"f", "h", "j", "z", "k"})
        QVERIFY(writeFile(dir + "/" + n, patternBytes(3000 + 100 * size_t(n[0]), uint8_t(n[0]))));
    // Each call mounts anew and hands out the lowest free record: "n" takes
    // the record the deleted folder "d" left, with the next sequence number.
    const std::vector<std::vector<std::string>> steps = {
        {"mkdir", "/d", "add", "/d/f.bin", dir + "/f", "mkdir", "/e", "add", "/e/h.bin", dir + "/h", "mkdir", "/a",
         "mkdir", "/a/b", "add", "/a/b/lost.jpg", dir + "/j", "mkdir", "/keep", "mkdir", "/keep/deep", "add",
         "/keep/deep/z.bin", dir + "/z", "add", "/k.bin", dir + "/k"},
        {"rm", "/d/f.bin", "rm", "/d"},
        {"mkdir", "/n", "rm", "/e/h.bin", "rm", "/a/b/lost.jpg", "rm", "/keep/deep/z.bin", "rm", "/k.bin"},
    };
    for (const auto& ops : steps) {
        const RunResult r = ntfsFixture(image, ops);
        QVERIFY2(r.status == 0, r.err.c_str());
    }
    QVERIFY(setNtfsParent(image, "a", "b"));

    qputenv("KESTRIX_DISKS", QByteArray::fromStdString(image));
    m_window = new MainWindow;
    m_window->show();
    m_window->ShowWordDlg(SHOW_LOST_DISK);
    auto* tree = m_window->currentPage()->findChild<QTreeWidget*>();
    QVERIFY2(tree && tree->topLevelItemCount() == 1 && tree->topLevelItem(0)->childCount() == 1,
             "the image's volume is not listed on the partition page");
    QTreeWidgetItem* volume = tree->topLevelItem(0)->child(0);
    auto* part = volume->data(0, Qt::UserRole).value<Partiton_Struct*>();
    QVERIFY(part);

    // The driver's road first: the library holds one volume at a time.
    kx::found::SweepHooks hooks;
    hooks.each = [this](const kx::found::Find& f) {
        const QString path = QString::fromStdString(f.path);
        m_sweepPaths[path.section('/', -1)] = path;
    };
    std::string why;
    QVERIFY2(kx::found::sweepFinds(part, hooks, why), why.c_str());

    // Then the window, as a user starts it, with the scan-over notice answered.
    tree->setCurrentItem(volume);
    QImageButton* next = kx::test::buttonAt(m_window->currentPage(), QPoint(660, 433));
    QVERIFY2(next, "no Next button on the partition page");
    QTimer answer;
    connect(&answer, &QTimer::timeout, [] {
        if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
            d->accept();
    });
    answer.start(20);
    next->click();
    QPointer<LostFileScanDlg> scan = qobject_cast<LostFileScanDlg*>(m_window->currentPage());
    QVERIFY2(scan, "Next did not open the scan window");
    QVERIFY2(QTest::qWaitFor([&scan] { return !scan || (scan->scanFinished() && !scan->buildPending()); }, 300000),
             "the scan and its folder tree did not finish");
    QVERIFY2(scan, "the scan window went away");
    QVERIFY(scan->folderTree()->topLevelItemCount() > 0);
    windowPaths(scan->folderTree()->topLevelItem(0), QString(), m_windowPaths);
}

void NtfsPathsTest::windowAndSweepAgree_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("path");
    // A folder record taken by a new folder is not the old folder.
    QTest::newRow("parent reused by a folder") << "f.bin" << "f.bin";
    QTest::newRow("live parent") << "h.bin" << "e/h.bin";
    QTest::newRow("parent cycle") << "lost.jpg" << "lost.jpg";
    QTest::newRow("deep live chain") << "z.bin" << "keep/deep/z.bin";
    QTest::newRow("in the root") << "k.bin" << "k.bin";
}

void NtfsPathsTest::windowAndSweepAgree()
{
    QFETCH(QString, name);
    QFETCH(QString, path);
    const auto w = m_windowPaths.find(name);
    const auto s = m_sweepPaths.find(name);
    QVERIFY2(w != m_windowPaths.end(), qPrintable(name + " is not in the window's folder tree"));
    QVERIFY2(s != m_sweepPaths.end(), qPrintable(name + " is not among the sweep's finds"));
    QCOMPARE(w->second, path);
    QCOMPARE(s->second, path);
}

void NtfsPathsTest::cleanupTestCase()
{
    delete m_window;
    m_window = nullptr;
}

QTEST_MAIN(NtfsPathsTest)
#include "ntfs_paths_test.moc"
