// End-to-end tests of the iPhone backup pages: the main window is built, its
// home page's iPhone button opens the picker, and the details page is driven
// through its tree, tables, thumbnails and buttons over backups generated at
// test time. Modal dialogs are answered from a timer that waits for them.
#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QStyleOptionViewItem>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

#include <QScrollBar>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "biff_reader.h"
#include "details.h"
#include "device_mgr.h"
#include "home_widget.h"
#include "ios_backup_fixture.h"
#include "itunes_device.h"
#include "list_views.h"
#include "main_window.h"
#include "photo_serial_dlg.h"
#include "photo_views.h"
#include "thumb_viewer.h"

using kx::iosfix::BackupGenerator;
using kx::iosfix::BackupOptions;

namespace {

// Answers the next modal dialog (waiting up to 10 s for it to appear).
void answerModal(std::function<void(QWidget*)> answer)
{
    // The timer must be armed before the action under test, since a modal dialog blocks its
    // caller. It then fires from the dialog's own event loop, and deletes itself when done.
    auto* timer = new QTimer;
    // The count is shared through a pointer because the lambda cannot change its by-value
    // captures. 1000 ticks of 10 ms make the 10 s limit; after that the timer gives up and
    // `answer` is not called.
    auto tries = std::make_shared<int>(0);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, tries, answer] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal && ++*tries < 1000)
            return;
        // Stopped before `answer` runs: an answer can open a further dialog whose event loop would
        // otherwise fire this timer a second time.
        timer->stop();
        timer->deleteLater();
        if (modal)
            answer(modal);
    });
    timer->start();
}

// Answers the next message box, keeping its text.
void answerMessage(QString* text)
{
    answerModal([text](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        // In a lambda QVERIFY returns from the lambda alone. The test is marked as failed, but the
        // code that opened the dialog goes on by itself.
        QVERIFY(box);
        *text = box->text();
        box->button(QMessageBox::Ok)->click();
    });
}

// Answers the next file dialog with `path`.
void answerFileDialog(const QString& path)
{
    answerModal([path](QWidget* w) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        QVERIFY(dialog);
        // AnyFile is the mode of a save dialog, where the name need not exist yet. In the other
        // modes, such as choosing a folder, the dialog is first moved to the path.
        if (dialog->fileMode() != QFileDialog::AnyFile)
            dialog->setDirectory(path);
        dialog->selectFile(path);
        // accept() is protected in QFileDialog, so it is called by name through the meta-object.
        // The direct connection runs it within this call, before the lambda returns.
        QMetaObject::invokeMethod(dialog, "accept", Qt::DirectConnection);
    });
}

// The count comes from the sqlite3 command line tool, so the expected number does not pass through
// the code under test. It opens the file read-only and leaves the backup as it was. The result is
// empty if the tool cannot start, takes over 30 s or prints nothing.
QString sqliteCount(const QString& db, const QString& sql)
{
    QProcess p;
    p.start(QStringLiteral("sqlite3"), {QStringLiteral("-readonly"), db, sql});
    if (!p.waitForFinished(30000))
        return QString();
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

QString rowText(QDetails* page, RecoverType type)
{
    // This builds the plain "label (count)" form from the item's fields. It does not show what the
    // tree displays: a row marked partial or unreadable differs from it, and shownRow() reads that
    // text from the model.
    tagTreeItem* item = page->item(type);
    return item ? QStringLiteral("%1 (%2)").arg(item->label).arg(item->count) : QString();
}

// What the tree shows on a category's row.
QString shownRow(QDetails* page, RecoverType type)
{
    QAbstractItemModel* model = page->tree()->model();
    for (int row = 0; row < model->rowCount(); ++row) {
        const QModelIndex index = model->index(row, 0);
        // Rows are matched by the item pointer stored in the index, because a category's
        // RecoverType value is not its row number.
        if (index.internalPointer() == page->item(type))
            return index.data().toString();
    }
    return QString();
}

void clickTree(QDetails* page, RecoverType type)
{
    QTreeView* tree = page->tree();
    for (int row = 0; row < tree->model()->rowCount(); ++row) {
        const QModelIndex index = tree->model()->index(row, 0);
        if (index.internalPointer() == page->item(type)) {
            // visualRect() gives a usable place only for a row inside the viewport, so the row is
            // scrolled into view before the click is aimed.
            tree->scrollTo(index);
            QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(index).center());
            return;
        }
    }
    // QFAIL leaves only this helper. The caller runs on with the old view, so later failures in
    // the same test may just follow from this one.
    QFAIL("category row not found");
}

// Clicks the tick box of a table row.
void clickTick(QTableView* table, int row)
{
    const QModelIndex index = table->model()->index(row, 0);
    table->scrollTo(index);
    QStyleOptionViewItem option;
    option.initFrom(table);
    option.rect = table->visualRect(index);
    // The style reserves room for a tick box only if the option says the item has one. With the
    // flag set, it returns the rectangle where the box is drawn, and the click lands there under
    // any style or font.
    option.features |= QStyleOptionViewItem::HasCheckIndicator;
    const QRect box = table->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, table);
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, box.center());
}

void clickHeaderBox(QListPagedView* view)
{
    // The header's box is hit by its position in the header's viewport, as it is not a widget the
    // test could ask for. The point must stay inside the first section.
    QTest::mouseClick(view->header()->viewport(), Qt::LeftButton, {}, QPoint(17, 10));
}

int tickedCount(IRecoverBase* engine)
{
    // Counted over the engine's records, not over the table's rows, so ticks on records hidden by
    // the deleted-only filter are included.
    int n = 0;
    for (quint64 i = 0; i < engine->GetItemCount(); ++i)
        n += engine->GetItem(i)->checked ? 1 : 0;
    return n;
}

// Opens the file the program hands to the desktop instead of a file browser.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    // The list grows over the whole test run, because one catcher serves all tests. A test that
    // checks its size clears it first.
    QList<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls << url; }
};

void makeBackup(const QString& folder, const BackupOptions& options = {})
{
    QDir().mkpath(folder);
    BackupGenerator gen(folder.toStdString());
    // The generator's result is checked here, so a backup that could not be written fails the test
    // at its cause and not later as a wrong count.
    QVERIFY(gen.makeAll(options));
}

// A whole backup turned into one of the generator's variants.
void makeVariant(const QString& folder, kx::iosfix::BackupVariant variant)
{
    QDir().mkpath(folder);
    BackupGenerator gen(folder.toStdString());
    // The variant is applied to a finished backup, so makeAll() has to come first. Whatever the
    // variant leaves alone is the same as in makeBackup().
    QVERIFY(gen.makeAll());
    QVERIFY(gen.applyVariant(variant));
}

// The categories whose files the manifest lists.
const RecoverType kManifestFed[] = {RT_MESSAGE_ATTACHMENT, RT_CAMERA_ROLL, RT_VOICE_MEMO};

QImageButton* homeButtonAt(QWidget* home, QPoint pos)
{
    // The home page's buttons are told apart by their place on the page. A changed layout gives
    // null here, which the callers check before they click.
    for (QImageButton* b : home->findChildren<QImageButton*>())
        if (b->pos() == pos)
            return b;
    return nullptr;
}

void shoot(QWidget* w, const char* name)
{
    // Does nothing unless the variable names a folder, so ordinary runs write no pictures.
    const QByteArray dir = qgetenv("KX_SCREENSHOT_DIR");
    if (dir.isEmpty())
        return;
    // Pending layout and paint events are handled first; without this the picture could show the
    // state before the last click.
    QApplication::processEvents();
    w->window()->grab().save(QString::fromUtf8(dir) + QLatin1Char('/') + QLatin1String(name) + ".png");
}

}  // namespace

// The tests share one temporary folder and one URL catcher, and each builds its backups in a
// subfolder of its own. The ones that go through the picker also set KESTRIX_BACKUP_ROOT, which
// stays set for the process until it is replaced or unset.
class PagesTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void descriptionParse_data();
    void descriptionParse();
    void discovery();
    void pickerRowsAndNotices();
    void detailsCountsAndViews();
    void listTicksFilterAndExport();
    void thumbnailViews();
    void thumbnailReports();
    void runningViewRefusesWalks();
    void backDuringRuns();
    void newerLayoutSaysSo();
    void workFolderAloneRemoved();
    void doubleBackWhileStopping();
    void hostileBackupsAreTold();
    void countSkipsAreNamed();
    void oddFolderNamesOpenAsPlainOnes();
    void damagedDatabasesAreTold();
    void damagedManifestIsTold_data();
    void damagedManifestIsTold();
    void manifestFilesCountOnceAndMissingAttachmentsAreNamed();
    void damagedMessagePageCountsWhatReadingGives();
    void pickerTakesTruthValuesAndListsRefusals();
    void tablesFitTheirPane();
    void realDatabasesCountLikeSqlite();

private:
    // Gives a new window that the caller owns and wraps in a unique_ptr, or null if the folder is
    // not taken as a backup.
    MainWindow* openDetails(const QString& root);

    QTemporaryDir m_tmp;
    UrlCatcher m_urls;
};

void PagesTest::initTestCase()
{
    QVERIFY(m_tmp.isValid());
    // From here on, a file URL that the program hands to the desktop is recorded in m_urls, and no
    // file browser opens during the tests.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &m_urls, "open");
}

// ---- description ----

void PagesTest::descriptionParse_data()
{
    QTest::addColumn<QString>("info");      // "full", "nameOnly", "displayOnly", "lower", "none"
    QTest::addColumn<QString>("manifest");  // "plain", "encrypted", "noKey", "none", or IsEncrypted's XML
    QTest::addColumn<bool>("listed");
    QTest::addColumn<bool>("locked");
    QTest::newRow("plain") << "full" << "plain" << true << false;
    QTest::newRow("encrypted") << "full" << "encrypted" << true << true;
    // A backup is listed only when it is known whether it is encrypted, so a missing manifest and
    // a manifest without the key both keep it off the list.
    QTest::newRow("no manifest") << "full" << "none" << false << false;
    QTest::newRow("no IsEncrypted") << "full" << "noKey" << false << false;
    // The device name alone is enough for a listing. The next row has a display name and a product
    // type but no device name, and is not taken.
    QTest::newRow("name only") << "nameOnly" << "plain" << true << false;
    QTest::newRow("display and product only") << "displayOnly" << "plain" << false << false;
    QTest::newRow("lower-case info.plist") << "lower" << "plain" << false << false;
    // IsEncrypted in other forms is taken for its truth value.
    QTest::newRow("IsEncrypted 1") << "full" << "<integer>1</integer>" << true << true;
    QTest::newRow("IsEncrypted 0") << "full" << "<integer>0</integer>" << true << false;
    QTest::newRow("IsEncrypted YES") << "full" << "<string>YES</string>" << true << true;
    QTest::newRow("IsEncrypted NO") << "full" << "<string>NO</string>" << true << false;
    QTest::newRow("IsEncrypted a date") << "full" << "<date>2013-03-19T12:00:00Z</date>" << false << false;
}

void PagesTest::descriptionParse()
{
    QFETCH(QString, info);
    QFETCH(QString, manifest);
    QFETCH(bool, listed);
    QFETCH(bool, locked);
    // The row's tag becomes the folder name, so no row finds files that another row has written.
    const QString folder = m_tmp.filePath(QStringLiteral("parse/") + QTest::currentDataTag());
    QDir().mkpath(folder);
    BackupGenerator gen(folder.toStdString());
    // Writes a minimal property list with just the given keys, for the cases that the generator's
    // complete files cannot express.
    auto writeXml = [&](const QString& name, const QString& body) {
        QFile f(folder + QLatin1Char('/') + name);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>");
        f.write(body.toUtf8());
        f.write("</dict></plist>\n");
    };
    if (info == QLatin1String("full")) {
        QVERIFY(gen.writeInfoPlist(kx::iosfix::PlistFormat::Xml));
    } else if (info == QLatin1String("nameOnly")) {
        writeXml(QStringLiteral("Info.plist"), QStringLiteral("<key>Device Name</key><string>Only Name</string>"));
    } else if (info == QLatin1String("displayOnly")) {
        writeXml(QStringLiteral("Info.plist"), QStringLiteral("<key>Display Name</key><string>D</string>"
                                                              "<key>Product Type</key><string>P</string>"));
    } else if (info == QLatin1String("lower")) {
        QVERIFY(gen.writeInfoPlist(kx::iosfix::PlistFormat::Xml));
        // The file keeps its full, valid content and changes only the case of its name, so this
        // row tests the name lookup alone. On a file system that ignores case the two names would
        // be the same file.
        QVERIFY(QFile::rename(folder + "/Info.plist", folder + "/info.plist"));
    }
    if (manifest == QLatin1String("plain") || manifest == QLatin1String("encrypted"))
        QVERIFY(gen.writeManifestPlist(manifest == QLatin1String("encrypted")));
    else if (manifest == QLatin1String("noKey"))
        writeXml(QStringLiteral("Manifest.plist"), QStringLiteral("<key>Version</key><string>9.1</string>"));
    else if (manifest.startsWith(QLatin1Char('<')))
        QVERIFY(gen.writeManifestPlistXml(manifest.toStdString()));

    QDeviceInfo d;
    QCOMPARE(d.Parse(folder.toUtf8().constData()), listed);
    // The path is set even when Parse() returns false, and it ends in a slash that the caller did
    // not pass.
    QCOMPARE(d.GetPath(), (folder + QLatin1Char('/')).toStdString());
    // A folder with an Info.plist that is not taken says why.
    QCOMPARE(d.IsRefused(), !listed && info != QLatin1String("lower"));
    if (!listed)
        return;
    QCOMPARE(d.IsLocked(), locked);
    if (info == QLatin1String("full")) {
        QCOMPARE(d.GetName(), std::string("Test iPhone"));
        QCOMPARE(d.GetSerial(), std::string("F2LKX0000001"));
        QCOMPARE(d.GetVersion(), std::string("10B329"));
        QCOMPARE(d.GetProductType(), std::string("iPhone5,2"));
        // 385387200 s after 2001-01-01 UTC, shown in local time.
        const QString expected = QDateTime::fromSecsSinceEpoch(978307200LL + 385387200LL, Qt::UTC)
                                     .toLocalTime()
                                     .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        // 978307200 is the Unix time of the start of 2001 in UTC, so the backup's date is
        // 978307200 + 385387200 = 1363694400 Unix seconds. The expected text is made through the
        // local time zone, so the test passes in any zone.
        QCOMPARE(QString::fromStdString(d.GetDate()), expected);
    } else {
        QCOMPARE(d.GetName(), std::string("Only Name"));
        // Fields that the property list lacks stay empty; they do not keep the listing from
        // succeeding.
        QVERIFY(d.GetDate().empty() && d.GetSerial().empty());
    }
    QDeviceInfo copy = d;
    QVERIFY(copy.Equal(&d));
    QVERIFY(!copy.Equal(nullptr));
}

void PagesTest::discovery()
{
    const QString root = m_tmp.filePath(QStringLiteral("discovery"));
    makeBackup(root + "/a/first");
    makeBackup(root + "/x/y/second");
    BackupOptions enc;
    enc.encrypted = true;
    makeBackup(root + "/locked", enc);
    // A folder with some other .plist file must not be taken for a backup; it adds nothing to the
    // count below.
    QDir().mkpath(root + "/noinfo");
    QFile(root + "/noinfo/Other.PLIST").open(QIODevice::WriteOnly);
    // A link back to the root: followed, it would recurse without end. A
    // link to a backup is not a backup of this root.
    QVERIFY(QFile::link(root, root + "/x/loop"));
    QVERIFY(QFile::link(root + "/a/first", root + "/linked"));

    QDeviceMgr mgr;
    QVERIFY(mgr.Search(root.toUtf8().constData()));
    // The three are a/first, locked and x/y/second, found at different depths. An encrypted backup
    // is listed like the others, while the folder without Info.plist and the two links add none.
    QCOMPARE(mgr.GetDeviceCount(), 3);
    QStringList paths;
    for (int i = 0; i < mgr.GetDeviceCount(); ++i)
        paths << QString::fromStdString(mgr.GetDevice(i)->GetPath());
    // In name order, whatever order the folder listing gave.
    QCOMPARE(paths, QStringList({root + "/a/first/", root + "/locked/", root + "/x/y/second/"}));
    // A negative index answers with the first device, and an index equal to the count gives null.
    QCOMPARE(mgr.GetDevice(-1), mgr.GetDevice(0));
    QVERIFY(!mgr.GetDevice(mgr.GetDeviceCount()));
    QVERIFY(mgr.Search(root.toUtf8().constData()));
    // A repeated search replaces the list. If it added to it, the count would now be 6.
    QCOMPARE(mgr.GetDeviceCount(), 3);
}

// ---- picker ----

void PagesTest::pickerRowsAndNotices()
{
    const QString root = m_tmp.filePath(QStringLiteral("picker"));
    makeBackup(root + "/plain");
    BackupOptions enc;
    enc.encrypted = true;
    makeBackup(root + "/zlocked", enc);
    // Has to be set before the click that opens the picker, because the page lists the backups
    // found under this root.
    qputenv("KESTRIX_BACKUP_ROOT", root.toUtf8());

    MainWindow window;
    window.show();
    QImageButton* iphone = homeButtonAt(window.currentPage(), QPoint(450, 290));
    QVERIFY(iphone);
    QTest::mouseClick(iphone, Qt::LeftButton);
    auto* picker = qobject_cast<QiTunesDevice*>(window.currentPage());
    QVERIFY(picker);
    QTableView* table = picker->deviceView;
    QCOMPARE(table->model()->rowCount(), 2);
    QCOMPARE(table->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Name"));
    QCOMPARE(table->model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Backup Date"));
    QCOMPARE(table->model()->headerData(2, Qt::Horizontal).toString(), QStringLiteral("Serial Number"));
    QCOMPARE(table->columnWidth(0), 200);
    QCOMPARE(table->columnWidth(2), 322);
    QCOMPARE(table->model()->index(0, 0).data().toString(), QStringLiteral("Test iPhone"));
    QCOMPARE(table->model()->index(0, 2).data().toString(), QStringLiteral("F2LKX0000001"));

    // Nothing chosen.
    QString text;
    // No row is selected yet, so the scan button must answer with a message. The answer is armed
    // first because the click returns only after the box is closed.
    answerMessage(&text);
    QTest::mouseClick(picker->startScan, Qt::LeftButton);
    QCOMPARE(text, QStringLiteral("Please choose a device first!"));
    QCOMPARE(window.currentPage(), picker);

    // The encrypted backup: the notice, and the page stays.
    int lockedRow = -1;
    // The locked row is looked up in the model, so the rest of this test does not depend on the
    // order of the two backups.
    for (int r = 0; r < 2; ++r)
        if (picker->model()->GetItemData(r)->IsLocked())
            lockedRow = r;
    QVERIFY(lockedRow >= 0);
    table->selectRow(lockedRow);
    shoot(picker, "page9");
    QString notice;
    // The notice is a dialog of its own class and not a message box, so answerMessage() would not
    // fit. Its label is read before the OK click closes it.
    answerModal([&notice](QWidget* w) {
        auto* dialog = qobject_cast<QLockedDlg*>(w);
        QVERIFY(dialog);
        shoot(dialog, "locked");
        auto* label = dialog->findChild<QLabel*>(QStringLiteral("label"));
        auto* ok = dialog->findChild<QPushButton*>(QStringLiteral("m_btnOk"));
        QVERIFY2(label && ok, "the locked-backup notice has no label or no OK button");
        notice = label->text();
        QTest::mouseClick(ok, Qt::LeftButton);
    });
    QTest::mouseClick(picker->startScan, Qt::LeftButton);
    QCOMPARE(notice, QString::fromLatin1(QLockedDlg::kNotice));
    QCOMPARE(window.currentPage(), picker);

    // A double click on the other row opens it on page 10.
    const int plainRow = 1 - lockedRow;
    const QRect cell = table->visualRect(table->model()->index(plainRow, 1));
    // A single click comes first and makes the row current, as happens when a person
    // double-clicks.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, cell.center());
    QTRY_VERIFY(qobject_cast<QDetails*>(window.currentPage()));
    auto* details = qobject_cast<QDetails*>(window.currentPage());
    QCOMPARE(QString::fromStdString(details->deviceInfo().GetPath()), root + "/plain/");

    // Back returns to the picker, the picker's home button to the home page.
    QTRY_VERIFY(details->backButton()->isEnabled());
    QTest::mouseClick(details->backButton(), Qt::LeftButton);
    // The current page is asked for again; the pointer to the picker from before the details page
    // is not used any more.
    picker = qobject_cast<QiTunesDevice*>(window.currentPage());
    QVERIFY(picker);
    QTest::mouseClick(picker->resetRecoveryMode, Qt::LeftButton);
    QVERIFY(qobject_cast<QHomeWidght*>(window.currentPage()));
}

// ---- details ----

MainWindow* PagesTest::openDetails(const QString& folder)
{
    // This skips the picker: the folder is parsed directly, so a test can open the details page
    // without a search root.
    QDeviceInfo info;
    if (!info.Parse(folder.toUtf8().constData()))
        return nullptr;
    auto* window = new MainWindow;
    window->show();
    // The device has to be set before the page is shown. A details page opened without one says
    // that no backup was chosen and counts nothing.
    window->SetDeviceInfo(info);
    window->ShowWordDlg(SHOW_ITUNES_DETAILS);
    return window;
}

void PagesTest::detailsCountsAndViews()
{
    // Screenshots are taken over the run script's sample backup when given.
    QString folder = QString::fromLocal8Bit(qgetenv("KX_SCREENSHOT_BACKUP"));
    if (folder.isEmpty()) {
        folder = m_tmp.filePath(QStringLiteral("details/backup"));
        makeBackup(folder);
    }
    std::unique_ptr<MainWindow> window(openDetails(folder));
    QVERIFY(window);
    auto* page = qobject_cast<QDetails*>(window->currentPage());
    QVERIFY(page);
    QCOMPARE(page->currentView(), page->view(RT_CALL));
    QCOMPARE(page->currentView()->geometry(), QRect(207, 57, 593, 370));
    // The labels are cut at the first " (", so a row such as "Notes (3)" gives "Notes" and the
    // comparison holds whatever the counting pass has reached by then.
    QStringList labels;
    for (int row = 0; row < page->tree()->model()->rowCount(); ++row)
        labels << page->tree()->model()->index(row, 0).data().toString().section(QLatin1String(" ("), 0, 0);
    QCOMPARE(labels, QStringList({"Call History", "Contacts", "Message", "SMS Attachments", "Notes", "Safari",
                                  "Calendar", "Reminders", "Voice Memos", "Camera Roll", "Photos", "Videos"}));
    QVERIFY(!page->tree()->model()->index(0, 0).data(Qt::DecorationRole).value<QIcon>().isNull());

    // The counting pass against sqlite3 over the same files.
    BackupGenerator gen(folder.toStdString());
    // contentPath() tells under which name the backup keeps a database, so sqlite3 reads the very
    // file that the page counts.
    const QString calls = sqliteCount(QString::fromStdString(gen.contentPath(kx::iosfix::kCallHistory)),
                                      QStringLiteral("select count(ROWID) from call"));
    const QString messages = sqliteCount(QString::fromStdString(gen.contentPath(kx::iosfix::kSms)),
                                         QStringLiteral("select count(*) from message"));
    // An empty text would mean that sqlite3 failed, and a zero would let a page that counts
    // nothing pass.
    QVERIFY(!calls.isEmpty() && calls != QLatin1String("0"));
    // The counting pass runs while the event loop does, so the rows fill in with time and are
    // compared with repeated tries.
    QTRY_COMPARE(rowText(page, RT_CALL), QStringLiteral("Call History (%1)").arg(calls));
    QTRY_COMPARE(rowText(page, RT_MESSAGE), QStringLiteral("Message (%1)").arg(messages));
    QTRY_VERIFY(page->item(RT_CAMERA_ROLL)->count > 0);
    QTRY_VERIFY(page->item(RT_PHOTO)->count > 0);
    QTRY_VERIFY(page->item(RT_VOICE_MEMO)->count > 0);

    // Every category's view shows as many records as its row counts.
    const RecoverType lists[] = {RT_CALL, RT_CONTACT, RT_MESSAGE, RT_NOTE, RT_SAFARI, RT_CALENDAR, RT_REMINDER};
    for (RecoverType type : lists) {
        clickTree(page, type);
        QCOMPARE(page->currentView(), page->view(type));
        QVERIFY(page->currentView()->isVisible());
        auto* view = static_cast<QListPagedView*>(page->view(type));
        // The run must be over and the table enabled before any click: while a run is active the
        // table is disabled and would ignore the tick.
        QTRY_VERIFY(!view->isRunning());
        QTRY_VERIFY(view->table()->isEnabled());
        QVERIFY2(view->model()->rowCount() == page->item(type)->count,
                 qPrintable(QStringLiteral("%1: %2 rows").arg(rowText(page, type)).arg(view->model()->rowCount())));
        if (type == RT_MESSAGE)
            shoot(page, "messages");
        // Ticks, the header box and the deleted-only filter, then a .txt
        // export of the ticked record.
        IRecoverBase* engine = view->engine();
        const int rows = view->model()->rowCount();
        QVERIFY(rows > 0);
        clickTick(view->table(), 0);
        QCOMPARE(tickedCount(engine), 1);
        // From one ticked record the header box goes to all ticked, not to none; the second click
        // then clears them all. This leaves no ticks behind for the export below.
        clickHeaderBox(view);
        QCOMPARE(tickedCount(engine), rows);
        clickHeaderBox(view);
        QCOMPARE(tickedCount(engine), 0);
        int deleted = 0;
        for (quint64 i = 0; i < engine->GetItemCount(); ++i)
            deleted += engine->GetItem(i)->deleted ? 1 : 0;
        // The click goes near the left edge of the check box at half its height, where the
        // indicator is drawn. The widget's centre could lie past the end of a short label.
        const QPoint onBox(8, view->deletedOnlyBox()->height() / 2);
        QTest::mouseClick(view->deletedOnlyBox(), Qt::LeftButton, {}, onBox);
        QCOMPARE(view->model()->rowCount(), deleted);
        QTest::mouseClick(view->deletedOnlyBox(), Qt::LeftButton, {}, onBox);
        QCOMPARE(view->model()->rowCount(), rows);
        // The last row is the only tick at this point, so the export has exactly one record to
        // write.
        clickTick(view->table(), rows - 1);
        // The folder exists: a file dialog on a real display cannot enter a missing one.
        QVERIFY(QDir().mkpath(m_tmp.filePath(QStringLiteral("details/out"))));
        // The file is named after the type's number, so no category finds or overwrites the export
        // of another.
        const QString out = m_tmp.filePath(QStringLiteral("details/out/%1.txt").arg(int(type)));
        answerFileDialog(out);
        QTest::mouseClick(page->recoveryButton(), Qt::LeftButton);
        QFile written(out);
        QVERIFY2(written.open(QIODevice::ReadOnly) && written.size() > 0, qPrintable(out));
        // An export must not clear the ticks. The row is unticked by hand afterwards.
        QCOMPARE(view->model()->index(rows - 1, 0).data(Qt::CheckStateRole).toInt(), int(Qt::Checked));
        clickTick(view->table(), rows - 1);
    }
    const RecoverType thumbs[] = {RT_MESSAGE_ATTACHMENT, RT_CAMERA_ROLL, RT_VOICE_MEMO, RT_PHOTO};
    for (RecoverType type : thumbs) {
        clickTree(page, type);
        auto* view = static_cast<QPhotoPagedView*>(page->view(type));
        QTRY_VERIFY(!view->isRunning());
        // The viewer's own item count is compared, so a record that was read but got no thumbnail
        // would show up as a difference.
        QVERIFY2(view->viewer()->GetItemCount() == page->item(type)->count, qPrintable(rowText(page, type)));
    }
    clickTree(page, RT_CAMERA_ROLL);
    shoot(page, "camera_roll");
    clickTree(page, RT_VIDEO);
    QTRY_VERIFY(!page->view(RT_VIDEO)->isRunning());
    // The generated backup has no videos, so this view must finish its run and stay empty.
    QCOMPARE(static_cast<QPhotoPagedView*>(page->view(RT_VIDEO))->viewer()->GetItemCount(), 0);
    clickTree(page, RT_CALL);
    shoot(page, "page10");

    // Size reports: the low 32 bits; a type without a row changes nothing.
    page->OnSize(RT_MESSAGE_ATTACHMENT, (quint64(1) << 32) + 5);
    // The reported size was 2^32 + 5. Its low 32 bits are 5, and that is the number the row shows.
    QCOMPARE(page->tree()->model()->index(3, 0).data().toString(), QStringLiteral("SMS Attachments (5)"));
    const QString before = page->tree()->model()->index(10, 0).data().toString();
    page->OnSize(RT_COUNTING, 7);
    // RT_COUNTING has no row in the tree, so its report must not end up on another row.
    QCOMPARE(page->tree()->model()->index(10, 0).data().toString(), before);
}

void PagesTest::thumbnailReports()
{
    // The records are built by hand and handed straight to the view, so no engine runs and each
    // report can be checked alone. The picture's file does not exist, and the thumbnail item is
    // made all the same.
    PhotoChunk photo;
    photo.fn = "/nowhere/a.jpg";
    photo.name = "Image_000000";
    PhotoChunk other = photo;
    QProgressBar bar;
    QPhotoPagedView view;
    view.SetResponseCtrl(nullptr, &bar);
    view.OnReceive(RT_PHOTO, nullptr, 0, 10);  // progress only
    QCOMPARE(bar.maximum(), 10);
    // The bar shows how many are done, which is the reported index plus one: index 0 of 10 gives
    // 1, and index 1 gives 2 further down. A null record moves the bar and adds nothing else.
    QCOMPARE(bar.value(), 1);
    QCOMPARE(view.viewer()->GetItemCount(), 0);
    view.OnReceive(RT_CALL, &other, 1, 10);  // counted, no thumbnail
    // The view takes thumbnails only from its own type, so a call record moves the bar but leaves
    // the viewer empty.
    QCOMPARE(view.viewer()->GetItemCount(), 0);
    QCOMPARE(view.engine()->GetRef(), 1);
    QCOMPARE(bar.value(), 2);
    view.OnReceive(RT_PHOTO, &photo, 2, 10);
    QCOMPARE(view.viewer()->GetItemCount(), 1);
    // The thumbnail carries the record's address, which is the way back from a thumbnail to its
    // record.
    QCOMPARE(view.viewer()->GetItem(0)->data, static_cast<void*>(&photo));
    QCOMPARE(view.viewer()->GetItem(0)->caption, photo.name);
}

void PagesTest::listTicksFilterAndExport()
{
    const QString folder = m_tmp.filePath(QStringLiteral("export/backup"));
    makeBackup(folder);
    std::unique_ptr<MainWindow> window(openDetails(folder));
    auto* page = qobject_cast<QDetails*>(window->currentPage());
    QVERIFY(page);
    clickTree(page, RT_MESSAGE);
    auto* view = static_cast<QListPagedView*>(page->view(RT_MESSAGE));
    QTRY_VERIFY(view->table()->isEnabled());
    const int rows = view->model()->rowCount();
    // Rows 0, 1 and 2 are ticked for the exports below, so three messages are the least this test
    // can work with.
    QVERIFY(rows >= 3);
    IRecoverBase* engine = view->engine();

    // Nothing ticked: the export says so.
    QString text;
    answerMessage(&text);
    QTest::mouseClick(page->recoveryButton(), Qt::LeftButton);
    QCOMPARE(text, QString::fromLatin1(QBasePagedView::kNothingTicked));

    // One by one: the header box follows.
    for (int r = 0; r < rows; ++r)
        clickTick(view->table(), r);
    QCOMPARE(tickedCount(engine), rows);
    QCOMPARE(engine->GetRef(), 2);
    clickTick(view->table(), 0);
    // Unticking one row takes away exactly one tick, and the next click on the header box
    // completes the set again instead of clearing it.
    QCOMPARE(tickedCount(engine), rows - 1);
    QCOMPARE(engine->GetRef(), 3);
    // The header box ticks every record, then unticks them all.
    clickHeaderBox(view);
    QCOMPARE(tickedCount(engine), rows);
    QCOMPARE(view->model()->index(0, 0).data(Qt::CheckStateRole).toInt(), int(Qt::Checked));
    clickHeaderBox(view);
    QCOMPARE(tickedCount(engine), 0);

    // The deleted-only filter hides the records not marked deleted.
    int deleted = 0;
    for (quint64 i = 0; i < engine->GetItemCount(); ++i)
        deleted += engine->GetItem(i)->deleted ? 1 : 0;
    QCOMPARE(deleted, 0);  // the databases keep no deleted rows; mark one
    // The mark is set in the engine's record. The model sees it once the filter is clicked,
    // because the switch rebuilds its lists from the engine.
    engine->GetItem(1)->deleted = true;
    const QPoint onBox(8, view->deletedOnlyBox()->height() / 2);
    QTest::mouseClick(view->deletedOnlyBox(), Qt::LeftButton, {}, onBox);
    QVERIFY(view->deletedOnlyBox()->isChecked());
    QCOMPARE(view->model()->rowCount(), 1);
    // Row 0 of the filtered table is the engine's item 1, so row numbers and engine indexes part
    // ways while the filter is on.
    QCOMPARE(view->model()->record(0), engine->GetItem(1));
    // Column 3 is read to show that the red colour covers the row and not just the column with the
    // tick.
    QCOMPARE(view->model()->index(0, 3).data(Qt::ForegroundRole).value<QBrush>().color(), QColor(Qt::red));
    // The header box ticks every record, also those the filter hides.
    clickHeaderBox(view);
    QCOMPARE(tickedCount(engine), rows);
    clickHeaderBox(view);
    QCOMPARE(tickedCount(engine), 0);
    QTest::mouseClick(view->deletedOnlyBox(), Qt::LeftButton, {}, onBox);
    QCOMPARE(view->model()->rowCount(), rows);
    QVERIFY(!view->model()->index(0, 3).data(Qt::ForegroundRole).isValid());
    // The mark is taken back so that the exports below work on the backup's records as they were
    // read.
    engine->GetItem(1)->deleted = false;

    // Two records exported in each format.
    clickTick(view->table(), 0);
    // Rows 0 and 2 are ticked and row 1 is left out, so an export that wrote a run of rows instead
    // of the ticked ones would give a different result.
    clickTick(view->table(), 2);
    const QString out = m_tmp.filePath(QStringLiteral("export/out"));
    QDir().mkpath(out);
    const auto* first = static_cast<MessageChunk*>(view->model()->record(0));
    // The first record's text is the probe searched for in all three formats.
    const QString firstText = QString::fromStdString(first->contents);
    for (const char* ext : {"txt", "xml", "xls"}) {
        const QString path = out + "/messages." + ext;
        // Cleared for each format, so the check at the end of the loop means one opened folder per
        // export.
        m_urls.urls.clear();
        answerFileDialog(path);
        QTest::mouseClick(page->recoveryButton(), Qt::LeftButton);
        QFile file(path);
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(path));
        const QByteArray bytes = file.readAll();
        QVERIFY(!bytes.isEmpty());
        if (QLatin1String(ext) == QLatin1String("txt")) {
            QVERIFY(bytes.contains(firstText.toUtf8()));
        } else if (QLatin1String(ext) == QLatin1String("xml")) {
            QXmlStreamReader xml(bytes);
            // The reader reports an error only once it has reached it, so the document is read to
            // its end before hasError() is asked.
            while (!xml.atEnd())
                xml.readNext();
            QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
            QVERIFY(bytes.contains(firstText.toUtf8()));
        } else {
            // Our workbook reader: a header row and one row per ticked record.
            biff8::XlsBook book;
            std::string error;
            QVERIFY2(biff8::parseXlsFile(kx::ByteView(reinterpret_cast<const uint8_t*>(bytes.constData()),
                                                      size_t(bytes.size())),
                                         book, error),
                     error.c_str());
            QVERIFY(!book.sheets.empty());
            // Rows are numbered from 0: the header is row 0 and the two ticked records are rows 1
            // and 2.
            QCOMPARE(book.sheets[0].lastRow(), 2);
            bool found = false;
            // The text may stand in any cell, so this check does not fix the order of the exported
            // columns.
            for (const auto& row : book.sheets[0].rows)
                for (const biff8::XlsCell& cell : row)
                    found = found || QString::fromStdString(cell.text) == firstText;
            QVERIFY(found);
        }
        QCOMPARE(m_urls.urls.size(), 1);
        // The program opens the folder that holds the export, not the exported file.
        QCOMPARE(m_urls.urls.first().toLocalFile(), out);
    }
    // Saving again under a taken name and confirming the replace replaces it
    // (one more record ticked makes the new file differ).
    QFile old(out + "/messages.txt");
    QVERIFY(old.open(QIODevice::ReadOnly));
    // Kept to compare with the file after the second export; one more ticked record guarantees
    // that the new content differs.
    const QByteArray before = old.readAll();
    old.close();
    clickTick(view->table(), 1);
    // Two answers are armed at once. The first accepts the file dialog, which opens the replace
    // question and blocks inside it. The second timer then fires in that inner event loop and
    // finds the question as the active dialog.
    answerFileDialog(out + "/messages.txt");
    answerModal([](QWidget* w) {  // the dialog's own "replace?" question
        if (auto* box = qobject_cast<QMessageBox*>(w))
            box->button(QMessageBox::Yes) ? box->button(QMessageBox::Yes)->click() : box->accept();
    });
    QTest::mouseClick(page->recoveryButton(), Qt::LeftButton);
    // After a confirmed replace the old name is reused, so no numbered copy may appear beside it.
    QVERIFY(!QFile::exists(out + "/messages (2).txt"));
    QVERIFY(old.open(QIODevice::ReadOnly));
    QVERIFY(old.readAll() != before);
    old.close();
    // Hidden files are listed too: no file with XXXX in its name, as from a temporary name
    // pattern, may stay behind after the exports.
    QCOMPARE(QDir(out).entryList(QDir::Files | QDir::Hidden).filter(QStringLiteral("XXXX")).size(), 0);

    // A name without a known extension gets the chosen filter's.
    answerFileDialog(out + "/messages.doc");
    QTest::mouseClick(page->recoveryButton(), Qt::LeftButton);
    // The filter's extension is added to the typed name and does not replace its ending, so
    // messages.doc becomes messages.doc.xls.
    QVERIFY(QFile::exists(out + "/messages.doc.xls"));
    QVERIFY(!QFile::exists(out + "/messages.doc"));
}

void PagesTest::thumbnailViews()
{
    const QString folder = m_tmp.filePath(QStringLiteral("thumbs/backup"));
    makeBackup(folder);
    std::unique_ptr<MainWindow> window(openDetails(folder));
    auto* page = qobject_cast<QDetails*>(window->currentPage());
    QVERIFY(page);

    clickTree(page, RT_CAMERA_ROLL);
    auto* view = static_cast<QPhotoPagedView*>(page->view(RT_CAMERA_ROLL));
    QTRY_VERIFY(view->viewer()->isEnabled() && !view->isRunning());
    IRecoverBase* engine = view->engine();
    const int n = view->viewer()->GetItemCount();
    // Two pictures are ticked and copied further down, so fewer than two would make the later
    // counts meaningless.
    QVERIFY(n >= 2);
    QCOMPARE(quint64(n), engine->GetItemCount());
    // Each thumbnail shows its record's own file and name.
    const auto* record = static_cast<PhotoChunk*>(engine->GetItem(0));
    QCOMPARE(view->viewer()->GetItem(0)->imagePath, record->fn);
    QCOMPARE(view->viewer()->GetItem(0)->caption, record->name);

    // Ticking one cell ticks exactly that record.
    QPictureNode* cell = view->viewer()->grid()->GetItem(0);
    QVERIFY(cell);
    QTest::mouseClick(cell->checkBox(), Qt::LeftButton);
    QCOMPARE(tickedCount(engine), 1);
    // A total of one does not say which record was ticked; this makes sure that it is the one
    // behind the first cell.
    QVERIFY(engine->GetItem(0)->checked);
    QTest::mouseClick(cell->checkBox(), Qt::LeftButton);
    QCOMPARE(tickedCount(engine), 0);
    // Check All on, then off.
    QTest::mouseClick(view->viewer()->checkAllBox(), Qt::LeftButton);
    // Check All covers every record of the engine, not just the cells on the current page.
    QCOMPARE(tickedCount(engine), n);
    QTest::mouseClick(view->viewer()->checkAllBox(), Qt::LeftButton);
    QCOMPARE(tickedCount(engine), 0);

    // Nothing ticked: said so.
    QString text;
    answerMessage(&text);
    QTest::mouseClick(page->recoveryButton(), Qt::LeftButton);
    QCOMPARE(text, QString::fromLatin1(QBasePagedView::kNothingTicked));
    // Two ticked pictures copied into a folder by the progress dialog, which
    // opens the folder at the end.
    QTest::mouseClick(cell->checkBox(), Qt::LeftButton);
    QTest::mouseClick(view->viewer()->grid()->GetItem(1)->checkBox(), Qt::LeftButton);
    const QString target = m_tmp.filePath(QStringLiteral("thumbs/out"));
    QDir().mkpath(target);
    // Emptied before the export so that a single URL below can only come from this copy.
    m_urls.urls.clear();
    answerFileDialog(target);
    QTest::mouseClick(page->recoveryButton(), Qt::LeftButton);
    // The progress dialog exists as soon as the click returns, while the copy goes on as events
    // run. That is why the opened folder is waited for below.
    QVERIFY(view->serialDialog());
    shoot(view->serialDialog(), "media_dialog");
    QTRY_COMPARE(m_urls.urls.size(), 1);
    // Both paths are made absolute in the same way first, so a trailing slash in one of them makes
    // no difference.
    QCOMPARE(QDir(m_urls.urls.first().toLocalFile()).absolutePath(), QDir(target).absolutePath());
    QCOMPARE(QDir(target).entryList(QDir::Files).size(), 2);
    // A second export replaces the first dialog: one stays.
    const QString second = m_tmp.filePath(QStringLiteral("thumbs/out2"));
    QDir().mkpath(second);
    answerFileDialog(second);
    QTest::mouseClick(page->recoveryButton(), Qt::LeftButton);
    QCOMPARE(view->findChildren<QPhotoSerialDlg*>().size(), 1);
    // The list was not cleared since the first export, so the second one brings it to 2.
    QTRY_COMPARE(m_urls.urls.size(), 2);
    QCOMPARE(QDir(second).entryList(QDir::Files).size(), 2);
    // A cancelled folder dialog ends the export silently.
    answerModal([](QWidget* w) { QMetaObject::invokeMethod(w, "reject", Qt::DirectConnection); });
    QTest::mouseClick(page->recoveryButton(), Qt::LeftButton);
    // A cancelled dialog opens no folder, so the number stays where the second export left it.
    QCOMPARE(m_urls.urls.size(), 2);

    // Voice memos show the recording picture, never their own file.
    clickTree(page, RT_VOICE_MEMO);
    auto* memos = static_cast<QPhotoPagedView*>(page->view(RT_VOICE_MEMO));
    QTRY_VERIFY(!memos->isRunning());
    QVERIFY(memos->viewer()->GetItemCount() > 0);
    shoot(page, "voice_memos");
    QVERIFY(QString::fromStdString(memos->viewer()->GetItem(0)->imagePath)
                .endsWith(QLatin1String("/image/preview_recording.png")));

    // A new binding empties the viewer before the engine frees its records.
    view->Reset(folder.toUtf8().constData());
    QCOMPARE(view->viewer()->GetItemCount(), 0);
    // Reset() drops the records of the old binding at once. A viewer still holding thumbnails
    // would point at freed records, so its count is checked as well.
    QCOMPARE(engine->GetItemCount(), quint64(0));
}

void PagesTest::runningViewRefusesWalks()
{
    const QString folder = m_tmp.filePath(QStringLiteral("running/backup"));
    makeBackup(folder);
    std::unique_ptr<MainWindow> window(openDetails(folder));
    auto* page = qobject_cast<QDetails*>(window->currentPage());
    QVERIFY(page);
    auto* view = static_cast<QListPagedView*>(page->view(RT_MESSAGE));
    clickTree(page, RT_MESSAGE);
    // The first run has to be finished, so that there are rows for the new run to take away.
    QTRY_VERIFY(!view->isRunning());
    QVERIFY(view->model()->rowCount() > 0);

    // A new run: the model is emptied at once, before any record is freed,
    // and the worker waits on its first report until events run again.
    view->Reset(view->path().c_str());
    QCOMPARE(view->model()->rowCount(), 0);
    // No event is processed between this call and the checks that follow, so they see the view in
    // the middle of its run however fast the engine is.
    view->Refresh();
    QVERIFY(view->isRunning());
    QCOMPARE(view->model()->rowCount(), 0);
    QVERIFY(!view->table()->isEnabled());
    QVERIFY(!view->deletedOnlyBox()->isEnabled());
    QString text;
    answerMessage(&text);
    // Called directly and not through the page's button, because what is tested is that the view
    // itself refuses while it is reading.
    view->Recovery();
    QCOMPARE(text, QString::fromLatin1(QBasePagedView::kStillReading));
    QTRY_VERIFY(!view->isRunning());
    QVERIFY(view->deletedOnlyBox()->isEnabled());
    QVERIFY(view->model()->rowCount() > 0);
}

void PagesTest::backDuringRuns()
{
    const QString root = m_tmp.filePath(QStringLiteral("back"));
    makeBackup(root + "/backup");
    // Back leads to the picker, which lists the backups under this root; without it the page would
    // look elsewhere.
    qputenv("KESTRIX_BACKUP_ROOT", root.toUtf8());
    // During the counting pass.
    {
        std::unique_ptr<MainWindow> window(openDetails(root + "/backup"));
        auto* page = qobject_cast<QDetails*>(window->currentPage());
        // No events have run since the page was opened, so the counting pass is still under way
        // when Back is clicked.
        QVERIFY(page && page->isCounting());
        QTest::mouseClick(page->backButton(), Qt::LeftButton);
        QVERIFY(qobject_cast<QiTunesDevice*>(window->currentPage()));
    }
    // During a view's run.
    {
        std::unique_ptr<MainWindow> window(openDetails(root + "/backup"));
        auto* page = qobject_cast<QDetails*>(window->currentPage());
        QVERIFY(page);
        clickTree(page, RT_MESSAGE);
        // The second category is chosen without waiting for the first, so Back can meet two runs
        // that have not ended.
        clickTree(page, RT_CAMERA_ROLL);
        QTest::mouseClick(page->backButton(), Qt::LeftButton);
        QVERIFY(qobject_cast<QiTunesDevice*>(window->currentPage()));
    }
    // During a media copy (its dialog goes with the view, ending the copy).
    {
        std::unique_ptr<MainWindow> window(openDetails(root + "/backup"));
        auto* page = qobject_cast<QDetails*>(window->currentPage());
        QVERIFY(page);
        clickTree(page, RT_CAMERA_ROLL);
        auto* view = static_cast<QPhotoPagedView*>(page->view(RT_CAMERA_ROLL));
        QTRY_VERIFY(!view->isRunning());
        // Every picture is ticked to give the copy as much work as this backup offers before Back
        // interrupts it.
        QTest::mouseClick(view->viewer()->checkAllBox(), Qt::LeftButton);
        const QString target = root + "/copy";
        QDir().mkpath(target);
        answerFileDialog(target);
        QTest::mouseClick(page->recoveryButton(), Qt::LeftButton);
        QPointer<QPhotoSerialDlg> dialog = view->serialDialog();
        QVERIFY(dialog);
        // A small copy may be over before the test looks, so files that have already arrived count
        // as a started copy too.
        QTRY_VERIFY(dialog->isExporting() || !QDir(target).entryList(QDir::Files).isEmpty());
        QTest::mouseClick(page->backButton(), Qt::LeftButton);
        // The dialog must be gone by the time the click returns. The pointer turns null on
        // deletion, so nothing freed is touched here.
        QVERIFY(dialog.isNull());
        QVERIFY(qobject_cast<QiTunesDevice*>(window->currentPage()));
    }
}

void PagesTest::newerLayoutSaysSo()
{
    const QString root = m_tmp.filePath(QStringLiteral("newer"));
    const QString folder = root + "/backup";
    QDir().mkpath(folder);
    BackupGenerator gen(folder.toStdString());
    // Info.plist is written in binary form here, so this test also covers a description that is
    // not XML.
    QVERIFY(gen.writeInfoPlist(kx::iosfix::PlistFormat::Binary));
    QVERIFY(gen.writeManifestPlist(false));
    // The newer layout is recognised from a Manifest.db holding a Files table. An empty table is
    // enough, since nothing is read from it.
    QVERIFY(kx::iosfix::execSql((folder + "/Manifest.db").toStdString(),
                                "create table Files (fileID TEXT PRIMARY KEY, domain TEXT, relativePath TEXT,"
                                " flags INTEGER, file BLOB);"));
    qputenv("KESTRIX_BACKUP_ROOT", root.toUtf8());
    MainWindow window;
    window.show();
    window.ShowWordDlg(SHOW_ITUNES_DEVICE);
    auto* picker = qobject_cast<QiTunesDevice*>(window.currentPage());
    QVERIFY(picker);
    // The backup is still listed and can be chosen. The details page, not the picker, tells that
    // its layout is not supported.
    QCOMPARE(picker->deviceView->model()->rowCount(), 1);
    picker->deviceView->selectRow(0);
    QTest::mouseClick(picker->startScan, Qt::LeftButton);
    auto* page = qobject_cast<QDetails*>(window.currentPage());
    QVERIFY(page);
    QVERIFY(page->notice()->isVisible());
    QCOMPARE(page->notice()->text(), QString::fromLatin1(QDetails::kNewerLayout));
    QVERIFY(!page->isCounting());
    QVERIFY(page->backButton()->isEnabled());
    shoot(page, "newer_layout");

    // Page 10 without a chosen backup binds nothing.
    MainWindow fresh;
    fresh.show();
    // The same page is opened with no device set before it; it must show its notice and still let
    // the user go back.
    fresh.ShowWordDlg(SHOW_ITUNES_DETAILS);
    page = qobject_cast<QDetails*>(fresh.currentPage());
    QVERIFY(page);
    QCOMPARE(page->notice()->text(), QString::fromLatin1(QDetails::kNoBackup));
    QVERIFY(!page->isCounting());
    QTest::mouseClick(page->backButton(), Qt::LeftButton);
    QVERIFY(qobject_cast<QiTunesDevice*>(fresh.currentPage()));
}

void PagesTest::workFolderAloneRemoved()
{
    // TMPDIR is this test's own folder; the page's work folder lies in it.
    const QString folder = m_tmp.filePath(QStringLiteral("work/backup"));
    makeBackup(folder);
    // Declared outside the block, because the folder's removal can be checked only after the
    // window and its page are gone.
    QString work;
    {
        std::unique_ptr<MainWindow> window(openDetails(folder));
        auto* page = qobject_cast<QDetails*>(window->currentPage());
        QVERIFY(page);
        work = page->workFolder();
        QVERIFY(QDir(work).exists());
        // The folder is given a file, so removing it must work for a folder that is not empty.
        QFile(work + "/scratch.bin").open(QIODevice::WriteOnly);
    }
    QVERIFY(!QDir(work).exists());
    // Only the page's own folder may disappear; the one it lies in must stay.
    QVERIFY(QDir(QFileInfo(work).absolutePath()).exists());

    // A link planted at the program's name in the shared temporary folder is
    // neither used nor cleaned through; each page makes a private folder.
    const QString planted = QStandardPaths::writableLocation(QStandardPaths::TempLocation) + "/Kestrix";
    const QString victim = m_tmp.filePath(QStringLiteral("work/victim"));
    QVERIFY(QDir().mkpath(victim));
    QFile keep(victim + "/keep.txt");
    QVERIFY(keep.open(QIODevice::WriteOnly));
    keep.close();
    // Linking fails if the name is already taken. The rest of the test holds either way, and the
    // link is removed at the end only if this call made it.
    const bool linked = QFile::link(victim, planted);
    {
        std::unique_ptr<MainWindow> window(openDetails(folder));
        auto* page = qobject_cast<QDetails*>(window->currentPage());
        QVERIFY(page);
        work = page->workFolder();
        QVERIFY(!work.isEmpty() && work != planted);
        struct stat st {};
        // lstat() looks at the name itself. stat() would follow a link and report the folder
        // behind it, which would hide the very case tested here.
        QCOMPARE(::lstat(QFile::encodeName(work).constData(), &st), 0);
        QVERIFY(S_ISDIR(st.st_mode));
        // The mask keeps the permission bits: 0700 means that only the owner can list, enter or
        // change the folder.
        QCOMPARE(int(st.st_mode & 0777), 0700);
    }
    QVERIFY(QFile::exists(victim + "/keep.txt"));
    if (linked)
        QFile::remove(planted);
}

void PagesTest::doubleBackWhileStopping()
{
    // A call table over an endless query keeps the counting pass busy.
    const QString folder = m_tmp.filePath(QStringLiteral("doubleback/backup"));
    makeBackup(folder);
    BackupGenerator gen(folder.toStdString());
    const std::string calls = gen.contentPath(kx::iosfix::kCallHistory);
    // The old database is deleted first, because the name `call` is already a table in it and
    // could not be created as a view.
    QFile::remove(QString::fromStdString(calls));
    // The recursion has no limit, so counting the rows of this view does not end by itself. The
    // pass must be interrupted for Back to succeed.
    QVERIFY(kx::iosfix::execSql(calls, "create view call as with recursive r(n) as (select 1 union all "
                                       "select n + 1 from r) select n as ROWID, n as date, '5' as address, "
                                       "4 as flags, 1 as duration from r;"));
    std::unique_ptr<MainWindow> window(openDetails(folder));
    auto* page = qobject_cast<QDetails*>(window->currentPage());
    QVERIFY(page && page->isCounting());
    // Two Backs in a row: the second arrives while the first waits for the pass.
    QMetaObject::invokeMethod(page, "OnBack", Qt::QueuedConnection);
    // Both calls are queued before the event loop runs, so the second is ready to be delivered if
    // the first one handles events while it waits.
    QMetaObject::invokeMethod(page, "OnBack", Qt::QueuedConnection);
    QTRY_VERIFY(qobject_cast<QiTunesDevice*>(window->currentPage()));
}

void PagesTest::hostileBackupsAreTold()
{
    // A FIFO for a database and a picture, a link for another database and a
    // binary history that expands beyond any bound: the counting pass ends
    // and names each of them.
    const QString folder = m_tmp.filePath(QStringLiteral("hostile/backup"));
    makeBackup(folder);
    BackupGenerator gen(folder.toStdString());
    const QString sms = QString::fromStdString(gen.contentPath(kx::iosfix::kSms));
    const QString calls = QString::fromStdString(gen.contentPath(kx::iosfix::kCallHistory));
    const QString outside = m_tmp.filePath(QStringLiteral("hostile/outside.db"));
    // The database stays whole and readable behind the link, so its refusal below is due to the
    // link and not to its content.
    QVERIFY(QFile::rename(sms, outside));
    QVERIFY(QFile::link(outside, sms));
    QFile::remove(calls);
    // Opening a FIFO for reading waits until somebody writes to it. Nobody does here, so a pass
    // that opened the file before checking its kind would hang.
    QCOMPARE(::mkfifo(calls.toUtf8().constData(), 0600), 0);
    std::unique_ptr<MainWindow> window(openDetails(folder));
    auto* page = qobject_cast<QDetails*>(window->currentPage());
    QVERIFY(page);
    QTRY_VERIFY(page->countingEnded());
    QVERIFY(page->problems()->isVisible());
    QVERIFY(page->problems()->text().startsWith(QStringLiteral("2 file(s) of this backup")));
    const QString told = page->problems()->toolTip();
    // The tip holds the full path and the reason of each skipped file, while the line under the
    // tree starts with their number.
    QVERIFY2(told.contains(calls + ": it is not a regular file"), qPrintable(told));
    QVERIFY2(told.contains(sms + ": it is a symbolic link"), qPrintable(told));
    // The messages behind the link must not be counted, although sqlite could have read them
    // through it.
    QCOMPARE(rowText(page, RT_MESSAGE), QStringLiteral("Message (0)"));
    QVERIFY(page->backButton()->isEnabled());
    shoot(page, "hostile");
    QTest::mouseClick(page->backButton(), Qt::LeftButton);
    QVERIFY(qobject_cast<QiTunesDevice*>(window->currentPage()));
}

void PagesTest::countSkipsAreNamed()
{
    // A FIFO in place of one camera-roll photo: the count passes over it in
    // the camera-roll walk and in the folder walk, and the line under the
    // tree names it with its reason.
    const QString folder = m_tmp.filePath(QStringLiteral("skipped/backup"));
    makeBackup(folder);
    BackupGenerator gen(folder.toStdString());
    const std::string photo = gen.contentPath("CameraRollDomain", "Media/DCIM/100APPLE/IMG_0001.JPG");
    // The photo has to be removed first, since mkfifo() fails when the name exists.
    QCOMPARE(::unlink(photo.c_str()), 0);
    QCOMPARE(::mkfifo(photo.c_str(), 0600), 0);
    std::unique_ptr<MainWindow> window(openDetails(folder));
    auto* page = qobject_cast<QDetails*>(window ? window->currentPage() : nullptr);
    QVERIFY2(page, "the details page did not open");
    QTRY_VERIFY(page->countingEnded());
    // A default MediaCounts holds the numbers of files that the generator writes, so the expected
    // counts follow the generator.
    const kx::iosfix::MediaCounts media;
    // One less than the generator wrote, in this category and in Photos, because both walks pass
    // over the same FIFO.
    QCOMPARE(rowText(page, RT_CAMERA_ROLL), QStringLiteral("Camera Roll (%1)").arg(media.cameraRoll - 1));
    QCOMPARE(rowText(page, RT_PHOTO), QStringLiteral("Photos (%1)").arg(media.photos - 1));
    QVERIFY(page->problems()->isVisible());
    const QString line = page->problems()->text();
    const QString name = QString::fromStdString(photo.substr(photo.rfind('/') + 1));
    // Two walks meet the file, yet it is reported as 1: a problem is listed once per file and not
    // once per visit.
    QVERIFY2(line.startsWith(QStringLiteral("1 file(s) of this backup")), qPrintable(line));
    QVERIFY2(line.contains(name + QStringLiteral(": it is not a regular file")), qPrintable(line));
    QVERIFY2(page->problems()->toolTip() ==
                 QString::fromStdString("Skipped " + photo + ": it is not a regular file."),
             qPrintable(page->problems()->toolTip()));
    shoot(page, "skipped");
}

void PagesTest::oddFolderNamesOpenAsPlainOnes()
{
    // The same backup under a plain name, then under one that is not UTF-8:
    // the picker lists it and the details page counts it the same.
    const QString root = m_tmp.filePath(QStringLiteral("oddnames"));
    makeBackup(root + "/plain");
    // The paths are kept as raw bytes from here on. A QString cannot carry a byte that is not
    // valid in the file name encoding without changing it.
    const QByteArray rootBytes = QFile::encodeName(root);
    qputenv("KESTRIX_BACKUP_ROOT", rootBytes);
    // A check that fails inside this lambda ends only the lambda, so the test asks
    // currentTestFailed() after each call before it uses the results.
    auto countsThroughPicker = [](QStringList& rows, std::string& path) {
        MainWindow window;
        window.show();
        QImageButton* iphone = homeButtonAt(window.currentPage(), QPoint(450, 290));
        QVERIFY2(iphone, "no iPhone button on the home page");
        QTest::mouseClick(iphone, Qt::LeftButton);
        auto* picker = qobject_cast<QiTunesDevice*>(window.currentPage());
        QVERIFY2(picker, "the picker did not open");
        QTableView* table = picker->deviceView;
        QCOMPARE(table->model()->rowCount(), 1);
        const QRect cell = table->visualRect(table->model()->index(0, 1));
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell.center());
        QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, cell.center());
        QTRY_VERIFY(qobject_cast<QDetails*>(window.currentPage()));
        auto* details = qobject_cast<QDetails*>(window.currentPage());
        QTRY_VERIFY(details->countingEnded());
        // The strange folder name by itself must not produce a problem line; if it does, the tip
        // is printed with the failure.
        QVERIFY2(!details->problems()->isVisible(), qPrintable(details->problems()->toolTip()));
        path = details->deviceInfo().GetPath();
        for (RecoverType type : {RT_CALL, RT_CONTACT, RT_MESSAGE, RT_MESSAGE_ATTACHMENT, RT_NOTE, RT_SAFARI,
                                 RT_CALENDAR, RT_REMINDER, RT_VOICE_MEMO, RT_CAMERA_ROLL, RT_PHOTO})
            rows << rowText(details, type);
    };
    QStringList plainRows;
    std::string plainPath;
    countsThroughPicker(plainRows, plainPath);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(plainPath, std::string(rootBytes.constData()) + "/plain/");
    const kx::iosfix::MediaCounts media;
    QVERIFY2(plainRows.contains(QStringLiteral("Photos (%1)").arg(media.photos)), qPrintable(plainRows.join(',')));

    // The literal is split after \xe4 because a hex escape takes every hex digit that follows, and
    // the "c" of the next part would be read as one. The byte 0xe4 followed by "c" is not valid
    // UTF-8.
    const std::string odd = std::string(rootBytes.constData()) + "/b\xe4" "ckup";
    // Renamed, not generated again, so both passes read the same files and any difference comes
    // from the name.
    QCOMPARE(::rename((std::string(rootBytes.constData()) + "/plain").c_str(), odd.c_str()), 0);
    QStringList oddRows;
    std::string oddPath;
    countsThroughPicker(oddRows, oddPath);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(oddPath, odd + "/");
    // The rows carry label and count, so all eleven categories must agree with those read under
    // the plain name.
    QCOMPARE(oddRows, plainRows);
    qunsetenv("KESTRIX_BACKUP_ROOT");
}

void PagesTest::damagedDatabasesAreTold()
{
    // Notes with garbage after the SQLite header cannot be read at all; the
    // messages have a damaged page in the middle of their table, so the
    // count fails while the rows before the damage can still be listed.
    const QString folder = m_tmp.filePath(QStringLiteral("damaged/backup"));
    makeBackup(folder);
    BackupGenerator gen(folder.toStdString());
    const QString notes = QString::fromStdString(gen.contentPath(kx::iosfix::kNotes));
    const QString sms = QString::fromStdString(gen.contentPath(kx::iosfix::kSms));
    // The 3000 added messages spread the table over many pages. Without them the middle of the
    // file could belong to something other than the message rows.
    QVERIFY(gen.exec(kx::iosfix::kSms,
                     "with recursive n(i) as (select 1 union all select i + 1 from n where i < 3000) "
                     "insert into message (address,date,text,flags) select '+8613800000000', 1300000000 + i, "
                     "'message ' || i || ' with some words to fill the page', 2 from n;"));
    constexpr qint64 kPage = 4096;
    // An SQLite file starts with a fixed 16-byte text. Leaving it intact gives a file that looks
    // like a database by its start but fails when it is opened.
    constexpr qint64 kHeaderMagic = 16;
    {
        QFile f(notes);
        QVERIFY(f.open(QIODevice::ReadWrite));
        const qint64 size = f.size();
        QVERIFY(f.seek(kHeaderMagic));
        QCOMPARE(f.write(QByteArray(int(size - kHeaderMagic), char(0xA5))), size - kHeaderMagic);
    }
    {
        QFile f(sms);
        QVERIFY(f.open(QIODevice::ReadWrite));
        // Dividing by the page size first gives a whole page number: a file of 100 pages gives 50,
        // and the write starts at byte 204800, exactly on a page boundary.
        const qint64 middle = f.size() / kPage / 2;
        // Well away from the first pages, where the schema lies; damage there would make the whole
        // database unreadable instead of a part of it.
        QVERIFY(middle > 10);
        QVERIFY(f.seek(middle * kPage));
        QCOMPARE(f.write(QByteArray(int(kPage), char(0xA5))), kPage);
    }
    std::unique_ptr<MainWindow> window(openDetails(folder));
    auto* page = qobject_cast<QDetails*>(window->currentPage());
    QVERIFY(page);
    QTRY_VERIFY(page->countingEnded());
    QCOMPARE(shownRow(page, RT_NOTE), QStringLiteral("Notes (could not be read)"));
    // The messages are counted as reading the table gives them: partial.
    const int counted = page->item(RT_MESSAGE)->count;
    QCOMPARE(shownRow(page, RT_MESSAGE), QStringLiteral("Message (%1, partial)").arg(counted));
    // The damage to two databases must not spill over: the calls are in a file of their own and
    // keep a plain count.
    QVERIFY(shownRow(page, RT_CALL).startsWith(QStringLiteral("Call History (")));
    QVERIFY(page->problems()->isVisible());
    QString told = page->problems()->toolTip();
    // The reason is SQLite's own message for a file that it cannot open as a database, placed
    // after the path.
    QVERIFY2(told.contains(notes + ": file is not a database"), qPrintable(told));
    QVERIFY2(told.contains(QStringLiteral("Read only part of %1 (%2 records): database disk image is malformed")
                               .arg(sms)
                               .arg(counted)),
             qPrintable(told));

    // The messages' own run keeps what it could read and says it is partial.
    clickTree(page, RT_MESSAGE);
    auto* view = static_cast<QListPagedView*>(page->view(RT_MESSAGE));
    QVERIFY(view);
    QTRY_VERIFY(!view->isRunning());
    const int rows = view->model()->rowCount();
    // The range shows that reading stopped somewhere inside the table: clearly more than nothing,
    // and fewer rows than the table was given.
    QVERIFY2(rows > 100 && rows < 3005, qPrintable(QString::number(rows)));
    // The count and the view's run read the table separately and must stop at the same place, or
    // the tree would promise rows that the view lacks.
    QCOMPARE(rows, counted);
    QTRY_COMPARE(shownRow(page, RT_MESSAGE), QStringLiteral("Message (%1, partial)").arg(rows));
    told = page->problems()->toolTip();
    QVERIFY2(told.contains(QStringLiteral("Read only part of %1 (%2 records)").arg(sms).arg(rows)),
             qPrintable(told));
    clickTree(page, RT_NOTE);
    QTRY_VERIFY(!page->view(RT_NOTE)->isRunning());
    QCOMPARE(static_cast<QListPagedView*>(page->view(RT_NOTE))->model()->rowCount(), 0);
    // The view's own run ends without records. That must not turn the mark into an ordinary "(0)",
    // which would read as a backup without notes.
    QCOMPARE(shownRow(page, RT_NOTE), QStringLiteral("Notes (could not be read)"));
    shoot(page, "damaged");
    QTest::mouseClick(page->backButton(), Qt::LeftButton);
    QVERIFY(qobject_cast<QiTunesDevice*>(window->currentPage()));
}

void PagesTest::damagedManifestIsTold_data()
{
    // The enum is passed as an int, since a test column needs a type known to Qt's meta-type
    // system; the test casts it back.
    QTest::addColumn<int>("variant");
    QTest::addColumn<bool>("partial");  // records before the damage were read
    QTest::addColumn<QString>("reason");
    using kx::iosfix::BackupVariant;
    QTest::newRow("emptied") << int(BackupVariant::ManifestEmpty) << false << QStringLiteral("it is empty");
    QTest::newRow("cut in half") << int(BackupVariant::ManifestCut) << true << QStringLiteral("past the end");
    // 0xfffe is 65534, the length that the damaged string claims. The first record starts at byte
    // 6, after the file's header, so nothing can be read before the damage and the row is not
    // partial.
    QTest::newRow("length 0xfffe") << int(BackupVariant::ManifestLength) << false
                                   << QStringLiteral("record 1 at byte 6: a string of 65534 bytes runs past");
}

void PagesTest::damagedManifestIsTold()
{
    // The categories the manifest feeds say it could not be read, or read in
    // part, and the line under the tree names the manifest with the reason.
    QFETCH(int, variant);
    QFETCH(bool, partial);
    QFETCH(QString, reason);
    const QString folder = m_tmp.filePath(QStringLiteral("manifest/") + QTest::currentDataTag());
    makeVariant(folder, kx::iosfix::BackupVariant(variant));
    std::unique_ptr<MainWindow> window(openDetails(folder));
    // The window is null if the folder was refused. The test on it lets the next line fail with a
    // message instead of a crash.
    auto* page = qobject_cast<QDetails*>(window ? window->currentPage() : nullptr);
    QVERIFY2(page, "the details page did not open");
    QTRY_VERIFY(page->countingEnded());
    for (RecoverType type : kManifestFed) {
        const QString row = shownRow(page, type);
        const QString label = page->item(type)->label;
        // A partial row ends in ", partial)" after a count that depends on where the file was cut,
        // so only its start and end are compared.
        if (partial)
            QVERIFY2(row.startsWith(label + " (") && row.endsWith(QStringLiteral(", partial)")), qPrintable(row));
        else
            QCOMPARE(row, label + QStringLiteral(" (could not be read)"));
    }
    // The databases do not depend on the manifest and stay counted.
    QVERIFY(!shownRow(page, RT_CALL).contains(QStringLiteral("could not")));
    QVERIFY(page->problems()->isVisible());
    const QString mbdb = folder + QStringLiteral("/Manifest.mbdb");
    const QString told = page->problems()->toolTip();
    // The wording depends on the outcome: a manifest read up to the damage is "Read only part of",
    // one that gave nothing is "Skipped".
    QVERIFY2(told.contains((partial ? QStringLiteral("Read only part of ") : QStringLiteral("Skipped ")) + mbdb),
             qPrintable(told));
    QVERIFY2(told.contains(reason), qPrintable(told));
    QVERIFY2(page->problems()->text().contains(QStringLiteral("Manifest.mbdb")), qPrintable(page->problems()->text()));
    shoot(page, "manifest");

    // The camera roll's own run agrees with the count and keeps what it read.
    const int counted = page->item(RT_CAMERA_ROLL)->count;
    clickTree(page, RT_CAMERA_ROLL);
    QTRY_VERIFY(!page->view(RT_CAMERA_ROLL)->isRunning());
    QCOMPARE(int(page->view(RT_CAMERA_ROLL)->engine()->GetItemCount()), counted);
    // The engine tells the two outcomes apart by itself, so an empty result caused by damage is
    // not taken for a backup without pictures.
    QCOMPARE(page->view(RT_CAMERA_ROLL)->engine()->LastReadOutcome(),
             partial ? IRecoverBase::ReadOutcome::Partial : IRecoverBase::ReadOutcome::Unreadable);
    // rowText() gives the plain form without a mark. A difference shows that the view's run has
    // not wiped the mark from the row.
    QVERIFY(shownRow(page, RT_CAMERA_ROLL) != rowText(page, RT_CAMERA_ROLL));
    QTest::mouseClick(page->backButton(), Qt::LeftButton);
    QVERIFY(qobject_cast<QiTunesDevice*>(window->currentPage()));
}

void PagesTest::manifestFilesCountOnceAndMissingAttachmentsAreNamed()
{
    const kx::iosfix::MediaCounts media;
    // Every record twice: each file is counted and shown once.
    const QString doubled = m_tmp.filePath(QStringLiteral("manifest-doubled/backup"));
    makeVariant(doubled, kx::iosfix::BackupVariant::ManifestDoubled);
    {
        std::unique_ptr<MainWindow> window(openDetails(doubled));
        auto* page = qobject_cast<QDetails*>(window ? window->currentPage() : nullptr);
        QVERIFY2(page, "the details page did not open");
        QTRY_VERIFY(page->countingEnded());
        QCOMPARE(shownRow(page, RT_CAMERA_ROLL), QStringLiteral("Camera Roll (%1)").arg(media.cameraRoll));
        QCOMPARE(shownRow(page, RT_MESSAGE_ATTACHMENT), QStringLiteral("SMS Attachments (%1)").arg(media.attachments));
        QCOMPARE(shownRow(page, RT_VOICE_MEMO), QStringLiteral("Voice Memos (%1)").arg(media.voiceMemos));
        // Repeated records are not reported as a problem: they are merged silently, and the backup
        // counts as sound.
        QVERIFY2(!page->problems()->isVisible(), qPrintable(page->problems()->toolTip()));
        clickTree(page, RT_CAMERA_ROLL);
        QTRY_VERIFY(!page->view(RT_CAMERA_ROLL)->isRunning());
        // The view's run drops the duplicates as well as the count does; otherwise it would list
        // twice as many pictures as the row says.
        QCOMPARE(int(page->view(RT_CAMERA_ROLL)->engine()->GetItemCount()), media.cameraRoll);
    }

    // One attachment's content file missing, one empty: both named with the
    // file the manifest lists; the two pictures are still counted and shown.
    const QString missing = m_tmp.filePath(QStringLiteral("attachments-missing/backup"));
    makeVariant(missing, kx::iosfix::BackupVariant::AttachmentsMissing);
    BackupGenerator gen(missing.toStdString());
    // The path is derived from the domain and name in the manifest, so it can be worked out for a
    // file that no longer exists.
    const QString gone = QString::fromStdString(gen.contentPath(kx::iosfix::kMissingAttachment));
    const QString empty = QString::fromStdString(gen.contentPath(kx::iosfix::kEmptyAttachment));
    std::unique_ptr<MainWindow> window(openDetails(missing));
    auto* page = qobject_cast<QDetails*>(window ? window->currentPage() : nullptr);
    QVERIFY2(page, "the details page did not open");
    QTRY_VERIFY(page->countingEnded());
    // The count equals that of an undamaged backup, so the two attachments this variant adds, one
    // missing and one empty, are named but not counted.
    QCOMPARE(shownRow(page, RT_MESSAGE_ATTACHMENT), QStringLiteral("SMS Attachments (%1)").arg(media.attachments));
    QVERIFY(page->problems()->isVisible());
    // The tip holds one problem per line. Splitting it lets whole lines be compared, where a
    // search in the text would accept a longer line.
    const QStringList told = page->problems()->toolTip().split(QLatin1Char('\n'));
    const QString goneLine = QStringLiteral("Skipped %1: the content file of %2 is missing.")
                                 .arg(gone, QString::fromLatin1(kx::iosfix::kMissingAttachment.path));
    const QString emptyLine = QStringLiteral("Skipped %1: the content file of %2 is empty.")
                                  .arg(empty, QString::fromLatin1(kx::iosfix::kEmptyAttachment.path));
    QVERIFY2(told.contains(goneLine) && told.contains(emptyLine), qPrintable(told.join('\n')));
    QVERIFY2(page->problems()->text().startsWith(QStringLiteral("2 file(s)")), qPrintable(page->problems()->text()));
    shoot(page, "attachments");
    clickTree(page, RT_MESSAGE_ATTACHMENT);
    QTRY_VERIFY(!page->view(RT_MESSAGE_ATTACHMENT)->isRunning());
    IRecoverBase* engine = page->view(RT_MESSAGE_ATTACHMENT)->engine();
    QCOMPARE(int(engine->GetItemCount()), media.attachments);
    // The engine's own list is compared whole, so it must hold these two lines in this order and
    // nothing else.
    QCOMPARE(engine->Problems(), (std::vector<std::string>{goneLine.toStdString(), emptyLine.toStdString()}));
}

void PagesTest::damagedMessagePageCountsWhatReadingGives()
{
    // A leaf page of the message table has the wrong type: the count is what
    // reading the table gives, marked partial, and the view lists as many.
    const QString folder = m_tmp.filePath(QStringLiteral("sms-page/backup"));
    makeVariant(folder, kx::iosfix::BackupVariant::SmsDamagedPage);
    std::unique_ptr<MainWindow> window(openDetails(folder));
    auto* page = qobject_cast<QDetails*>(window ? window->currentPage() : nullptr);
    QVERIFY2(page, "the details page did not open");
    QTRY_VERIFY(page->countingEnded());
    const int counted = page->item(RT_MESSAGE)->count;
    // The count must lie strictly between nothing and the full table: reading got past the start
    // and did not reach all rows.
    QVERIFY2(counted > 0 && counted < kx::iosfix::kDamagedSmsRows, qPrintable(shownRow(page, RT_MESSAGE)));
    QCOMPARE(shownRow(page, RT_MESSAGE), QStringLiteral("Message (%1, partial)").arg(counted));
    clickTree(page, RT_MESSAGE);
    auto* view = static_cast<QListPagedView*>(page->view(RT_MESSAGE));
    QTRY_VERIFY(!view->isRunning());
    QCOMPARE(view->model()->rowCount(), counted);
    // Checked again after the view's run, which reports its own size to the row and must leave
    // both the number and the mark as they were.
    QCOMPARE(shownRow(page, RT_MESSAGE), QStringLiteral("Message (%1, partial)").arg(counted));
    const QString sms = QString::fromStdString(BackupGenerator(folder.toStdString()).contentPath(kx::iosfix::kSms));
    const QString told = page->problems()->toolTip();
    QVERIFY2(told.contains(QStringLiteral("Read only part of %1 (%2 records)").arg(sms).arg(counted)),
             qPrintable(told));
}

void PagesTest::pickerTakesTruthValuesAndListsRefusals()
{
    // IsEncrypted as a number or a text is taken for its truth value; an
    // Info.plist past the bounds lists its backup with the reason, and
    // choosing it tells that reason instead of opening it.
    using kx::iosfix::BackupVariant;
    const QString root = m_tmp.filePath(QStringLiteral("truth"));
    // The folder names start with a to e because the picker lists backups in name order. This
    // fixes the row numbers used below: rows 0 to 2 are the encryption forms, rows 3 and 4 the
    // refused ones.
    const struct {
        const char* folder;
        BackupVariant variant;
    } backups[] = {
        {"a-zero", BackupVariant::EncryptedNumber},    {"b-false", BackupVariant::EncryptedFalseText},
        {"c-true", BackupVariant::EncryptedTrueText},  {"d-oversized", BackupVariant::InfoOversized},
        {"e-nodes", BackupVariant::InfoTooManyNodes},
    };
    for (const auto& b : backups)
        makeVariant(root + QLatin1Char('/') + QLatin1String(b.folder), b.variant);
    qputenv("KESTRIX_BACKUP_ROOT", QFile::encodeName(root));
    MainWindow window;
    window.show();
    QImageButton* iphone = homeButtonAt(window.currentPage(), QPoint(450, 290));
    QVERIFY2(iphone, "no iPhone button on the home page");
    QTest::mouseClick(iphone, Qt::LeftButton);
    auto* picker = qobject_cast<QiTunesDevice*>(window.currentPage());
    QVERIFY2(picker, "the picker did not open");
    // The picker has done its search by now, so the variable can be removed before a failing check
    // could leave it set for later tests.
    qunsetenv("KESTRIX_BACKUP_ROOT");
    QTableView* table = picker->deviceView;
    QCOMPARE(table->model()->rowCount(), 5);
    auto cell = [table](int row, int column) { return table->model()->index(row, column).data().toString(); };
    for (int row = 0; row < 3; ++row) {
        QCOMPARE(cell(row, 0), QStringLiteral("Test iPhone"));
        // Row 2 is the backup whose text says true. The number 0 and the text for false must both
        // read as not encrypted, although neither is a proper boolean.
        QCOMPARE(picker->model()->GetItemData(row)->IsLocked(), row == 2);
    }
    // No device name could be read from the refused description, so the row shows the folder's
    // name instead.
    QCOMPARE(cell(3, 0), QStringLiteral("d-oversized"));
    QCOMPARE(cell(3, 1), QString::fromLatin1(QiTunesDevice::kRefusedDate));
    QVERIFY2(cell(3, 2).startsWith(QStringLiteral("Info.plist cannot be read: it is larger than any real one")),
             qPrintable(cell(3, 2)));
    QCOMPARE(cell(4, 0), QStringLiteral("e-nodes"));
    QVERIFY2(cell(4, 2).contains(QStringLiteral("more than a million nodes")), qPrintable(cell(4, 2)));
    // kRefused is a sentence with a %1 in it. The tip and the message box further down fill it
    // with the same reason that the third column shows.
    QCOMPARE(table->model()->index(3, 0).data(Qt::ToolTipRole).toString(),
             QString::fromLatin1(QiTunesDevice::kRefused).arg(cell(3, 2)));
    shoot(picker, "refused");

    // Choosing the refused backup tells why; the page stays.
    const QRect refused = table->visualRect(table->model()->index(3, 1));
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, refused.center());
    QString text;
    answerMessage(&text);
    QTest::mouseClick(picker->startScan, Qt::LeftButton);
    QCOMPARE(text, QString::fromLatin1(QiTunesDevice::kRefused).arg(cell(3, 2)));
    // A refused backup does not open: the picker is still the current page after the message.
    QCOMPARE(window.currentPage(), picker);

    // "false" opens like any backup.
    const QRect plain = table->visualRect(table->model()->index(1, 1));
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, plain.center());
    QTest::mouseClick(picker->startScan, Qt::LeftButton);
    QTRY_VERIFY(qobject_cast<QDetails*>(window.currentPage()));
    auto* details = qobject_cast<QDetails*>(window.currentPage());
    QCOMPARE(QString::fromStdString(details->deviceInfo().GetPath()), root + QStringLiteral("/b-false/"));
    // The counting pass is left to finish, so the window is not torn down in the middle of it.
    QTRY_VERIFY(details->countingEnded());
}

void PagesTest::tablesFitTheirPane()
{
    const QString folder = m_tmp.filePath(QStringLiteral("fit/backup"));
    makeBackup(folder);
    std::unique_ptr<MainWindow> window(openDetails(folder));
    auto* page = qobject_cast<QDetails*>(window->currentPage());
    QVERIFY(page);
    const RecoverType lists[] = {RT_CALL, RT_CONTACT, RT_MESSAGE, RT_NOTE, RT_SAFARI, RT_CALENDAR, RT_REMINDER};
    for (RecoverType type : lists) {
        clickTree(page, type);
        auto* view = static_cast<QListPagedView*>(page->view(type));
        QTRY_VERIFY(!view->isRunning());
        QTableView* table = view->table();
        int sum = 0;
        for (int c = 0; c < table->model()->columnCount(); ++c)
            sum += table->columnWidth(c);
        // The columns together may not be wider than the visible part of the table; one pixel more
        // would bring up the horizontal scroll bar that the next check rules out.
        QVERIFY2(sum <= table->viewport()->width(),
                 qPrintable(QStringLiteral("%1: %2 > %3").arg(rowText(page, type)).arg(sum).arg(table->viewport()->width())));
        QVERIFY(!table->horizontalScrollBar()->isVisible());
        // Dates, types and durations read whole (the eight calendar columns
        // give their dates way first under a wide font).
        const bool eight = table->model()->columnCount() == 8;
        // For the eight calendar columns the check runs only if a full date fits into 130 pixels
        // in the current font. For the other tables the first condition is already true, so they
        // are checked under any font.
        for (int c = 0; c < table->model()->columnCount() && (!eight || table->fontMetrics().horizontalAdvance(QStringLiteral("0000-00-00 00:00:00")) <= 130); ++c) {
            const QString header = table->model()->headerData(c, Qt::Horizontal).toString();
            // The sample stands for the longest text of a column: a full date with two spaces as a
            // margin, or the header itself for the short columns.
            const QString sample = header.contains(QLatin1String("Date")) ? QStringLiteral("2016-11-05 12:00:00  ")
                                   : header == QLatin1String("Duration") || header == QLatin1String("Type") ||
                                           header == QLatin1String("All Day")
                                       ? header
                                       : QString();
            // Free text such as names, titles and addresses has no longest form, so those columns
            // may cut their text and are passed over.
            if (sample.isEmpty())
                continue;
            QVERIFY2(table->fontMetrics().horizontalAdvance(sample) < table->columnWidth(c),
                     qPrintable(QStringLiteral("%1: %2 px of %3 (table %4)")
                                    .arg(header)
                                    .arg(table->columnWidth(c))
                                    .arg(table->fontMetrics().horizontalAdvance(sample))
                                    .arg(table->width())));
        }
    }
    clickTree(page, RT_CALENDAR);
    shoot(page, "calendar");
    // An empty category's page counter.
    clickTree(page, RT_VIDEO);
    QTRY_VERIFY(!page->view(RT_VIDEO)->isRunning());
    // An empty viewer shows page 0 of 0, not page 1 of 0 or 1 of 1.
    QCOMPARE(static_cast<QPhotoPagedView*>(page->view(RT_VIDEO))->viewer()->pageLabel()->text(), QStringLiteral("0/0"));
}

void PagesTest::realDatabasesCountLikeSqlite()
{
    const QString real = QStringLiteral(KX_REALDATA_DIR);
    QString sms;
    // A list of places to look in, with one entry so far. If several exist, the last one found is
    // used.
    for (const QString& candidate : {real + "/CS426-iphone-sms-forensics/sms.db"})
        if (QFile::exists(candidate))
            sms = candidate;
    if (sms.isEmpty()) {
        // CI has the shared data: its absence there is a failure, not a skip.
        if (qgetenv("CI") == "true")
            QFAIL(qPrintable(QStringLiteral("CI=true but the real data folder %1 is missing").arg(real)));
        // Where the data may rightly be absent the test is skipped with the path it looked for, so
        // the gap stays visible in the test report.
        QSKIP(qPrintable(QStringLiteral("real data absent: %1/CS426-iphone-sms-forensics/sms.db is not present "
                                        "(../shared/realdata not found)").arg(real)));
    }
    const QString folder = m_tmp.filePath(QStringLiteral("real/backup"));
    QDir().mkpath(folder);
    BackupGenerator gen(folder.toStdString());
    QVERIFY(gen.makeAll());
    // The real database takes the place of the generated one inside an otherwise complete backup,
    // so the page opens it by the same path as any other.
    QVERIFY(gen.placeFile(kx::iosfix::kSms, sms.toStdString()));
    // Counted on the source file and not on the placed copy, so a copy that lost records would
    // show up as a difference.
    const QString expected = sqliteCount(sms, QStringLiteral("select count(*) from message"));
    std::unique_ptr<MainWindow> window(openDetails(folder));
    auto* page = qobject_cast<QDetails*>(window->currentPage());
    QVERIFY(page);
    QTRY_COMPARE(rowText(page, RT_MESSAGE), QStringLiteral("Message (%1)").arg(expected));
}

QTEST_MAIN(PagesTest)
#include "pages_test.moc"
