// The finished raw-scan window as a user drives it: the file table and its
// search, the tick rules of tree, table, select-all box and thumbnails (also
// from the keyboard and after a first Recover), the thumbnail view, Recover
// by tree and by table with every copied file byte-identical to what was
// planted (the large finds whole), names that cannot climb out or overwrite,
// failures told, stop during a copy, the same-volume guard, Back with each
// answer, views and previews, 64-bit sizes.
#include <QCheckBox>
#include <QDirIterator>
#include <QRegularExpression>
#include <QLineEdit>
#include <QScopeGuard>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QtTest>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <functional>

#include "window_checks.h"
#include "kx/test_support.h"
#include "Marlowen/Marlowen.h"
#include "copy_out.h"
#include "disk_cut.h"
#include "disk_tree_dlg.h"
#include "image_widgets.h"
#include "main_window.h"
#include "preview_widgets.h"
#include "raw_fixture.h"
#include "raw_helpers.h"
#include "saved_scan_index.h"
#include "scaning_dlg.h"
#include "thumb_viewer.h"

using namespace rawtest;

using ExpectTicks = std::function<QStringList(QTreeWidget*)>;
Q_DECLARE_METATYPE(ExpectTicks)

namespace {

Bytes readAll(const QString& path)
{
    return kx::test::readFile(path.toStdString());
}

QStringList filesBelow(const QString& dir)
{
    QStringList out;
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << it.next();
    out.sort();
    return out;
}

QString typeOf(const QString& nodeText)
{
    return nodeText.section(QLatin1Char('('), 0, 0);
}

QStringList tickedNodes(QTreeWidget* tree)
{
    QStringList out;
    for (QTreeWidgetItemIterator it(tree); *it; ++it)
        if ((*it)->checkState(0) == Qt::Checked)
            out << typeOf((*it)->text(0));
    out.sort();
    return out;
}

// Every node but jpg and its ancestors: what is left ticked when one of
// jpg's finds is unticked with everything ticked before.
ExpectTicks allButJpgLine()
{
    return [](QTreeWidget* t) {
        QStringList l;
        for (QTreeWidgetItemIterator it(t); *it; ++it) {
            const QString name = typeOf((*it)->text(0));
            if (name != QLatin1String("jpg") && name != QLatin1String("Photo") && name != QLatin1String("All files"))
                l << name;
        }
        l.sort();
        return l;
    };
}

// The columns of the tick tables: the steps, then the ticked nodes, the
// number of ticked rows and the select-all box afterwards.
void addTickColumns()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<ExpectTicks>("nodes");
    QTest::addColumn<int>("rows");
    QTest::addColumn<bool>("selectAll");
}

// Exactly these nodes ticked.
ExpectTicks just(QStringList nodes)
{
    nodes.sort();
    return [nodes](QTreeWidget*) { return nodes; };
}

int tickedRows(QTableWidget* table)
{
    int n = 0;
    for (int r = 0; r < table->rowCount(); ++r)
        if (table->item(r, 0) && table->item(r, 0)->checkState() == Qt::Checked)
            ++n;
    return n;
}

struct Window {
    QTreeWidget* tree;
    QTableWidget* table;
    QCheckBox* selectAll;
    QPagedThumbViewer* thumbs;
    QPreviewImageCtrl* preview;
    lineedit* search;
};

Window widgetsOf(QScaningDlg* page)
{
    return {page->findChild<QTreeWidget*>(), page->findChild<QTableWidget*>(), page->findChild<QCheckBox*>(),
            page->findChild<QPagedThumbViewer*>(), page->findChild<QPreviewImageCtrl*>(),
            page->findChild<lineedit*>()};
}

// Steps as a user takes them: "tick:X" and "select:X" click a tree item's
// box or text, "row:N" a row's box, "selectall" the box below the table,
// "space" presses space in the tree, "key:X" moves down the tree by arrow key
// to the item X, "view:thumbs|list|preview" presses a view button, "thumb:N" clicks a
// thumbnail's box, "thumbsall" the viewer's check-all box, "recover" presses
// Recover with nothing ticked.
bool drive(QScaningDlg* page, const Window& win, const QStringList& steps)
{
    auto clickBox = [](QCheckBox* box) {
        QStyleOptionButton opt;
        opt.initFrom(box);
        const QRect r = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &opt, box);
        QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, r.center());
    };
    bool recovered = false;
    for (const QString& step : steps) {
        const QString arg = step.section(QLatin1Char(':'), 1);
        if (step.startsWith(QLatin1String("tick:"))) {
            QTreeWidgetItem* item = findNode(win.tree, arg);
            if (!item)
                return false;
            const Qt::CheckState before = item->checkState(0);
            clickTreeCheck(win.tree, item);
            if (item->checkState(0) == before) {
                qWarning("%s did not hit the box", qPrintable(step));
                return false;
            }
        } else if (step.startsWith(QLatin1String("select:"))) {
            clickTreeText(win.tree, findNode(win.tree, arg));
        } else if (step.startsWith(QLatin1String("row:"))) {
            clickRowCheck(win.table, arg.toInt());
        } else if (step == QLatin1String("selectall")) {
            QTest::mouseClick(win.selectAll, Qt::LeftButton, Qt::NoModifier, QPoint(5, win.selectAll->height() / 2));
        } else if (step == QLatin1String("space")) {
            QTreeWidgetItem* item = win.tree->currentItem();
            const Qt::CheckState before = item ? item->checkState(0) : Qt::Unchecked;
            QTest::keyClick(win.tree, Qt::Key_Space);
            if (!item || item->checkState(0) == before) {
                qWarning("space did not tick the current item");
                return false;
            }
        } else if (step.startsWith(QLatin1String("key:"))) {
            QTreeWidgetItem* target = findNode(win.tree, arg);
            auto holds = [](QTreeWidgetItem* a, QTreeWidgetItem* item) {
                for (; item; item = item->parent())
                    if (item == a)
                        return true;
                return false;
            };
            for (int i = 0; i < 64 && target && win.tree->currentItem() != target; ++i) {
                QTreeWidgetItem* at = win.tree->currentItem();
                // The right arrow opens a folded class node on the way.
                const bool open = at && !at->isExpanded() && at->childCount() > 0 && holds(at, target);
                QTest::keyClick(win.tree, open ? Qt::Key_Right : Qt::Key_Down);
            }
            if (!target || win.tree->currentItem() != target) {
                qWarning("%s not reached by the arrow keys (at %s)", qPrintable(step),
                         win.tree->currentItem() ? qPrintable(win.tree->currentItem()->text(0)) : "none");
                return false;
            }
        } else if (step.startsWith(QLatin1String("view:"))) {
            const int x = arg == QLatin1String("thumbs") ? 708 : arg == QLatin1String("list") ? 738 : 768;
            KX_CLICK_OR_RETURN(buttonAt(page, x, 56), false);
            if (win.thumbs->isVisible() != (arg == QLatin1String("thumbs"))) {
                qWarning("%s: the thumbnails are %s", qPrintable(step), win.thumbs->isVisible() ? "shown" : "hidden");
                return false;
            }
        } else if (step.startsWith(QLatin1String("thumb:"))) {
            const int i = arg.toInt();
            QPictureNode* cell = win.thumbs->grid()->GetItem(i);
            if (!cell)
                return false;
            const bool before = cell->GetCheck();
            clickBox(cell->checkBox());
            // After Recover the row's change unticks the thumbnail again.
            if (win.thumbs->GetItem(i)->checked == before && !recovered) {
                qWarning("%s did not hit the box", qPrintable(step));
                return false;
            }
        } else if (step == QLatin1String("thumbsall")) {
            clickBox(win.thumbs->checkAllBox());
        } else if (step == QLatin1String("recover")) {
            KX_CLICK_OR_RETURN(buttonAt(page, 630, 440), false);
            recovered = true;
        } else {
            qWarning("unknown step %s", qPrintable(step));
            return false;
        }
    }
    return true;
}

}  // namespace

class KestrixRawCopyTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void tableTextsAndSearch();
    void ticksByClickSequences_data();
    void ticksByClickSequences();
    void thumbnailTicks_data();
    void thumbnailTicks();
    void thumbnailView();
    void recoverByTreeIsByteIdentical();
    void recoverRowsNeverOverwrites();
    void hostileNamesStayInside();
    void unwritableDestinationIsTold();
    void unreadableDiskIsTold();
    void changedFindIsToldNotCopied();
    void damagedFindIsToldAndNotPreviewed();
    void stopDuringACopy();
    void sameVolumeGuard();
    void destinationOnTheScannedPartition_data();
    void destinationOnTheScannedPartition();
    void backWithEachAnswer_data();
    void backWithEachAnswer();
    void viewsAndPreview();
    void reopenedFromASavedScan();
    void sizeTexts_data();
    void sizeTexts();
    void findOverTwoGigabytes();

private:
    QScaningDlg* finished(MainWindow& w);
    // Recover into dest, answered as a user would; one copy fails and its
    // message (the second dialog) goes to told.
    void recoverWithOneFailure(QScaningDlg* page, const QString& dest, QString* told);
    // A finished window driven through the current row's steps; checks the
    // ticks of the tree, the rows and the select-all box.
    void driveAndCheckTicks(MainWindow& w, Window& win);
    QTemporaryDir m_dir;
    RawDisk m_disk;
    std::unique_ptr<DialogAnswerer> m_answers;
    int m_outputs = 0;
    QString freshFolder() { return m_dir.filePath(QStringLiteral("out%1").arg(++m_outputs)); }
};

void KestrixRawCopyTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_disk = buildRawDisk(m_dir.path().toStdString());
    QVERIFY2(!m_disk.path.empty(), "the fixture disk could not be built (mkfs.fat, sfdisk)");
    qputenv("KESTRIX_DISKS", QByteArray::fromStdString(m_disk.path));
    qputenv("KESTRIX_USAGE_LOG", m_dir.filePath(QStringLiteral("usage.log")).toUtf8());
    SavedScanIndex::setIndexPath(m_dir.filePath(QStringLiteral("index")));
}

void KestrixRawCopyTest::init()
{
    m_answers = std::make_unique<DialogAnswerer>();
    QFile::remove(SavedScanIndex::indexPath());
}

void KestrixRawCopyTest::cleanup()
{
    m_answers.reset();
    forgetPartitions();
}

QScaningDlg* KestrixRawCopyTest::finished(MainWindow& w)
{
    w.show();
    QScaningDlg* page = startScan(w);
    if (!page || !waitFinished(page))
        return nullptr;
    m_answers->log.clear();
    return page;
}

void KestrixRawCopyTest::recoverWithOneFailure(QScaningDlg* page, const QString& dest, QString* told)
{
    m_answers->paths << dest;
    KX_CLICK(buttonAt(page, 630, 440));
    QCOMPARE(page->lastFailedCopies(), 1);
    QCOMPARE(m_answers->log.size(), 2);
    *told = m_answers->log.value(1);
}

void KestrixRawCopyTest::tableTextsAndSearch()
{
    MainWindow w;
    QScaningDlg* page = finished(w);
    QVERIFY(page);
    Window win = widgetsOf(page);
    QTreeWidgetItem* jpg = findNode(win.tree, QStringLiteral("jpg("));
    QVERIFY(jpg);
    QCOMPARE(jpg->text(0), QStringLiteral("jpg(%1)").arg(kJpegCount));
    clickTreeText(win.tree, jpg);
    QCOMPARE(win.table->rowCount(), kJpegCount);
    const auto jpegs = m_disk.contentsOf("jpg");
    for (int r = 0; r < kJpegCount; ++r) {
        QCOMPARE(win.table->item(r, 0)->text(), QStringLiteral("%1.jpg").arg(r));
        QCOMPARE(win.table->item(r, 0)->checkState(), Qt::Unchecked);
        QVERIFY(!win.table->item(r, 0)->icon().isNull());
        QVERIFY(!(win.table->item(r, 0)->flags() & Qt::ItemIsEditable));
        QCOMPARE(win.table->item(r, 1)->text(), raw::sizeText(jpegs[size_t(r)].size()));
        QCOMPARE(win.table->item(r, 2)->text(), QStringLiteral("jpg"));
        QCOMPARE(win.table->item(r, 3)->text(), QStringLiteral("..............."));
    }
    // The search field is shown once the scan is over; typing narrows the rows.
    QVERIFY(win.search->isVisible());
    QTest::keyClicks(win.search->innerEdit(), QStringLiteral("1"));
    QStringList names;
    for (int r = 0; r < win.table->rowCount(); ++r)
        names << win.table->item(r, 0)->text();
    QCOMPARE(names, (QStringList{"1.jpg", "10.jpg", "11.jpg"}));
    QCOMPARE(win.table->item(0, 3)->text(), QStringLiteral("--------"));
    QTest::keyClick(win.search->innerEdit(), Qt::Key_Backspace);
    QCOMPARE(win.table->rowCount(), kJpegCount);
    QTest::keyClicks(win.search->innerEdit(), QStringLiteral("JPG"));
    QCOMPARE(win.table->rowCount(), 0);
    // Another node clears the field and lists all of its finds.
    QTreeWidgetItem* big = findNode(win.tree, QStringLiteral("bmp("));
    clickTreeText(win.tree, big);
    QCOMPARE(win.search->innerEdit()->text(), QString());
    QCOMPARE(win.table->rowCount(), int(m_disk.contentsOf("bmp").size()));
    QCOMPARE(win.table->item(win.table->rowCount() - 1, 1)->text(), QStringLiteral("33.55MB"));
    // A class node empties the table.
    clickTreeText(win.tree, big->parent());
    QCOMPARE(win.table->rowCount(), 0);
}

void KestrixRawCopyTest::ticksByClickSequences_data()
{
    using Expect = ExpectTicks;
    addTickColumns();
    auto photoAll = Expect([](QTreeWidget* t) {
        QStringList l{QStringLiteral("Photo")};
        QTreeWidgetItem* photo = findNode(t, QStringLiteral("Photo"));
        for (int i = 0; i < photo->childCount(); ++i)
            l << typeOf(photo->child(i)->text(0));
        l.sort();
        return l;
    });
    auto everything = Expect([](QTreeWidget* t) {
        QStringList l;
        for (QTreeWidgetItemIterator it(t); *it; ++it)
            l << typeOf((*it)->text(0));
        l.sort();
        return l;
    });
    QStringList allRows;
    for (int r = 0; r < kJpegCount; ++r)
        allRows << QStringLiteral("row:%1").arg(r);

    QTest::newRow("selected type node's box ticks its rows")
        << QStringList{"select:jpg(", "tick:jpg("} << just({"jpg"}) << kJpegCount << true;
    QTest::newRow("box of a node not selected") << QStringList{"tick:jpg("} << just({"jpg"}) << 0 << true;
    QTest::newRow("twice unticks") << QStringList{"tick:jpg(", "tick:jpg("} << just({}) << 0 << false;
    QTest::newRow("class box ticks its types") << QStringList{"tick:Photo"} << photoAll << 0 << true;
    QTest::newRow("root box ticks everything") << QStringList{"tick:All files"} << everything << 0 << true;
    QTest::newRow("one row unticked clears node and ancestors")
        << QStringList{"tick:All files", "select:jpg(", "tick:jpg(", "tick:jpg(", "row:3"}
        << allButJpgLine()
        << kJpegCount - 1 << false;
    QTest::newRow("every row ticked by hand ticks the node") << (QStringList{"select:jpg("} + allRows) << just({"jpg"})
                                                           << kJpegCount << true;
    QTest::newRow("select-all box") << QStringList{"select:jpg(", "selectall"} << just({"jpg"}) << kJpegCount << true;
    QTest::newRow("select-all box twice") << QStringList{"select:jpg(", "selectall", "selectall"} << just({}) << 0
                                          << false;
    QTest::newRow("select-all on an empty table") << QStringList{"select:Photo", "selectall"} << just({}) << 0 << true;
}

void KestrixRawCopyTest::driveAndCheckTicks(MainWindow& w, Window& win)
{
    using Expect = ExpectTicks;
    QFETCH(QStringList, steps);
    QFETCH(Expect, nodes);
    QFETCH(int, rows);
    QFETCH(bool, selectAll);
    QScaningDlg* page = finished(w);
    QVERIFY(page);
    win = widgetsOf(page);
    QVERIFY(drive(page, win, steps));
    QCOMPARE(tickedNodes(win.tree), nodes(win.tree));
    QCOMPARE(tickedRows(win.table), rows);
    QCOMPARE(win.selectAll->isChecked(), selectAll);
}

void KestrixRawCopyTest::ticksByClickSequences()
{
    MainWindow w;
    Window win{};
    driveAndCheckTicks(w, win);
}

void KestrixRawCopyTest::thumbnailTicks_data()
{
    addTickColumns();
    QTest::addColumn<QString>("thumbs");  // one mark per thumbnail: x ticked, . not
    QTest::addColumn<int>("checkAll");     // the viewer's check-all box
    // The viewer's own counts decide its check-all box after a click on one
    // of its thumbnails; the window leaves it alone there.
    const int kViewerCounts = -1;
    auto marks = [](std::initializer_list<int> ticked) {
        QString m(kJpegCount, QLatin1Char('.'));
        for (int i : ticked)
            m[i] = QLatin1Char('x');
        return m;
    };
    const QString none = marks({});
    const QString all(kJpegCount, QLatin1Char('x'));
    QStringList everyThumb;
    for (int i = 0; i < kJpegCount; ++i)
        everyThumb << QStringLiteral("thumb:%1").arg(i);
    // The root ticked by the keyboard alone (space on the current item is no
    // click, so nothing is carried), then jpg reached by the arrow keys.
    const QStringList rootByKeys{"select:All files", "space", "key:jpg(", "view:thumbs"};

    QTest::newRow("thumbnails carry the rows' ticks")
        << QStringList{"select:jpg(", "row:2", "row:4", "view:thumbs"} << just({}) << 2 << false << marks({2, 4})
        << int(Qt::Unchecked);
    QTest::newRow("every row ticked ticks the check-all box")
        << QStringList{"select:jpg(", "selectall", "view:thumbs"} << just({"jpg"}) << kJpegCount << true << all
        << int(Qt::Checked);
    QTest::newRow("a thumbnail's box ticks its row")
        << QStringList{"select:jpg(", "view:thumbs", "thumb:3"} << just({}) << 1 << false << marks({3})
        << int(Qt::PartiallyChecked);
    QTest::newRow("the last thumbnail ticks the node")
        << (QStringList{"select:jpg(", "view:thumbs"} + everyThumb) << just({"jpg"}) << kJpegCount << true << all
        << int(Qt::Checked);
    QTest::newRow("a thumbnail unticked clears the node and its ancestors")
        << QStringList{"tick:All files", "select:jpg(", "view:thumbs", "thumb:5"}
        << allButJpgLine()
        << kJpegCount - 1 << false << marks({0, 1, 2, 3, 4, 6, 7, 8, 9, 10, 11}) << kViewerCounts;
    QTest::newRow("the viewer's check-all box ticks every row")
        << QStringList{"select:jpg(", "view:thumbs", "thumbsall"} << just({"jpg"}) << kJpegCount << true << all
        << int(Qt::Checked);
    QTest::newRow("the viewer's check-all box twice")
        << QStringList{"select:jpg(", "view:thumbs", "thumbsall", "thumbsall"} << just({}) << 0 << false << none
        << int(Qt::Unchecked);
    // Ancestors: the thumbnails only add ticks upwards, the select-all box
    // sets them from their children both ways.
    QTest::newRow("the last thumbnail keeps a ticked root")
        << (rootByKeys + everyThumb) << just({"All files", "jpg"}) << kJpegCount << true << all << int(Qt::Checked);
    QTest::newRow("the viewer's check-all box keeps a ticked root")
        << (rootByKeys + QStringList{"thumbsall"}) << just({"All files", "jpg"}) << kJpegCount << true << all
        << int(Qt::Checked);
    QTest::newRow("the select-all box clears a partly ticked root")
        << QStringList{"select:All files", "space", "key:jpg(", "selectall", "view:thumbs"} << just({"jpg"})
        << kJpegCount << true << all << int(Qt::Checked);
    // Once Recover has been pressed, every change of a row unticks its
    // thumbnail and the check-all box, also a tick the thumbnail itself set.
    QTest::newRow("after Recover a thumbnail's box leaves it unticked")
        << QStringList{"recover", "select:jpg(", "view:thumbs", "thumb:3"} << just({}) << 1 << false << none
        << int(Qt::Unchecked);
    QTest::newRow("after Recover the check-all box leaves the thumbnails unticked")
        << QStringList{"recover", "select:jpg(", "view:thumbs", "thumbsall"} << just({"jpg"}) << kJpegCount << true
        << none << int(Qt::Unchecked);
    QTest::newRow("after Recover the last thumbnail still ticks the check-all box")
        << (QStringList{"recover", "select:jpg(", "view:thumbs"} + everyThumb) << just({"jpg"}) << kJpegCount << true
        << none << int(Qt::Checked);
    QTest::newRow("after Recover a row unticked in the list unticks its thumbnail")
        << QStringList{"recover", "select:jpg(", "selectall", "view:thumbs", "view:list", "row:6"}
        << just({}) << kJpegCount - 1 << false << marks({0, 1, 2, 3, 4, 5, 7, 8, 9, 10, 11})
        << int(Qt::Unchecked);
}

void KestrixRawCopyTest::thumbnailTicks()
{
    QFETCH(QString, thumbs);
    QFETCH(int, checkAll);
    MainWindow w;
    Window win{};
    driveAndCheckTicks(w, win);
    if (QTest::currentTestFailed())
        return;
    QString shown;
    for (int i = 0; i < win.thumbs->GetItemCount(); ++i) {
        // What the record says and what its cell shows agree.
        const bool ticked = win.thumbs->GetItem(i)->checked;
        QCOMPARE(win.thumbs->grid()->GetItem(i)->GetCheck(), ticked);
        shown += QLatin1Char(ticked ? 'x' : '.');
    }
    QCOMPARE(shown, thumbs);
    if (checkAll >= 0)
        QCOMPARE(int(win.thumbs->checkAllBox()->checkState()), checkAll);
}

void KestrixRawCopyTest::thumbnailView()
{
    MainWindow w;
    QScaningDlg* page = finished(w);
    QVERIFY(page);
    Window win = widgetsOf(page);
    QImageButton* left = buttonAt(page, 708, 56);
    QImageButton* mid = buttonAt(page, 738, 56);
    QImageButton* right = buttonAt(page, 768, 56);
    auto captions = [&] {
        QStringList out;
        for (int i = 0; i < win.thumbs->GetItemCount(); ++i)
            out << QString::fromStdString(win.thumbs->GetItem(i)->caption);
        return out;
    };
    auto image = [&](int i) { return QString::fromStdString(win.thumbs->GetItem(i)->imagePath); };
    auto names = [](const char* type, int n) {
        QStringList out;
        for (int i = 0; i < n; ++i)
            out << QStringLiteral("%1.%2").arg(i).arg(QLatin1String(type));
        return out;
    };

    // One thumbnail per row, each a copy of its find in the private folder.
    QVERIFY(drive(page, win, {"select:jpg(", "view:thumbs"}));
    QVERIFY(!left->isEnabled() && mid->isEnabled() && right->isEnabled());
    QVERIFY(!win.table->isVisible() && !win.preview->isVisible() && !win.selectAll->isVisible());
    QCOMPARE(captions(), names("jpg", kJpegCount));
    const auto jpegs = m_disk.contentsOf("jpg");
    for (int i = 0; i < kJpegCount; ++i) {
        QCOMPARE(image(i), copyout::previewFolder() + QStringLiteral("/%1.jpg").arg(i));
        QVERIFY(readAll(image(i)) == jpegs[size_t(i)]);
    }
    // A name search in this view rebuilds the thumbnails from the rows it keeps.
    QTest::keyClicks(win.search->innerEdit(), QStringLiteral("1"));
    QCOMPARE(captions(), (QStringList{"1.jpg", "10.jpg", "11.jpg"}));
    QVERIFY(win.thumbs->isVisible());

    // Another node in this view: its thumbnails, also for a type that is no
    // picture (its copies stand as the images), and the left button off.
    const int wavs = int(m_disk.contentsOf("wav").size());
    QVERIFY(drive(page, win, {"select:wav("}));
    QCOMPARE(win.search->innerEdit()->text(), QString());
    QCOMPARE(captions(), names("wav", wavs));
    QCOMPARE(image(0), copyout::previewFolder() + QStringLiteral("/0.wav"));
    QVERIFY(!left->isEnabled());
    QVERIFY(!win.table->isVisible());
    // A class node empties the table; the thumbnails of the node before stay.
    QVERIFY(drive(page, win, {"select:Photo"}));
    QCOMPARE(win.table->rowCount(), 0);
    QCOMPARE(captions(), names("wav", wavs));
    // The thumbnail view of an empty table: nothing, and the check-all box ticked.
    QVERIFY(drive(page, win, {"thumbsall"}));
    QCOMPARE(win.thumbs->checkAllBox()->checkState(), Qt::Unchecked);
    QVERIFY(drive(page, win, {"view:list", "view:thumbs"}));
    QCOMPARE(win.thumbs->GetItemCount(), 0);
    QCOMPARE(win.thumbs->checkAllBox()->checkState(), Qt::Checked);

    // Entered by its button, the view shows what does not open as a picture
    // as damaged; the list views enable the button again for such a type.
    QVERIFY(drive(page, win, {"view:list", "select:wav(", "view:preview"}));
    QVERIFY(left->isEnabled());
    QVERIFY(drive(page, win, {"view:thumbs"}));
    QCOMPARE(captions(), names("wav", wavs));
    for (int i = 0; i < wavs; ++i)
        QVERIFY2(image(i).endsWith(QStringLiteral("/FileCorrupt.png")), qPrintable(image(i)));
}

void KestrixRawCopyTest::recoverByTreeIsByteIdentical()
{
    MainWindow w;
    QScaningDlg* page = finished(w);
    QVERIFY(page);
    Window win = widgetsOf(page);
    // Nothing ticked: the note, no dialog.
    KX_CLICK(buttonAt(page, 630, 440));
    QCOMPARE(m_answers->log, QStringList{QStringLiteral("message:Please select the file you want to recover first.")});

    clickTreeCheck(win.tree, win.tree->topLevelItem(0));
    const QString dest = freshFolder();
    m_answers->log.clear();
    m_answers->paths << dest;
    KX_CLICK(buttonAt(page, 630, 440));
    QCOMPARE(m_answers->log, (QStringList{"file", "openfolder"}));
    QCOMPARE(page->lastFailedCopies(), 0);
    QCOMPARE(page->destinationFolder(), dest);

    // Each ticked node in its own folder named by its text, files named by index.
    QTreeWidgetItem* root = win.tree->topLevelItem(0);
    int copied = 0;
    std::map<QString, int> listings;
    for (int c = 0; c < root->childCount(); ++c)
        for (int i = 0; i < root->child(c)->childCount(); ++i)
            ++listings[root->child(c)->child(i)->text(0)];
    for (const auto& [text, times] : listings) {
        const QString folder = dest + QStringLiteral("/Kestrix/") + text;
        const std::string type = typeOf(text).toStdString();
        // A type listed under two classes shares one folder, and each find
        // is written once however often it is ticked.
        Q_UNUSED(times);
        std::vector<Bytes> want = m_disk.contentsOf(type);
        std::vector<Bytes> got;
        const QStringList files = filesBelow(folder);
        for (const QString& f : files)
            got.push_back(readAll(f));
        QCOMPARE(int(got.size()), int(want.size()));
        std::sort(want.begin(), want.end());
        std::sort(got.begin(), got.end());
        QVERIFY2(got == want, qPrintable(text + QStringLiteral(" differs from what was planted")));
        QVERIFY(QFile::exists(folder + QStringLiteral("/0.") + QString::fromStdString(type)));
        copied += int(files.size());
    }
    // The two large finds were copied whole.
    QCOMPARE(QFileInfo(dest + QStringLiteral("/Kestrix/wav(3)/2.wav")).size(), qint64(40 * 1024 * 1024));
    QCOMPARE(QFileInfo(dest + QStringLiteral("/Kestrix/bmp(3)/2.bmp")).size(), qint64(32 * 1024 * 1024));
    QCOMPARE(filesBelow(dest).size(), copied);
    // Every node unticked afterwards; Recover again finds nothing ticked.
    QCOMPARE(tickedNodes(win.tree), QStringList());
    m_answers->log.clear();
    KX_CLICK(buttonAt(page, 630, 440));
    QCOMPARE(m_answers->log, QStringList{QStringLiteral("message:Please select the file you want to recover first.")});
}

void KestrixRawCopyTest::recoverRowsNeverOverwrites()
{
    MainWindow w;
    QScaningDlg* page = finished(w);
    QVERIFY(page);
    Window win = widgetsOf(page);
    clickTreeText(win.tree, findNode(win.tree, QStringLiteral("jpg(")));
    clickRowCheck(win.table, 3);
    clickRowCheck(win.table, 5);
    QCOMPARE(tickedRows(win.table), 2);
    const QString dest = freshFolder();
    m_answers->paths << dest << dest;
    KX_CLICK(buttonAt(page, 630, 440));
    const auto jpegs = m_disk.contentsOf("jpg");
    QCOMPARE(filesBelow(dest), (QStringList{dest + "/Kestrix/3.jpg", dest + "/Kestrix/5.jpg"}));
    QVERIFY(readAll(dest + QStringLiteral("/Kestrix/3.jpg")) == jpegs[3]);
    QVERIFY(readAll(dest + QStringLiteral("/Kestrix/5.jpg")) == jpegs[5]);
    QCOMPARE(tickedRows(win.table), 0);
    QVERIFY(!win.selectAll->isChecked());

    // The same row again into the same folder: a new name, the first copy kept.
    QVERIFY(kx::test::writeFile((dest + QStringLiteral("/Kestrix/3.jpg")).toStdString(), std::string("mine")));
    clickRowCheck(win.table, 3);
    KX_CLICK(buttonAt(page, 630, 440));
    QCOMPARE(readAll(dest + QStringLiteral("/Kestrix/3.jpg")), Bytes({'m', 'i', 'n', 'e'}));
    QVERIFY(readAll(dest + QStringLiteral("/Kestrix/3 (2).jpg")) == jpegs[3]);
}

void KestrixRawCopyTest::hostileNamesStayInside()
{
    struct Case {
        const char* name;
        const char* safe;
    };
    const Case cases[] = {{"../../etc", ".._.._etc"}, {"..", "_.."}, {".", "_."}, {"", "_"},
                          {"a/b\\c", "a_b_c"}, {"ok(3)", "ok(3)"}, {"tab\tname", "tab_name"}};
    for (const Case& c : cases)
        QCOMPARE(raw::safeName(QString::fromUtf8(c.name)), QString::fromUtf8(c.safe));

    // A type node whose text would climb out (as a damaged saved scan could give).
    MainWindow w;
    QScaningDlg* page = finished(w);
    QVERIFY(page);
    Window win = widgetsOf(page);
    QTreeWidgetItem* jpg = findNode(win.tree, QStringLiteral("jpg("));
    jpg->setText(0, QStringLiteral("../../escaped(12)"));
    clickTreeCheck(win.tree, jpg);
    const QString dest = freshFolder() + QStringLiteral("/inner");
    QVERIFY(QDir().mkpath(QFileInfo(dest).path()));
    m_answers->paths << dest;
    KX_CLICK(buttonAt(page, 630, 440));
    QVERIFY(QFileInfo(dest + QStringLiteral("/Kestrix/.._.._escaped(12)")).isDir());
    QVERIFY(!QFileInfo::exists(QFileInfo(dest).path() + QStringLiteral("/escaped(12)")));
    QVERIFY(!QFileInfo::exists(dest + QStringLiteral("/escaped(12)")));
}

void KestrixRawCopyTest::unwritableDestinationIsTold()
{
    MainWindow w;
    QScaningDlg* page = finished(w);
    QVERIFY(page);
    Window win = widgetsOf(page);
    clickTreeCheck(win.tree, findNode(win.tree, QStringLiteral("jpg(")));
    // Nothing can be created below /proc, not even by root.
    m_answers->paths << QStringLiteral("/proc/kestrix-raw-test");
    KX_CLICK(buttonAt(page, 630, 440));
    // The count and the system's reason, and no offer to open the folder.
    QCOMPARE(m_answers->log.size(), 2);
    QCOMPARE(m_answers->log.value(0), QStringLiteral("file"));
    const QString told = m_answers->log.value(1);
    QVERIFY2(told.startsWith(QStringLiteral("message:%1 of %1 files could not be recovered completely.\nCould not create")
                                 .arg(kJpegCount)),
             qPrintable(told));
    QCOMPARE(page->lastFailedCopies(), kJpegCount);
}

void KestrixRawCopyTest::unreadableDiskIsTold()
{
    MainWindow w;
    QScaningDlg* page = finished(w);
    QVERIFY(page);
    Window win = widgetsOf(page);
    clickTreeCheck(win.tree, findNode(win.tree, QStringLiteral("jpg(")));
    // The disk goes away after the scan: its image is cut to nothing (the
    // open descriptor then reads nothing), and put back afterwards.
    const DiskCut gone(QString::fromStdString(m_disk.path), m_dir.filePath(QStringLiteral("kept.img")));
    QVERIFY(gone.cut());
    const QString dest = freshFolder();
    m_answers->paths << dest;
    KX_CLICK(buttonAt(page, 630, 440));
    QCOMPARE(page->lastFailedCopies(), kJpegCount);
    // Every file kept with zeros for what the disk did not give is named:
    // the first few in the text, all of them in the details.
    QCOMPARE(m_answers->details.size(), 1);
    const QStringList named = m_answers->details.value(0).split(QLatin1Char('\n'));
    QStringList sorted = named;
    sorted.sort();
    QCOMPARE(sorted.size(), kJpegCount);
    QCOMPARE(sorted, filesWrittenBelow(dest));
    QCOMPARE(m_answers->log, (QStringList{"file", QStringLiteral("message:") + cutDiskText(named)}));
    QVERIFY(!m_answers->log.contains(QStringLiteral("openfolder")));
}

void KestrixRawCopyTest::changedFindIsToldNotCopied()
{
    // The first JPEG's first bytes are written over after the scan (put back
    // afterwards): that find is told with its reason and not copied; the
    // other JPEGs come out whole.
    MainWindow w;
    QScaningDlg* page = finished(w);
    QVERIFY(page);
    Window win = widgetsOf(page);
    clickTreeCheck(win.tree, findNode(win.tree, QStringLiteral("jpg(")));
    uint64_t first = UINT64_MAX;
    for (const Planted& p : m_disk.files)
        if (p.type == "jpg")
            first = std::min(first, p.offset);
    QVERIFY(first != UINT64_MAX);
    constexpr qint64 kHead = 512;
    Bytes original(kHead);
    {
        QFile disk(QString::fromStdString(m_disk.path));
        QVERIFY(disk.open(QIODevice::ReadOnly) && disk.seek(qint64(kPartStart + first)));
        QCOMPARE(disk.read(reinterpret_cast<char*>(original.data()), kHead), kHead);
    }
    QVERIFY(kx::test::patchFile(m_disk.path, kPartStart + first, Bytes(kHead, 0)));
    const auto restore = qScopeGuard([&] { kx::test::patchFile(m_disk.path, kPartStart + first, original); });
    const QString dest = freshFolder();
    QString told;
    recoverWithOneFailure(page, dest, &told);
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(told.contains(QStringLiteral("was not copied: its first bytes on the disk are no longer those of a jpg "
                                          "file (the disk changed since the scan)")),
             qPrintable(told));
    QVERIFY(!m_answers->log.contains(QStringLiteral("openfolder")));
    QCOMPARE(filesWrittenBelow(dest).size(), kJpegCount - 1);
}

void KestrixRawCopyTest::damagedFindIsToldAndNotPreviewed()
{
    // The first JPEG's entropy-coded data is written over with zeros before
    // the scan (put back afterwards): its copy is kept but told as not whole
    // with the reason, no success is offered, and its preview is the damaged
    // picture; the other JPEGs come out whole.
    const Planted* first = nullptr;
    for (const Planted& p : m_disk.files)
        if (p.type == "jpg" && (!first || p.offset < first->offset))
            first = &p;
    QVERIFY(first);
    const uint64_t from = first->bytes.size() / 2;
    constexpr uint64_t kZeros = 256;
    QVERIFY(kx::test::patchFile(m_disk.path, kPartStart + first->offset + from, Bytes(kZeros, 0)));
    const auto restore = qScopeGuard([&] { kx::test::patchFile(m_disk.path, kPartStart + first->offset, first->bytes); });
    MainWindow w;
    QScaningDlg* page = finished(w);
    QVERIFY(page);
    Window win = widgetsOf(page);
    QTreeWidgetItem* jpg = findNode(win.tree, QStringLiteral("jpg("));
    clickTreeText(win.tree, jpg);
    QVERIFY(win.table->rowCount() == kJpegCount);
    void* find = win.table->item(0, 0)->data(Qt::UserRole).value<void*>();
    QCOMPARE(static_cast<search_space_node*>(find)->offset, first->offset);
    QVERIFY(Get_File_Damage(find) != nullptr);
    QTest::mouseClick(win.table->viewport(), Qt::LeftButton, Qt::NoModifier,
                      win.table->visualItemRect(win.table->item(0, 2)).center());
    QVERIFY2(win.preview->imagePath().endsWith(QStringLiteral("/image/FileCorrupt.png")),
             qPrintable(win.preview->imagePath()));
    clickTreeCheck(win.tree, jpg);
    const QString dest = freshFolder();
    QString told;
    recoverWithOneFailure(page, dest, &told);
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(told.contains(QStringLiteral("is not whole: its JPEG data is corrupt from byte ")), qPrintable(told));
    QVERIFY(!m_answers->log.contains(QStringLiteral("openfolder")));
    QCOMPARE(filesWrittenBelow(dest).size(), kJpegCount);
}

void KestrixRawCopyTest::stopDuringACopy()
{
    MainWindow w;
    QScaningDlg* page = finished(w);
    QVERIFY(page);
    Window win = widgetsOf(page);
    // The 40 MiB find comes last; the copy holds while the stop is asked about,
    // so the stop lands inside it.
    clickTreeCheck(win.tree, findNode(win.tree, QStringLiteral("wav(")));
    clickTreeCheck(win.tree, findNode(win.tree, QStringLiteral("jpg(")));
    QTreeWidgetItem* later = findNode(win.tree, QStringLiteral("pdf("));  // under Other, after Music
    clickTreeCheck(win.tree, later);
    const QString dest = freshFolder();
    m_answers->paths << dest;
    m_answers->stopCopyOnce = true;
    KX_CLICK(buttonAt(page, 630, 440));
    QVERIFY(m_answers->log.contains(QStringLiteral("stopquestion")));
    QVERIFY(m_answers->log.contains(QStringLiteral("openfolder")));
    QVERIFY(!page->workerBusy());
    // What was written is whole; no half file is left; later nodes keep their ticks.
    const QStringList files = filesBelow(dest);
    QVERIFY(files.size() < int(m_disk.contentsOf("wav").size() + m_disk.contentsOf("jpg").size()));
    QCOMPARE(later->checkState(0), Qt::Checked);
    QVERIFY(!QFileInfo::exists(dest + QStringLiteral("/Kestrix/") + later->text(0)));
    QCOMPARE(findNode(win.tree, QStringLiteral("jpg("))->checkState(0), Qt::Unchecked);
    for (const QString& f : files) {
        const auto planted = m_disk.contentsOf(QFileInfo(f).suffix().toStdString());
        QVERIFY2(std::find(planted.begin(), planted.end(), readAll(f)) != planted.end(), qPrintable(f));
    }
}

void KestrixRawCopyTest::sameVolumeGuard()
{
    MainWindow w;
    QScaningDlg* page = finished(w);
    QVERIFY(page);
    Window win = widgetsOf(page);
    // A folder whose path holds the volume label is not on the volume: it is
    // used, without the same-volume notice.
    clickTreeCheck(win.tree, findNode(win.tree, QStringLiteral("jpg(")));
    const QString named = freshFolder() + QStringLiteral("/LOSTF32-copy/out");
    QVERIFY(QDir().mkpath(QFileInfo(named).path()));
    m_answers->paths << named;
    KX_CLICK(buttonAt(page, 630, 440));
    QCOMPARE(m_answers->log, (QStringList{"file", "openfolder"}));
    QCOMPARE(page->destinationFolder(), named);
    QCOMPARE(filesBelow(named).size(), kJpegCount);
}

void KestrixRawCopyTest::destinationOnTheScannedPartition_data()
{
    QTest::addColumn<QString>("backing");  // "image", "other", "" (no loop)
    QTest::addColumn<qulonglong>("offset");
    QTest::addColumn<bool>("partitionEntry");
    QTest::addColumn<bool>("refused");
    QTest::newRow("loop over the image at the partition") << "image" << qulonglong(kPartStart) << false << true;
    QTest::newRow("partition of a loop over the image") << "image" << qulonglong(0) << true << true;
    QTest::newRow("loop over the image elsewhere") << "image" << qulonglong(0) << false << false;
    QTest::newRow("loop over another file") << "other" << qulonglong(kPartStart) << false << false;
    QTest::newRow("no block device") << "" << qulonglong(0) << false << false;
}

void KestrixRawCopyTest::destinationOnTheScannedPartition()
{
    QFETCH(QString, backing);
    QFETCH(qulonglong, offset);
    QFETCH(bool, partitionEntry);
    QFETCH(bool, refused);
    // A private sysfs: the destination folder's device is described as a
    // loop device (or a partition of one) over a file.
    QTemporaryDir sys;
    const QString dest = m_dir.filePath(QStringLiteral("dest"));
    QVERIFY(QDir().mkpath(dest));
    struct stat st {};
    QVERIFY(::stat(QFile::encodeName(dest).constData(), &st) == 0);
    const QString key = QStringLiteral("%1:%2").arg(major(st.st_dev)).arg(minor(st.st_dev));
    if (!backing.isEmpty()) {
        const QString loop = sys.filePath(QStringLiteral("devices/loop7"));
        QVERIFY(QDir().mkpath(loop + QStringLiteral("/loop")));
        const QString file = backing == QLatin1String("image") ? QString::fromStdString(m_disk.path)
                                                               : m_dir.filePath(QStringLiteral("index"));
        kx::test::writeFile((loop + QStringLiteral("/loop/backing_file")).toStdString(), file.toStdString() + "\n");
        QString target = loop;
        if (partitionEntry) {
            target = loop + QStringLiteral("/loop7p1");
            QVERIFY(QDir().mkpath(target));
            kx::test::writeFile((target + QStringLiteral("/partition")).toStdString(), std::string("1\n"));
            kx::test::writeFile((target + QStringLiteral("/start")).toStdString(),
                                std::to_string(kPartStart / 512) + "\n");
        }
        kx::test::writeFile((loop + QStringLiteral("/loop/offset")).toStdString(), std::to_string(offset) + "\n");
        QVERIFY(QDir().mkpath(sys.filePath(QStringLiteral("dev/block"))));
        QVERIFY(QFile::link(target, sys.filePath(QStringLiteral("dev/block/")) + key));
    }
    MainWindow w;
    Partiton_Struct* part = static_cast<Partiton_Struct*>(GlobPointerPartiton->record);
    QCOMPARE(copyout::destinationOnPartition(dest + QStringLiteral("/not/yet"), part, sys.path()), refused);
}

void KestrixRawCopyTest::backWithEachAnswer_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("giveFolder");
    QTest::newRow("cancel") << 0 << false;
    QTest::newRow("no") << 1 << false;
    QTest::newRow("yes") << 2 << true;
    QTest::newRow("yes, save dialog cancelled") << 2 << false;
}

void KestrixRawCopyTest::backWithEachAnswer()
{
    QFETCH(int, answer);
    QFETCH(bool, giveFolder);
    MainWindow w;
    QScaningDlg* page = finished(w);
    QVERIFY(page);
    const auto before = engineCounts();
    const QString folder = freshFolder();
    m_answers->saveAnswer = answer;
    m_answers->paths << (giveFolder ? folder : QString());
    QPointer<QScaningDlg> alive(page);
    KX_CLICK(buttonAt(page, 30, 440));
    QCOMPARE(m_answers->log.value(0), QStringLiteral("save"));
    const bool leaves = answer == 1 || (answer == 2 && giveFolder);
    QCOMPARE(alive.isNull(), leaves);
    if (!leaves) {
        QCOMPARE(w.currentPage(), page);
        QCOMPARE(engineCounts(), before);
        QVERIFY(SavedScanIndex::read().isEmpty());
        return;
    }
    QVERIFY(qobject_cast<QDiskTreeDlg*>(w.currentPage()));
    QVERIFY(engineCounts().empty());  // the finds were released
    if (answer == 1)
        return;
    const QString saved = folder + QStringLiteral("/velorum.res");
    QCOMPARE(SavedScanIndex::read(), QStringList{saved});
    disk_sequence_info identity{};
    Partiton_Struct savedPart{};
    save_info info{};
    info.identity = &identity;
    info.partition = &savedPart;
    QCOMPARE(read_scan_result_fileheader(0, saved.toUtf8().constData(), &info), 0);
    QCOMPARE(engineCounts(), before);
    Search_FileHeadRceoverMian_exit();
}

void KestrixRawCopyTest::viewsAndPreview()
{
    MainWindow w;
    CentreOnDesktop(&w);
    QScaningDlg* page = finished(w);
    QVERIFY(page);
    Window win = widgetsOf(page);
    const QString shots = qEnvironmentVariable("KX_SCREENSHOT_DIR");
    auto shot = [&](const QString& name) {
        if (shots.isEmpty())
            return;
        QTest::qWait(300);
        QGuiApplication::primaryScreen()->grabWindow(0).save(QDir(shots).filePath(name));
    };
    // A real picture previews from a copy in this process's private folder.
    QTreeWidgetItem* png = findNode(win.tree, QStringLiteral("png("));
    clickTreeText(win.tree, png);
    const int last = win.table->rowCount() - 1;
    QTest::mouseClick(win.table->viewport(), Qt::LeftButton, Qt::NoModifier,
                      win.table->visualItemRect(win.table->item(last, 2)).center());
    const QString copy = win.preview->imagePath();
    QVERIFY2(copy.startsWith(copyout::previewFolder() + QLatin1Char('/')), qPrintable(copy));
    QVERIFY(QFileInfo(copyout::previewFolder()).permissions() == (QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                             QFile::ReadUser | QFile::WriteUser | QFile::ExeUser));
    QVERIFY(readAll(copy) == m_disk.contentsOf("png").back());
    QVERIFY(!win.preview->showsPlaceholder());
    shot(QStringLiteral("raw-view-preview.png"));
    // Over 30 MiB: not read on the GUI thread, shown as damaged.
    clickTreeText(win.tree, findNode(win.tree, QStringLiteral("bmp(")));
    QTest::mouseClick(win.table->viewport(), Qt::LeftButton, Qt::NoModifier,
                      win.table->visualItemRect(win.table->item(win.table->rowCount() - 1, 2)).center());
    QVERIFY(win.preview->imagePath().endsWith(QStringLiteral("/image/FileCorrupt.png")));
    // No picture type: no copy, and no thumbnail view for it.
    clickTreeText(win.tree, findNode(win.tree, QStringLiteral("wav(")));
    QTest::mouseClick(win.table->viewport(), Qt::LeftButton, Qt::NoModifier,
                      win.table->visualItemRect(win.table->item(0, 2)).center());
    QVERIFY(win.preview->imagePath().endsWith(QStringLiteral("/image/nopreview.png")));
    QVERIFY(!isThereAndEnabled(buttonAt(page, 708, 56)));

    // The list view, then the thumbnails of the jpg node, one per row.
    KX_CLICK(buttonAt(page, 738, 56));
    QVERIFY(!win.preview->isVisible());
    QCOMPARE(win.table->geometry(), QRect(238, 76, 562, 350));
    shot(QStringLiteral("raw-view-list.png"));
    clickTreeText(win.tree, findNode(win.tree, QStringLiteral("jpg(")));
    KX_CLICK(buttonAt(page, 708, 56));
    QVERIFY(win.thumbs->isVisible());
    QVERIFY(!win.table->isVisible());
    QCOMPARE(win.thumbs->GetItemCount(), kJpegCount);
    shot(QStringLiteral("raw-view-thumbnails.png"));
    // A thumbnail's box ticks its row; all of them tick the node.
    for (int i = 0; i < kJpegCount; ++i)
        QMetaObject::invokeMethod(win.thumbs, "onItemcheckchanged", Q_ARG(int, i), Q_ARG(bool, true));
    QCOMPARE(tickedRows(win.table), kJpegCount);
    QCOMPARE(findNode(win.tree, QStringLiteral("jpg("))->checkState(0), Qt::Checked);
    KX_CLICK(buttonAt(page, 768, 56));
    QCOMPARE(win.table->geometry(), QRect(238, 290, 562, 135));
    QVERIFY(win.preview->isVisible());

    // The copy progress, held between two finds while it is looked at; the
    // copy then goes on and writes every ticked find.
    clickTreeCheck(win.tree, findNode(win.tree, QStringLiteral("wav(")));
    const QString dest = freshFolder();
    m_answers->paths << dest;
    int progressShown = 0;
    m_answers->onProgress = [&](QWidget*) {
        ++progressShown;
        page->Pause();
        shot(QStringLiteral("raw-copy-progress.png"));
        page->Resume();
    };
    KX_CLICK(buttonAt(page, 630, 440));
    QCOMPARE(progressShown, 1);
    QVERIFY(m_answers->log.contains(QStringLiteral("openfolder")));
    // A wholly ticked type goes into a folder of its own below Kestrix.
    const QStringList written = filesBelow(dest);
    const QStringList wavs = written.filter(QRegularExpression(QStringLiteral("\\.wav$")));
    const QStringList jpgs = written.filter(QRegularExpression(QStringLiteral("\\.jpg$")));
    QCOMPARE(wavs.size(), int(m_disk.contentsOf("wav").size()));
    QCOMPARE(jpgs.size(), kJpegCount);
}

void KestrixRawCopyTest::reopenedFromASavedScan()
{
    MainWindow w;
    QScaningDlg* scanned = finished(w);
    QVERIFY(scanned);
    const auto before = engineCounts();
    const QString saved = m_dir.filePath(QStringLiteral("reopen.res"));
    auto* part = static_cast<Partiton_Struct*>(GlobPointerPartiton->record);
    QCOMPARE(save_scan_result_fileheader(part, saved.toUtf8().constData()), 0);
    w.ShowWordDlg(SHOW_HOME);  // leaving releases the finds
    QVERIFY(engineCounts().empty());
    disk_sequence_info identity{};
    Partiton_Struct savedPart{};
    save_info info{};
    info.identity = &identity;
    info.partition = &savedPart;
    QCOMPARE(read_scan_result_fileheader(0, saved.toUtf8().constData(), &info), 0);

    // The steps by which the saved-scan list opens the window.
    auto* page = new QScaningDlg(&w);
    page->SetScanPartition(part);
    page->setReadmode(READ_MODE_SAVED);
    page->CreateFileTree();
    page->OnStopClicked();
    page->show();
    QVERIFY(page->scanFinished());
    QVERIFY(!page->workerBusy());
    QVERIFY(isThereAndEnabled(buttonAt(page, 30, 440)));
    QVERIFY(isThereAndEnabled(buttonAt(page, 630, 440)));
    QCOMPARE(engineCounts(), before);
    Window win = widgetsOf(page);
    QTreeWidgetItem* jpg = findNode(win.tree, QStringLiteral("jpg("));
    QCOMPARE(jpg->text(0), QStringLiteral("jpg(%1)").arg(kJpegCount));
    // Its finds copy out as those of a live scan.
    clickTreeText(win.tree, jpg);
    clickRowCheck(win.table, 7);
    const QString dest = freshFolder();
    m_answers->paths << dest;
    KX_CLICK(buttonAt(page, 630, 440));
    QVERIFY(readAll(dest + QStringLiteral("/Kestrix/7.jpg")) == m_disk.contentsOf("jpg")[7]);
    QVERIFY(!m_answers->log.contains(QStringLiteral("scanover")));
    // Back goes to the saved-scan list without a prompt and releases the finds.
    m_answers->log.clear();
    KX_CLICK(buttonAt(page, 30, 440));
    QVERIFY(!m_answers->log.contains(QStringLiteral("save")));
    QVERIFY(engineCounts().empty());
    delete page;
}

void KestrixRawCopyTest::sizeTexts_data()
{
    QTest::addColumn<qulonglong>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("999") << qulonglong(999) << "0KB";
    QTest::newRow("999999") << qulonglong(999999) << "999KB";
    QTest::newRow("1000000") << qulonglong(1000000) << "1.00MB";
    QTest::newRow("1000999") << qulonglong(1000999) << "1.00MB";
    QTest::newRow("1234567") << qulonglong(1234567) << "1.23MB";
    QTest::newRow("30 MiB") << qulonglong(31457280) << "31.46MB";
    QTest::newRow("1e9") << qulonglong(1000000000) << "1.00GB";
    QTest::newRow("2 GiB") << qulonglong(2147483648ULL) << "2.15GB";
    QTest::newRow("5 GB") << qulonglong(5000000000ULL) << "5.00GB";
}

void KestrixRawCopyTest::sizeTexts()
{
    QFETCH(qulonglong, bytes);
    QFETCH(QString, text);
    QCOMPARE(raw::sizeText(bytes), text);
}

void KestrixRawCopyTest::findOverTwoGigabytes()
{
    uint64_t size = 0;
    const std::string huge = buildHugeFindDisk(m_dir.path().toStdString(), &size);
    QVERIFY2(!huge.empty(), "the sparse 3 GiB disk could not be built");
    const QByteArray keep = qgetenv("KESTRIX_DISKS");
    qputenv("KESTRIX_DISKS", QByteArray::fromStdString(huge));
    {
        MainWindow w;
        QScaningDlg* page = finished(w);
        QVERIFY(page);
        Window win = widgetsOf(page);
        QTreeWidgetItem* wav = findNode(win.tree, QStringLiteral("wav("));
        QVERIFY(wav);
        clickTreeText(win.tree, wav);
        QCOMPARE(win.table->rowCount(), 1);
        QCOMPARE(win.table->item(0, 1)->text(), QStringLiteral("2.68GB"));
        QCOMPARE(Get_File_Size(win.table->item(0, 0)->data(Qt::UserRole).value<void*>()), size);
    }
    forgetPartitions();
    qputenv("KESTRIX_DISKS", keep);
    QFile::remove(QString::fromStdString(huge));
}

QTEST_MAIN(KestrixRawCopyTest)
#include "raw_copy_test.moc"
