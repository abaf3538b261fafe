// Every page of the program, with results in it, at the program's own font
// and with the desktop font at 11 pt: no label, button, check box, radio
// button, combo box, spin or date box or column header is cut by its widget (an elided text
// carries the whole text as its tooltip), and no control runs past the edge
// of what holds it. KX_SCREENSHOT_DIR=<folder> also saves each page. Over the
// same disk: the partition browser tells a copier that cannot start.
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QDirIterator>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QRadioButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QStyleOptionComboBox>
#include <QStyleOptionHeader>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>
#include <QtTest>

#include <pthread.h>

#include "window_checks.h"
#include "details.h"
#include "home_widget.h"
#include "image_widgets.h"
#include "ios_backup_fixture.h"
#include "kx/images.h"
#include "kx/test_support.h"
#include "lost_file_scan_dlg.h"
#include "main_window.h"
#include "paged_view.h"
#include "partition_browser.h"
#include "partition_disk_page.h"
#include "partition_info_page.h"
#include "partition_test_util.h"
#include "resume_recovery.h"
#include "saved_scan_index.h"
#include "scaning_dlg.h"

using namespace kx::test;

namespace {

// Partition starts are counted in sectors. 16 MiB is 32768 sectors of 512 bytes, so the NTFS
// volume starts at 2048 + 32768 = 34816, right behind the FAT volume.
constexpr uint64_t kSector = 512;
constexpr uint64_t kFsBytes = 16u << 20;
constexpr uint64_t kFatStart = 2048;
constexpr uint64_t kNtfsStart = kFatStart + kFsBytes / kSector;
// Upper limit for each wait on a scan, search or listing. The waits end as soon as their condition
// holds.
constexpr int kWaitMs = 120000;

// Buttons are looked up by position through buttonAt, so a button moved on its page needs its
// point changed here too.
const QPoint kHomeLost{60, 120};
const QPoint kHomePartition{460, 120};
const QPoint kHomeRaw{48, 290};
const QPoint kHomeBackups{450, 290};
const QPoint kHomeSaved{20, 435};
const QPoint kLostScan{660, 433};
const QPoint kRawScan{670, 433};
const QPoint kSearchScan{670, 439};
const QPoint kSearchNext{630, 440};
const QPoint kThumbViewButton{708, 56};
const QPoint kListViewButton{738, 56};
const QPoint kPreviewButton{768, 56};
const QPoint kFilterButton{138, 56};

// Only the single ellipsis character marks an elided text. Three typed full stops do not count as
// one.
const QChar kEllipsis(0x2026);
constexpr int kHeaderBoxRoom = 29;  // the header's select-all box and its gaps

// Names a widget in the messages, such as QLabel#title, or just QLabel when it has no object name.
QString where(const QWidget* w)
{
    QString name = QString::fromLatin1(w->metaObject()->className());
    if (!w->objectName().isEmpty())
        name += QLatin1Char('#') + w->objectName();
    return name;
}

// Width and height a label's text needs, in the label's own font.
QSize labelNeed(const QLabel* label, int room)
{
    const QString text = label->text();
    // QLabel itself decides this way for AutoText, so the text is measured in the form in which it
    // is drawn.
    const bool rich = label->textFormat() == Qt::RichText ||
                      (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(text));
    if (rich) {
        QTextDocument doc;
        doc.setDefaultFont(label->font());
        // A text document has a margin of its own by default, which would be counted as text and
        // report labels that fit.
        doc.setDocumentMargin(0);
        doc.setHtml(text);
        if (label->wordWrap())
            doc.setTextWidth(room);
        return QSize(qCeil(doc.idealWidth()), qCeil(doc.size().height()));
    }
    const QFontMetrics fm(label->font());
    // Height is left practically unlimited, so the result tells how tall the text becomes when
    // wrapped at the room's width.
    if (label->wordWrap()) {
        const QRect r = fm.boundingRect(QRect(0, 0, room, 100000), Qt::TextWordWrap | int(label->alignment()), text);
        return r.size();
    }
    // Without wrapping only the line breaks in the text count. The width is that of the widest
    // line. The last line adds its height and not its spacing: three lines with spacing 15 and
    // height 14 need 15 * 2 + 14 = 44.
    int width = 0;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (const QString& line : lines)
        width = qMax(width, fm.horizontalAdvance(line));
    return QSize(width, fm.lineSpacing() * (lines.size() - 1) + fm.height());
}

// Appends up to two messages: one when the text outgrows the label, one when a shortened text has
// no tooltip to carry the rest.
void checkLabel(const QLabel* label, QStringList& cut)
{
    if (label->text().isEmpty() || label->movie())
        return;
    // contentsRect does not take off the label's own margin, which applies on both sides: 100
    // pixels with a margin of 4 leave 92.
    const int m = label->margin();
    QRect room = label->contentsRect().adjusted(m, m, -m, -m);
    // A negative indent is QLabel's unset default, so only an explicit one takes room from the
    // text.
    if (label->indent() > 0)
        room.setWidth(room.width() - label->indent());
    const QSize need = labelNeed(label, room.width());
    if (need.width() > room.width() || need.height() > room.height())
        cut << QStringLiteral("%1 \"%2\" needs %3x%4, has %5x%6")
                   .arg(where(label), label->text())
                   .arg(need.width()).arg(need.height()).arg(room.width()).arg(room.height());
    if (label->text().contains(kEllipsis) && label->toolTip().isEmpty())
        cut << QStringLiteral("%1 \"%2\" is elided without its whole text").arg(where(label), label->text());
}

void checkButton(const QAbstractButton* button, QStringList& cut)
{
    if (button->text().isEmpty())
        return;
    // For a check box or radio button the hint's width is used as it is, because it includes the
    // indicator and the gap before the text.
    const QSize need = button->sizeHint();
    const bool box = qobject_cast<const QCheckBox*>(button) || qobject_cast<const QRadioButton*>(button);
    // A push button's hint holds a frame margin the skin does not draw; its text alone must fit.
    const int needWidth = box ? need.width() : QFontMetrics(button->font()).horizontalAdvance(button->text());
    const int needHeight = box ? QFontMetrics(button->font()).height() : QFontMetrics(button->font()).height();
    if (needWidth > button->width() || needHeight > button->height())
        cut << QStringLiteral("%1 \"%2\" needs %3x%4, has %5x%6")
                   .arg(where(button), button->text())
                   .arg(needWidth).arg(needHeight).arg(button->width()).arg(button->height());
}

void checkCombo(const QComboBox* combo, QStringList& cut)
{
    if (combo->currentText().isEmpty())
        return;
    // The option is filled by hand because the combo box's own initStyleOption is protected.
    QStyleOptionComboBox opt;
    opt.initFrom(combo);
    opt.editable = combo->isEditable();
    opt.currentText = combo->currentText();
    const QFontMetrics fm(combo->font());
    // The style adds the arrow and the frame to the bare text size. Only the text shown now is
    // measured, not the other entries of the list.
    const QSize need = combo->style()->sizeFromContents(
        QStyle::CT_ComboBox, &opt, QSize(fm.horizontalAdvance(combo->currentText()), fm.height()), combo);
    if (need.width() > combo->width())
        cut << QStringLiteral("%1 \"%2\" needs %3, has %4")
                   .arg(where(combo), combo->currentText()).arg(need.width()).arg(combo->width());
}

// A spin or date box shows its longest value whole.
void checkSpin(const QAbstractSpinBox* spin, QStringList& cut)
{
    const int need = spin->sizeHint().width();
    if (need > spin->width())
        cut << QStringLiteral("%1 \"%2\" needs %3, has %4").arg(where(spin), spin->text()).arg(need).arg(spin->width());
}

void checkHeader(const QHeaderView* header, QStringList& cut)
{
    // Vertical headers are passed over, and a header without a model has no titles to ask for.
    if (header->orientation() != Qt::Horizontal || !header->model())
        return;
    QFont font = header->font();
    // A selected row emboldens every title when sections are highlighted.
    if (header->highlightSections())
        font.setBold(true);
    for (int i = 0; i < header->count(); ++i) {
        if (header->isSectionHidden(i))
            continue;
        const QString text = header->model()->headerData(i, Qt::Horizontal).toString();
        if (text.isEmpty())
            continue;
        // Built from outside the header, so everything that affects the width has to be set here:
        // the text, the possibly bold font and the sort arrow.
        QStyleOptionHeader opt;
        opt.initFrom(header);
        opt.section = i;
        opt.text = text;
        opt.fontMetrics = QFontMetrics(font);
        // The style reserves room for the arrow only when the option carries one. Which direction
        // is given makes no difference to the width.
        if (header->isSortIndicatorShown() && header->sortIndicatorSection() == i)
            opt.sortIndicator = QStyleOptionHeader::SortDown;
        int need = header->style()->sizeFromContents(QStyle::CT_HeaderSection, &opt, QSize(), header).width();
        // The select-all box sits before the first title.
        if (i == 0 && qobject_cast<const QCheckHeaderView*>(header))
            need += kHeaderBoxRoom;
        // A column that is too narrow is accepted when its tooltip is exactly the title: one that
        // needs 120 and has 90 passes with such a tooltip and is reported with none or with
        // another text.
        const QString tip = header->model()->headerData(i, Qt::Horizontal, Qt::ToolTipRole).toString();
        if (need > header->sectionSize(i) && tip != text)
            cut << QStringLiteral("%1 column \"%2\" needs %3, has %4")
                       .arg(where(header->parentWidget()), text).arg(need).arg(header->sectionSize(i));
    }
}

// True when w is what a view or scroll area scrolls: it may run past the
// viewport, the scroll bars reach it. What lies inside it is checked as usual.
bool scrolled(const QWidget* w)
{
    // A scroll area's content is a child of its viewport, and the viewport is a child of the area,
    // so the area is two steps up.
    const QWidget* holder = w->parentWidget();
    const auto* area = holder ? qobject_cast<const QAbstractScrollArea*>(holder->parentWidget()) : nullptr;
    return area && area->viewport() == holder;
}

// Every cut text and every control past its holder's edge in the window.
QStringList problems(QWidget* top)
{
    QStringList cut;
    // The search is recursive and each widget is compared with its direct parent, so an overrun
    // deep in the page is reported where it happens.
    for (QWidget* w : top->findChildren<QWidget*>()) {
        // isVisibleTo asks whether the widget would show along with the window, which leaves out
        // hidden pages and controls. Child windows have no edge to keep to.
        if (!w->isVisibleTo(top) || w->isWindow())
            continue;
        // The order matters: the picture button is caught before the general button branch, so no
        // text of its own is measured.
        if (auto* label = qobject_cast<QLabel*>(w))
            checkLabel(label, cut);
        else if (qobject_cast<QImageButton*>(w))
            ;  // drawn from its picture, whose texts the skin checks
        else if (auto* button = qobject_cast<QAbstractButton*>(w))
            checkButton(button, cut);
        else if (auto* combo = qobject_cast<QComboBox*>(w))
            checkCombo(combo, cut);
        else if (auto* header = qobject_cast<QHeaderView*>(w))
            checkHeader(header, cut);
        else if (auto* spin = qobject_cast<QAbstractSpinBox*>(w))
            checkSpin(spin, cut);
        // Only the edge check is skipped here. The texts of a scrolled widget have already been
        // checked above.
        if (scrolled(w))
            continue;
        // The search field's edit tucks its left frame under the field's edge.
        if (w->parentWidget()->inherits("lineedit"))
            continue;
        // geometry() is in the parent's coordinates, so the parent's rectangle starts at 0,0. A
        // control at x 700 and 60 wide in a holder of 750 would end at 760 and is reported.
        const QWidget* holder = w->parentWidget();
        if (!QRect(QPoint(0, 0), holder->size()).contains(w->geometry()))
            cut << QStringLiteral("%1 at %2,%3 %4x%5 runs past %6 (%7x%8)")
                       .arg(where(w))
                       .arg(w->x()).arg(w->y()).arg(w->width()).arg(w->height())
                       .arg(where(holder)).arg(holder->width()).arg(holder->height());
    }
    return cut;
}

// Closes every modal dialog as it shows (the "scan over" notices and such),
// after looking at it as at a page when given somewhere to put what it finds.
class DialogCloser : public QObject {
public:
    // With a list, each dialog's problems are appended to it under the dialog's class name, so the
    // list must outlive the closer. Without one, dialogs are closed and not examined.
    explicit DialogCloser(QStringList* cut = nullptr, const QString& size = QString())
    {
        // A modal dialog runs an event loop of its own inside the call that opened it. The timer
        // keeps firing in that loop, which is how the dialog gets closed while the test's code is
        // still waiting in the click.
        connect(&m_timer, &QTimer::timeout, this, [this, cut, size] {
            auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            // A dialog stays active until its deferred close runs, and must not be examined twice.
            // The guarded pointers turn null when a dialog is deleted, so a later dialog at the
            // same address is not taken for one already seen.
            if (!d || m_seen.contains(d))
                return;
            m_seen << d;
            const QString name = QString::fromLatin1(d->metaObject()->className());
            if (cut && !d->inherits("QFileDialog")) {
                for (const QString& c : problems(d))
                    *cut << name + ": " + c;
                const QByteArray shots = qgetenv("KX_SCREENSHOT_DIR");
                if (!shots.isEmpty())
                    d->grab().save(QString::fromLocal8Bit(shots) + "/dialog-" + name + "-" + size + ".png");
            }
            // Closing is put off until this handler has returned. The dialog is the context of the
            // call, so the call is dropped if the dialog is deleted first. Result 0 is a
            // rejection.
            QTimer::singleShot(0, d, [d] { d->done(0); });
        });
        m_timer.start(10);
    }

private:
    QTimer m_timer;
    QList<QPointer<QDialog>> m_seen;
};

// Walks the tree from the top, parents before children, and gives the first item whose first
// column starts with the text, or null.
QTreeWidgetItem* firstWith(QTreeWidget* tree, const QString& start)
{
    for (QTreeWidgetItemIterator it(tree); *it; ++it)
        if ((*it)->text(0).startsWith(start))
            return *it;
    return nullptr;
}

// Searches all levels below the folder, so callers need not know which subfolders a recovery
// creates. A folder that does not exist yet gives an empty list, which lets callers poll with it.
QStringList filesUnder(const QString& dir, const QString& name)
{
    QStringList found;
    QDirIterator it(dir, {name}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        found << it.next();
    return found;
}

// Matches only the start of the text, case-sensitively. Hidden labels are found too, which
// searchFirstDisk relies on.
QLabel* labelStarting(QWidget* page, const QString& start)
{
    for (QLabel* l : page->findChildren<QLabel*>())
        if (l->text().startsWith(start))
            return l;
    return nullptr;
}

}  // namespace

// All tests share one window and one disk image, built once in initTestCase. Every page walk
// starts by going home, so it does not depend on where the previous one stopped. Findings gather
// in m_cut and are judged only at the end of everyPageFits.
class KestrixPageFitTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void everyPageFits_data();
    void everyPageFits();
    void searchHintLooksLikeOtherSubtitles();
    void browserRecoverThatCannotStartIsTold();
    void cleanupTestCase();

private:
    void look(const QString& page);
    // Part of the screenshot names, so that the pictures of the two font rows do not overwrite
    // each other.
    QString sizeName() const { return m_points ? QStringLiteral("%1pt").arg(m_points) : QStringLiteral("default"); }
    void viewModes(QWidget* window, const QString& page);
    void pagesOfTheDisks();
    QWidget* scanFirstPartition(QPoint homeButton, QPoint scanButton);
    void lostFileResults();
    void rawResults();
    PartitionInfoDlg* searchFirstDisk();
    void partitionResults();
    PartitionRecoveryPage* openBrowser(bool lookAtSearch);
    // Returns its result through a pointer because QVERIFY leaves the function with a plain
    // return, which only a void function allows. openBrowser wraps it for callers that want the
    // value.
    void walkToBrowser(bool lookAtSearch, PartitionRecoveryPage** found);
    void savedScans();
    void backupPages();

    QTemporaryDir m_dir;
    MainWindow* m_window = nullptr;
    QString m_backupRoot;
    // Point size of the running row, 0 for the program's own font. It only feeds sizeName; the
    // font itself is set in everyPageFits.
    int m_points = 0;
    QStringList m_cut;  // what the pages looked at so far cut or pushed out
};

void KestrixPageFitTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // The log path, the index path, the disk and the backup root are all set before the window is
    // created, so that it starts with them in place and works on the temporary folder.
    qputenv("KESTRIX_USAGE_LOG", m_dir.filePath("usage.log").toUtf8());
    SavedScanIndex::setIndexPath(m_dir.filePath("data"));
    const std::string dir = m_dir.path().toStdString();
    // A FAT16 volume with deleted pictures and music, beside an NTFS volume.
    const std::string fat = dir + "/fat.img";
    QVERIFY(mkfsFat(fat, kFsBytes, 16, "PHOTOS"));
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    QVERIFY(picture.save(m_dir.filePath("p.jpg"), "JPEG"));
    QVERIFY(writeFile(dir + "/song", patternBytes(5000, 3)));
    // Each row is a tool and its arguments. One picture and the song are deleted again, which
    // gives the scans something to find, while kept.jpg stays.
    const std::vector<std::vector<std::string>> ops = {
        {"mmd", "::/DCIM"},
        {"mcopy", dir + "/p.jpg", "::/DCIM/A holiday picture with a long name.jpg"},
        {"mcopy", dir + "/p.jpg", "::/kept.jpg"},
        {"mcopy", dir + "/song", "::/My song.mp3"},
        {"mdel", "::/DCIM/A holiday picture with a long name.jpg"},
        {"mdel", "::/My song.mp3"}};
    for (const auto& op : ops)
        QCOMPARE(mtools(op[0], fat, std::vector<std::string>(op.begin() + 1, op.end())).status, 0);
    const std::string ntfs = dir + "/ntfs.img";
    QVERIFY(mkntfs(ntfs, kFsBytes, 4096, "DOCUMENTS"));
    // photo.jpg is a copy of p.jpg. browserRecoverThatCannotStartIsTold recovers it by that name
    // and compares the bytes with p.jpg, so both must be kept in step.
    QCOMPARE(ntfsFixture(ntfs, {"mkdir", "/Documents", "add", "/Documents/A yearly report with a long name.txt",
                                dir + "/song", "add", "/photo.jpg", dir + "/p.jpg"})
                 .status,
             0);
    const std::string disk = dir + "/disk.img";
    // Types 0x6 and 0x7 are the partition table's codes for FAT16 and NTFS. The NTFS volume is
    // needed by walkToBrowser, which fails when the search lists none.
    QVERIFY(dosDiskOf(disk, {{kFatStart, fat, 0x6}, {kNtfsStart, ntfs, 0x7}}));
    qputenv("KESTRIX_DISKS", QByteArray::fromStdString(disk));
    m_backupRoot = m_dir.filePath("backups");
    // The only folder under the backup root. backupPages opens the first folder it finds there.
    const QString backup = m_backupRoot + "/0123456789abcdef0123456789abcdef01234567";
    QVERIFY(QDir().mkpath(backup));
    kx::iosfix::BackupGenerator gen(backup.toStdString());
    QVERIFY(gen.makeAll({}));
    qputenv("KESTRIX_BACKUP_ROOT", m_backupRoot.toUtf8());
    // One window for the whole run, as the program has.
    m_window = new MainWindow;
    m_window->show();
    // Pages are measured only once the window is really on the screen.
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
}

void KestrixPageFitTest::cleanupTestCase()
{
    // The window goes first; the temporary folder with the disk image is removed later, together
    // with the test object.
    delete m_window;
    m_window = nullptr;
}

void KestrixPageFitTest::everyPageFits_data()
{
    QTest::addColumn<int>("points");  // 0: the program's own font
    QTest::newRow("program font") << 0;
    QTest::newRow("11 pt desktop font") << 11;
}

// Checks the window as it stands and, when asked, keeps a picture of it.
void KestrixPageFitTest::look(const QString& page)
{
    // Pending layout and resize events must be handled first, or the widgets would be measured at
    // sizes they are about to lose.
    QApplication::processEvents();
    // Measured before the optional picture is taken, so setting KX_SCREENSHOT_DIR does not change
    // the result.
    const QStringList cut = problems(m_window);
    const QByteArray shots = qgetenv("KX_SCREENSHOT_DIR");
    if (!shots.isEmpty()) {
        (void)QTest::qWaitFor([] { return false; }, 200);  // let painting settle
        m_window->grab().save(QString::fromLocal8Bit(shots) + "/" + page + "-" + sizeName() + ".png");
    }
    for (const QString& c : cut)
        m_cut << page + ": " + c;
}

void KestrixPageFitTest::everyPageFits()
{
    QFETCH(int, points);
    m_points = points;
    const QFont saved = QApplication::font();
    // Restores the font however the function is left, so a failed check cannot carry the larger
    // font into the following tests.
    auto restore = qScopeGuard([&saved] { QApplication::setFont(saved); });
    if (points > 0) {
        QFont bigger = saved;
        bigger.setPointSize(points);
        // The window already exists, so the new font reaches it as a change to living widgets.
        // Dialogs opened later are created under it.
        QApplication::setFont(bigger);
    }
    // The list belongs to the test object and would otherwise still hold the findings of the
    // previous row.
    m_cut.clear();
    m_window->ShowWordDlg(SHOW_HOME);
    look(QStringLiteral("home"));
    // Each walk stops at its first failed step; the others still run.
    pagesOfTheDisks();
    lostFileResults();
    rawResults();
    partitionResults();
    savedScans();
    backupPages();
    m_window->ShowWordDlg(SHOW_HOME);
    // Each finding gets a line of its own in the log, while the check below gives only their
    // number.
    for (const QString& c : m_cut)
        qWarning("%s", qPrintable(c));
    QVERIFY2(m_cut.isEmpty(), qPrintable(QStringLiteral("%1 cut texts or controls past an edge").arg(m_cut.size())));
}

// Pages 1, 3 and 6 with a partition chosen.
void KestrixPageFitTest::pagesOfTheDisks()
{
    const struct {
        QPoint button;
        const char* name;
    } pages[] = {{kHomeRaw, "page1-raw-disks"}, {kHomePartition, "page3-partition-disks"},
                 {kHomeLost, "page6-lost-disks"}};
    for (const auto& p : pages) {
        // Going home each time is needed because the three buttons are on the home page.
        m_window->ShowWordDlg(SHOW_HOME);
        KX_CLICK(buttonAt(m_window->currentPage(), p.button));
        QWidget* page = m_window->currentPage();
        auto* tree = page->findChild<QTreeWidget*>();
        QVERIFY(tree && tree->topLevelItemCount() > 0);
        tree->expandAll();
        QTreeWidgetItem* item = tree->topLevelItem(0);
        // Takes the first partition, or the disk itself when it has none.
        if (item->childCount() > 0)
            item = item->child(0);
        clickIndex(tree, itemIndex(tree, item));
        look(QString::fromLatin1(p.name));
    }
}

// From home to a disk page, the first partition chosen and Scan pressed:
// the page shown then, or null when the page lists no partition.
QWidget* KestrixPageFitTest::scanFirstPartition(QPoint homeButton, QPoint scanButton)
{
    m_window->ShowWordDlg(SHOW_HOME);
    KX_CLICK_OR_RETURN(buttonAt(m_window->currentPage(), homeButton), nullptr);
    QWidget* disks = m_window->currentPage();
    auto* tree = disks->findChild<QTreeWidget*>();
    if (!tree || tree->topLevelItemCount() == 0 || tree->topLevelItem(0)->childCount() == 0)
        return nullptr;
    clickIndex(tree, itemIndex(tree, tree->topLevelItem(0)->child(0)));
    KX_CLICK_OR_RETURN(buttonAt(disks, scanButton), nullptr);
    // This is whatever page is current after the click. Callers cast it to the window they expect,
    // so a click that opened nothing fails there.
    return m_window->currentPage();
}

void KestrixPageFitTest::lostFileResults()
{
    // Must exist before the scan starts and live until the function ends: the notice at the end of
    // the scan is modal and would block the wait below. Dialogs seen on the way are checked into
    // m_cut.
    DialogCloser closer(&m_cut, sizeName());
    auto* scan = qobject_cast<LostFileScanDlg*>(scanFirstPartition(kHomeLost, kLostScan));
    QVERIFY(scan);
    // Looked at before waiting, so that the page is also checked in the state it has right after
    // Scan is pressed.
    look(QStringLiteral("page7-lost-file-scanning"));
    QVERIFY(QTest::qWaitFor([scan] { return scan->scanFinished(); }, kWaitMs));
    // The bracket before the count is part of the search, so a class whose name merely begins with
    // jpg does not match.
    QTreeWidgetItem* jpg = firstWith(scan->classTree(), QStringLiteral("jpg("));
    QVERIFY(jpg);
    scan->classTree()->setCurrentItem(jpg);
    look(QStringLiteral("page7-lost-file-results"));
    viewModes(scan, QStringLiteral("page7-lost-file"));
    // The filter dialog, looked at by the closer.
    KX_CLICK(buttonAt(scan, kFilterButton));
}

void KestrixPageFitTest::rawResults()
{
    DialogCloser closer(&m_cut, sizeName());
    auto* scan = qobject_cast<QScaningDlg*>(scanFirstPartition(kHomeRaw, kRawScan));
    QVERIFY(scan);
    auto* classes = scan->findChild<QTreeWidget*>();
    // A finished scan is not enough: the worker must be idle and the class tree must have its
    // counted top item. The item is tested for null before its text is read, since the tree may
    // still be empty.
    QVERIFY(QTest::qWaitFor(
        [&] {
            return scan->scanFinished() && !scan->workerBusy() && classes->topLevelItem(0) &&
                   classes->topLevelItem(0)->text(0).startsWith(QStringLiteral("All files("));
        },
        kWaitMs));
    classes->expandAll();
    QTreeWidgetItem* jpg = firstWith(classes, QStringLiteral("jpg"));
    // Without a picture class the top item is selected, so the page still shows results.
    if (!jpg)
        jpg = firstWith(classes, QStringLiteral("All files("));
    clickIndex(classes, itemIndex(classes, jpg));
    look(QStringLiteral("page2-raw-results"));
    viewModes(scan, QStringLiteral("page2-raw"));
}

// The list and thumbnail views of a result window, then back to the preview.
void KestrixPageFitTest::viewModes(QWidget* window, const QString& page)
{
    // The preview comes last and has an empty name. It only puts the window back, and is not
    // looked at again because the caller has already done so.
    const struct {
        QPoint button;
        const char* name;
    } modes[] = {{kListViewButton, "-list"}, {kThumbViewButton, "-thumbnails"}, {kPreviewButton, ""}};
    for (const auto& m : modes) {
        QImageButton* b = buttonAt(window, m.button);
        QVERIFY2(b, m.name);
        // A disabled button means this window does not offer the view now, which is not a failure.
        if (!b->isEnabled())
            continue;
        QTest::mouseClick(b, Qt::LeftButton);
        if (*m.name)
            look(page + QLatin1String(m.name));
    }
}

// On page 3: the first disk chosen and searched; the search page once the
// search is over, or null.
PartitionInfoDlg* KestrixPageFitTest::searchFirstDisk()
{
    QWidget* page3 = m_window->currentPage();
    auto* drives = page3 ? page3->findChild<QTreeWidget*>() : nullptr;
    if (!drives || drives->topLevelItemCount() == 0)
        return nullptr;
    // The top row is the disk itself, not one of its partitions, unlike the choice made in
    // scanFirstPartition.
    clickIndex(drives, drives->model()->index(0, 0));
    KX_CLICK_OR_RETURN(buttonAt(page3, kSearchScan), nullptr);
    auto* search = qobject_cast<PartitionInfoDlg*>(m_window->currentPage());
    // The hint exists while the search runs but stays hidden. Its becoming visible is taken as the
    // sign that the search is over.
    QLabel* hint = search ? labelStarting(search, QStringLiteral("Please select partition")) : nullptr;
    if (!hint || !QTest::qWaitFor([hint] { return hint->isVisible(); }, kWaitMs))
        return nullptr;
    return search;
}

void KestrixPageFitTest::partitionResults()
{
    PartitionRecoveryPage* browser = openBrowser(true);
    QVERIFY(browser);
    look(QStringLiteral("page5-partition-browser"));
}

// Page 3, the search of the disk, then the browser of its NTFS volume with
// the root's files listed; page 5 is looked at on the way when asked.
PartitionRecoveryPage* KestrixPageFitTest::openBrowser(bool lookAtSearch)
{
    // Stays null when any step of the walk fails, because the walk writes it as its very last act.
    PartitionRecoveryPage* found = nullptr;
    walkToBrowser(lookAtSearch, &found);
    return found;
}

void KestrixPageFitTest::walkToBrowser(bool lookAtSearch, PartitionRecoveryPage** found)
{
    DialogCloser closer;
    m_window->ShowWordDlg(SHOW_HOME);
    KX_CLICK(buttonAt(m_window->currentPage(), kHomePartition));
    PartitionInfoDlg* search = searchFirstDisk();
    QVERIFY(search);
    QTableWidget* table = search->table();
    // Column 2 holds the file system's name. If several rows say NTFS, the last one is used.
    int ntfsRow = -1;
    for (int r = 0; r < table->rowCount(); ++r)
        if (table->item(r, 2) && table->item(r, 2)->text() == QLatin1String("NTFS"))
            ntfsRow = r;
    QVERIFY(ntfsRow >= 0);
    clickIndex(table, table->model()->index(ntfsRow, 0));
    if (lookAtSearch)
        look(QStringLiteral("page5-partition-search"));
    KX_CLICK(buttonAt(search, kSearchNext));
    // Asked of the search page after Next was clicked, as the browser belongs to that page.
    PartitionRecoveryPage* browser = search->browser();
    QVERIFY(browser);
    QTreeWidgetItem* root = browser->folderTree()->topLevelItem(0);
    QVERIFY(root);
    root->setExpanded(true);
    clickIndex(browser->folderTree(), itemIndex(browser->folderTree(), root));
    // The files are listed some time after the click on the root, so the table may be empty at
    // first.
    QVERIFY(QTest::qWaitFor([browser] { return browser->fileTable()->rowCount() > 0; }, kWaitMs));
    *found = browser;
}

// The browser's Recover whose copier cannot start says so, and the page
// stays usable: the next Recover copies.
void KestrixPageFitTest::browserRecoverThatCannotStartIsTold()
{
    PartitionRecoveryPage* browser = openBrowser(false);
    QVERIFY(browser);
    QTableWidget* table = browser->fileTable();
    int photo = -1;
    for (int r = 0; r < table->rowCount(); ++r)
        if (table->item(r, 0) && table->item(r, 0)->text() == QLatin1String("photo.jpg"))
            photo = r;
    QVERIFY(photo >= 0);
    // Recover works on checked files, so the box is ticked rather than the row merely selected.
    clickCheck(table, table->model()->index(photo, 0));
    pthread_attr_t old;
    // The default attributes apply to the whole process, so the old ones are kept to be put back.
    QCOMPARE(pthread_getattr_default_np(&old), 0);
    pthread_attr_t huge;
    pthread_attr_init(&huge);
    // 2^46 bytes, which is 64 TiB.
    QCOMPARE(pthread_attr_setstacksize(&huge, size_t{1} << 46), 0);
    // Covers the checks that may leave early. On the normal path the second answer below has
    // already put the old attributes back.
    auto restore = qScopeGuard([&old] { pthread_setattr_default_np(&old); });
    const QString first = m_dir.filePath("cannot-start");
    QString told;
    {
        // Threads made once the destination is given ask for a stack no machine gives.
        ModalAnswers answers({[first, &huge](QWidget* w) {
                                  auto* edit = w->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                                  QVERIFY(edit);
                                  edit->setText(first);
                                  pthread_setattr_default_np(&huge);
                                  QTest::keyClick(edit, Qt::Key_Return);
                              },
                              [&told, &old](QWidget* w) {
                                  // Put back first of all, so that nothing started from here on
                                  // fails for want of a stack.
                                  pthread_setattr_default_np(&old);
                                  if (auto* label = w->findChild<QLabel*>())
                                      told = label->text();
                                  if (auto* d = qobject_cast<QDialog*>(w))
                                      d->done(0);
                              }});
        QTest::mouseClick(browser->recoverButton(), Qt::LeftButton);
        // Both dialogs must have appeared. A copier that failed silently would leave the count at
        // 1 and fail here.
        QTRY_COMPARE_WITH_TIMEOUT(answers.answered(), 2, 10000);
    }
    QCOMPARE(told, QStringLiteral("The recovery could not be started."));
    QVERIFY(browser->recoverButton()->isEnabled());
    // Threads start again: the same page copies the file.
    const QString second = m_dir.filePath("started");
    {
        // The first answer gives a new destination, and the two rejections are ready for the
        // dialogs that follow.
        ModalAnswers answers({[second](QWidget* w) {
                                  auto* edit = w->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                                  QVERIFY(edit);
                                  edit->setText(second);
                                  QTest::keyClick(edit, Qt::Key_Return);
                              },
                              rejectIt(), rejectIt()});
        QTest::mouseClick(browser->recoverButton(), Qt::LeftButton);
        // Waiting for a non-empty list also makes the first() on the next line valid.
        QTRY_VERIFY_WITH_TIMEOUT(!filesUnder(second, QStringLiteral("photo.jpg")).isEmpty(), 20000);
        QFile copy(filesUnder(second, QStringLiteral("photo.jpg")).first());
        QVERIFY(copy.open(QIODevice::ReadOnly));
        QFile original(m_dir.filePath("p.jpg"));
        QVERIFY(original.open(QIODevice::ReadOnly));
        QCOMPARE(copy.readAll(), original.readAll());
    }
    m_window->ShowWordDlg(SHOW_HOME);
}

void KestrixPageFitTest::savedScans()
{
    // The long path tries the list's columns with more text than they can be expected to hold, and
    // the short one beside it gives the ordinary case.
    const QString folder = m_dir.filePath("saved scans of a very long folder name/that goes on and on");
    QVERIFY(QDir().mkpath(folder));
    const QStringList files = {folder + "/velorum.res", m_dir.filePath("short.res")};
    QStringList entries;
    for (const QString& f : files) {
        QFile out(f);
        QVERIFY(out.open(QIODevice::WriteOnly));
        // Plain filler. This test lists and selects the entries but does not open them.
        out.write(QByteArray(2000, 'x'));
        entries << f;
    }
    // The index is written before the page is opened, so that the page finds both entries when it
    // builds its list.
    QVERIFY(SavedScanIndex::rewrite(entries));
    m_window->ShowWordDlg(SHOW_HOME);
    KX_CLICK(buttonAt(m_window->currentPage(), kHomeSaved));
    auto* page = qobject_cast<ResumeRecovery*>(m_window->currentPage());
    QVERIFY(page);
    QTreeWidget* list = page->listView();
    QVERIFY2(list->topLevelItemCount() > 0, qPrintable(QString::number(list->topLevelItemCount())));
    QTreeWidgetItem* row = list->topLevelItem(0);
    list->expandAll();
    // When the top row only groups others, its first child is chosen instead.
    if (row->childCount() > 0)
        row = row->child(0);
    clickIndex(list, itemIndex(list, row));
    look(QStringLiteral("page11-saved-scans"));
}

void KestrixPageFitTest::backupPages()
{
    DialogCloser closer;
    m_window->ShowWordDlg(SHOW_HOME);
    KX_CLICK(buttonAt(m_window->currentPage(), kHomeBackups));
    QWidget* picker = m_window->currentPage();
    QVERIFY(picker);
    auto* list = picker->findChild<QAbstractItemView*>();
    QVERIFY(list);
    // The picker may fill its list after it is shown, and the model itself may not be set at once.
    QVERIFY(QTest::qWaitFor([list] { return list->model() && list->model()->rowCount() > 0; }, kWaitMs));
    clickIndex(list, list->model()->index(0, 0));
    look(QStringLiteral("page9-backups"));
    QDeviceInfo info;
    // Builds the path of the first backup folder by putting the root and a slash before its name.
    QVERIFY(info.Parse(QDir(m_backupRoot).entryList(QDir::Dirs | QDir::NoDotAndDotDot).value(0).prepend(m_backupRoot + "/").toUtf8().constData()));
    // The device has to be set before the details page is asked for, so that the page opens on
    // this backup.
    m_window->SetDeviceInfo(info);
    m_window->ShowWordDlg(SHOW_ITUNES_DETAILS);
    auto* details = qobject_cast<QDetails*>(m_window->currentPage());
    QVERIFY(details);
    QTreeView* tree = details->tree();
    for (int row = 0; row < tree->model()->rowCount(); ++row) {
        const QModelIndex index = tree->model()->index(row, 0);
        clickIndex(tree, index);
        // Fetched anew after each click, because another category may be shown by another view.
        QBasePagedView* view = details->currentView();
        QVERIFY(view);
        QVERIFY(QTest::qWaitFor([view] { return !view->isRunning(); }, kWaitMs));
        // Cuts off the count and makes a file name of the rest: "Call History (12)" becomes
        // "call-history".
        const QString name = index.data().toString().section(QLatin1String(" ("), 0, 0).toLower().replace(' ', '-');
        look(QStringLiteral("page10-backup-") + name);
    }
}

// Page 5's hint is set like every other subtitle of these pages.
void KestrixPageFitTest::searchHintLooksLikeOtherSubtitles()
{
    DialogCloser closer;
    m_window->ShowWordDlg(SHOW_HOME);
    KX_CLICK(buttonAt(m_window->currentPage(), kHomePartition));
    auto* page3 = qobject_cast<PartitionRecoveyDisk*>(m_window->currentPage());
    QVERIFY(page3);
    QLabel* subtitle = labelStarting(page3, QStringLiteral("Partition Name"));
    QVERIFY(subtitle);
    // Copied before the search starts, since the page with the subtitle is left then.
    const QFont expected = subtitle->font();
    // Works on the current page, which is still the disk page opened above.
    PartitionInfoDlg* search = searchFirstDisk();
    QVERIFY(search);
    QLabel* hint = labelStarting(search, QStringLiteral("Please select partition"));
    // QFontInfo gives the family the system really uses and QFont the one asked for. Both are
    // compared, because two different requests can end in the same substitute.
    QCOMPARE(QFontInfo(hint->font()).family(), QFontInfo(expected).family());
    QCOMPARE(hint->font().family(), expected.family());
    QCOMPARE(hint->font().pointSize(), expected.pointSize());
    QCOMPARE(hint->font().weight(), expected.weight());
    m_window->ShowWordDlg(SHOW_HOME);
}

QTEST_MAIN(KestrixPageFitTest)
#include "page_fit_test.moc"
