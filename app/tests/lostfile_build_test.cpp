// The lost-file window's NTFS build over lists made in memory: a list that
// links back on itself is placed once per record, the extension read straight
// from a record matches the one read from its whole name, and the list bound
// counts each shape of list as a set of the nodes would.
#include <QTreeWidget>
#include <QtTest>

#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include <Orvelle/Orvelle.h>

#include "linked_list.h"
#include "lost_file_records.h"
#include "lost_file_scan_dlg.h"

namespace {

struct Node {
    Node* next = nullptr;
};

// Nodes 0..length-1 in a row; the last links to node loopTo when it is not -1.
std::vector<Node> makeList(int length, int loopTo)
{
    std::vector<Node> nodes(static_cast<size_t>(length));
    for (int i = 0; i + 1 < length; ++i)
        nodes[static_cast<size_t>(i)].next = &nodes[static_cast<size_t>(i + 1)];
    if (length > 0 && loopTo >= 0)
        nodes.back().next = &nodes[static_cast<size_t>(loopTo)];
    return nodes;
}

size_t countWithSet(const Node* head)
{
    std::set<const Node*> seen;
    for (const Node* n = head; n && seen.insert(n).second; n = n->next) {
    }
    return seen.size();
}

void setName(NTFS_DEL_FILEINFO_t& r, const QString& name)
{
    std::memset(r.name, 0, sizeof r.name);
    const int units = std::min<int>(name.size(), NTFS_NAME_BYTES / 2);
    for (int i = 0; i < units; ++i) {
        r.name[2 * i] = static_cast<uint8_t>(name.at(i).unicode() & 0xFF);
        r.name[2 * i + 1] = static_cast<uint8_t>(name.at(i).unicode() >> 8);
    }
    r.name_length = static_cast<uint8_t>(std::min(name.size(), 255));
}

}  // namespace

class LostFileBuildTest : public QObject {
    Q_OBJECT
private slots:
    void listBound_data();
    void listBound();
    void ntfsExtension_data();
    void ntfsExtension();
    void loopingListIsPlacedOnce();
};

void LostFileBuildTest::listBound_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("loopTo");
    QTest::newRow("empty") << 0 << -1;
    QTest::newRow("one") << 1 << -1;
    QTest::newRow("two") << 2 << -1;
    QTest::newRow("seven") << 7 << -1;
    QTest::newRow("one on itself") << 1 << 0;
    QTest::newRow("last on itself") << 2 << 1;
    QTest::newRow("ring") << 5 << 0;
    QTest::newRow("back to the fourth") << 9 << 3;
    QTest::newRow("long tail, long loop") << 100 << 37;
    QTest::newRow("loop of a power of two") << 65 << 1;
    QTest::newRow("tail of a power of two") << 64 << 63;
}

void LostFileBuildTest::listBound()
{
    QFETCH(int, length);
    QFETCH(int, loopTo);
    const std::vector<Node> nodes = makeList(length, loopTo);
    const Node* head = nodes.empty() ? nullptr : &nodes.front();
    QCOMPARE(distinctNodes(head), countWithSet(head));
    QCOMPARE(distinctNodes(head), static_cast<size_t>(length));
}

void LostFileBuildTest::ntfsExtension_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("upper case") << QStringLiteral("photo.JPG");
    QTest::newRow("no dot") << QStringLiteral("README");
    QTest::newRow("dot first") << QStringLiteral(".hidden");
    QTest::newRow("two dots") << QStringLiteral("a.tar.GZ");
    QTest::newRow("dot last") << QStringLiteral("trailing.");
    QTest::newRow("empty") << QString();
    QTest::newRow("beyond Latin") << QString::fromUtf8("\xc3\x84rger.\xc3\x84\xc3\x96");
    QTest::newRow("every stored unit") << QString(124, QLatin1Char('x')) + QStringLiteral(".PNG");
    QTest::newRow("longer than stored") << QString(130, QLatin1Char('y')) + QStringLiteral(".Mp3");
}

void LostFileBuildTest::ntfsExtension()
{
    QFETCH(QString, name);
    NTFS_DEL_FILEINFO_t r{};
    setName(r, name);
    QCOMPARE(lostfile::ntfsExtension(&r), lostfile::extensionOf(lostfile::ntfsName(&r)));
}

void LostFileBuildTest::loopingListIsPlacedOnce()
{
    // Five pictures, the last linking back to the third; no volume is open,
    // so every path ends at the root of the folder tree.
    constexpr int kRecords = 5;
    std::vector<NTFS_DEL_FILEINFO_t> records(kRecords);
    for (int i = 0; i < kRecords; ++i) {
        setName(records[static_cast<size_t>(i)], QStringLiteral("f%1.jpg").arg(i));
        records[static_cast<size_t>(i)].mft_reference = 64 + static_cast<uint64_t>(i);
        records[static_cast<size_t>(i)].parent_reference = 5;
        records[static_cast<size_t>(i)].next = i + 1 < kRecords ? &records[static_cast<size_t>(i + 1)] : &records[2];
    }
    auto scan = std::make_unique<LostFileScanDlg>();
    scan->SetScanType(SCAN_FILE_ALL);
    scan->CreateNtfsFileTree(&records.front());
    QVERIFY(!scan->buildPending());
    QCOMPARE(scan->classCount(0), quint64{kRecords});
    QCOMPARE(scan->classNode(0)->text(0), QStringLiteral("Photo(5)"));
    QCOMPARE(scan->classNode(0)->childCount(), 1);
    QCOMPARE(scan->classNode(0)->child(0)->text(0), QStringLiteral("jpg(5)"));
    QTreeWidgetItem* root = scan->folderTree()->topLevelItem(0);
    QVERIFY(root);
    auto* list = root->data(0, Qt::UserRole).value<NtfsRecordList*>();
    QVERIFY(list);
    QCOMPARE(list->size(), kRecords);
    for (int i = 0; i < kRecords; ++i)
        QCOMPARE(list->at(i), &records[static_cast<size_t>(i)]);
    scan.reset();
}

QTEST_MAIN(LostFileBuildTest)
#include "lostfile_build_test.moc"
