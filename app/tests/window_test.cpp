// The main window: fixed 800 x 477, centred, titled; one page at a time, the
// old page gone before the new one; pages not part of this build leave the
// window empty; the start event reaches the usage log; the about dialog.
#include <QDesktopWidget>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <sys/stat.h>

#include "window_checks.h"
#include "about_dialog.h"
#include "home_widget.h"
#include "main_window.h"

namespace {

// A file that cannot be opened gives an empty list, just like an empty file, so a caller can poll
// until the first line appears. Blank lines are dropped.
QStringList readLines(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
}

// Compares positions within the button's direct parent and returns the first match, or null when
// there is none. Hidden buttons are found as well.
QImageButton* buttonAt(QWidget& parent, QPoint pos)
{
    for (QImageButton* b : parent.findChildren<QImageButton*>())
        if (b->pos() == pos)
            return b;
    return nullptr;
}

// Counts home pages among the window's direct children. A page merely queued for deletion would
// still be a child and would still be counted.
int pagesOf(MainWindow& w)
{
    int n = 0;
    for (QObject* child : w.children())
        if (qobject_cast<QHomeWidght*>(child))
            ++n;
    return n;
}

}  // namespace

class KestrixShellWindowTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void windowGeometryAndTitle();
    void homePageAndButtons();
    void emptyPageNumbers_data();
    void emptyPageNumbers();
    void featureButtonLeavesHome();
    void pageHostOfAPage();
    void startEventIsLogged();
    void aboutDialog();
    void unopenedDisksAreToldOnce();
    void controlsStayInsideThePage_data();
    void controlsStayInsideThePage();
    void screenshots();

private:
    // Lives as long as the test object, so the log inside it is shared by all tests and removed
    // after the last one.
    QTemporaryDir m_dir;
    QString m_log;
};

// QtTest calls this before the other slots, so the log path is in the environment before the first
// MainWindow is built.
void KestrixShellWindowTest::initTestCase()
{
    m_log = m_dir.filePath("usage.log");
    qputenv("KESTRIX_USAGE_LOG", m_log.toUtf8());
}

void KestrixShellWindowTest::windowGeometryAndTitle()
{
    MainWindow w;
    QCOMPARE(w.windowTitle(), QStringLiteral("Kestrix"));
    QCOMPARE(w.size(), QSize(800, 477));
    QCOMPARE(w.minimumSize(), QSize(800, 477));
    QCOMPARE(w.maximumSize(), QSize(800, 477));
    QCOMPARE(w.centralWidget()->objectName(), QStringLiteral("centralWidget"));
    QVERIFY(!w.windowIcon().isNull());
    // The expected position uses whole-number division: on a 1920 x 1080 desktop it is (560, 301),
    // as 603 / 2 drops the half.
    CentreOnDesktop(&w);
    const QRect desktop = QApplication::desktop()->geometry();
    QCOMPARE(w.pos(), QPoint((desktop.width() - 800) / 2, (desktop.height() - 477) / 2));
}

void KestrixShellWindowTest::homePageAndButtons()
{
    MainWindow w;
    auto* home = qobject_cast<QHomeWidght*>(w.currentPage());
    QVERIFY(home);
    QCOMPARE(home->parentWidget(), &w);
    QCOMPARE(home->pos(), QPoint(0, 0));
    QCOMPARE(home->size(), QSize(800, 477));
    // The top left corners of the page's buttons. The count of 8 checked further down then proves
    // that the page has no button besides these.
    const QPoint positions[] = {{60, 120}, {460, 120}, {48, 290}, {450, 290},
                                {20, 435}, {640, 15},  {690, 15}, {740, 15}};
    for (const QPoint& p : positions) {
        QImageButton* b = buttonAt(*home, p);
        QVERIFY2(b, qPrintable(QStringLiteral("no button at %1,%2").arg(p.x()).arg(p.y())));
        QVERIFY(b->width() > 0 && b->height() > 0);
        QVERIFY(QRect(QPoint(0, 0), home->size()).contains(b->geometry()));
    }
    // Buttons of the page never overlap one another.
    const QList<QImageButton*> buttons = home->findChildren<QImageButton*>();
    QCOMPARE(buttons.size(), 8);
    // Starting j at i + 1 compares each pair once, 28 pairs for 8 buttons, and never a button with
    // itself.
    for (int i = 0; i < buttons.size(); ++i)
        for (int j = i + 1; j < buttons.size(); ++j)
            QVERIFY(!buttons[i]->geometry().intersects(buttons[j]->geometry()));
}

// emptyPageNumbers runs once for each of these rows. The number doubles as the row name, so a
// failure tells which page it was.
void KestrixShellWindowTest::emptyPageNumbers_data()
{
    QTest::addColumn<int>("page");
    for (int page : {4, 8, 16})
        QTest::newRow(qPrintable(QString::number(page))) << page;
}

// Pages reach the window only through its page host, found among their
// ancestors (a page's own dialogs and panels find it too).
void KestrixShellWindowTest::pageHostOfAPage()
{
    MainWindow w;
    QWidget* page = w.currentPage();
    QVERIFY(page);
    // QCOMPARE needs the same type on both sides, hence the casts to PageHost*.
    QCOMPARE(PageHost::of(page), static_cast<PageHost*>(&w));
    // Both widgets are on the stack and declared after the window, so they are destroyed before
    // it. The other way round, the window would delete them as children of its page.
    QWidget inner(page);
    QWidget deeper(&inner);
    QCOMPARE(PageHost::of(&deeper), static_cast<PageHost*>(&w));
    // With no host among the ancestors, or with no widget at all, the lookup gives null instead of
    // failing.
    QWidget alone;
    QCOMPARE(PageHost::of(&alone), static_cast<PageHost*>(nullptr));
    QCOMPARE(PageHost::of(nullptr), static_cast<PageHost*>(nullptr));
}

void KestrixShellWindowTest::emptyPageNumbers()
{
    QFETCH(int, page);
    MainWindow w;
    w.show();
    // The QPointer turns null at the moment the page is destroyed, which lets the check after the
    // switch tell a direct delete from a deferred one.
    QPointer<QWidget> old = w.currentPage();
    QVERIFY(old);
    w.ShowWordDlg(static_cast<Show_work_dlg>(page));
    QVERIFY(old.isNull());  // deleted at once, not deferred
    QVERIFY(!w.currentPage());
    QCOMPARE(pagesOf(w), 0);
    w.ShowWordDlg(SHOW_HOME);
    QVERIFY(qobject_cast<QHomeWidght*>(w.currentPage()));
    // A child created under a window that is already visible stays hidden until it is shown, so
    // this proves that the switch shows the new page.
    QVERIFY(w.currentPage()->isVisible());
    QCOMPARE(pagesOf(w), 1);
}

void KestrixShellWindowTest::featureButtonLeavesHome()
{
    MainWindow w;
    w.show();
    QPointer<QWidget> home = w.currentPage();
    // Once click() returns the whole home page is gone, including the button that was pressed, so
    // nothing found on the old page may be used afterwards.
    KX_PRESS(buttonAt(*home, QPoint(60, 120)));
    QVERIFY(home.isNull());
    w.ShowWordDlg(SHOW_HOME);
    // Points the guard at the newly built page; the old one became null with its page.
    home = w.currentPage();
    // The web buttons leave the page as it is.
    QTest::qWait(10);
    QVERIFY(!home.isNull());
}

void KestrixShellWindowTest::startEventIsLogged()
{
    MainWindow w;
    // The line need not be there when the constructor returns, so the file is read again until it
    // has one, for up to 10 seconds.
    QTRY_VERIFY_WITH_TIMEOUT(!readLines(m_log).isEmpty(), 10000);
    // Eight fields split by tabs, the third and the last of them empty. Only the first line is
    // compared, since every window of this run writes to the same log.
    QCOMPARE(readLines(m_log).first(), QStringLiteral("10201\t0\t\t22\t1033\t101\t6.1.0.0\t"));
}

void KestrixShellWindowTest::aboutDialog()
{
    const QPoint ok(170, 270);
    QAboutDlg dlg(nullptr);
    QCOMPARE(dlg.versionText(), QStringLiteral("Version 6.1.0.0 Date 5-27-2017"));
    QCOMPARE(dlg.size(), QSize(440, 330));
    QCOMPARE(dlg.windowTitle(), QStringLiteral("Kestrix"));
    QImageButton* button = buttonAt(dlg, ok);
    QVERIFY(button);
    QVERIFY(button->width() > 0);
    bool linkFound = false;
    // One label must both hold a link and open it outside the program; two labels with one
    // property each would not do.
    for (QLabel* l : dlg.findChildren<QLabel*>())
        linkFound = linkFound || (l->openExternalLinks() && l->text().contains("href"));
    QVERIFY(linkFound);
    QTimer::singleShot(0, [&] { button->click(); });
    dlg.exec();
    QVERIFY(!dlg.isVisible());
    // Runs the same dialog object a second time, so it must be usable again after its button
    // closed it.
    QTimer::singleShot(0, [&] { QTest::keyClick(&dlg, Qt::Key_Escape); });
    dlg.exec();
    QVERIFY(!dlg.isVisible());
}

// Disks named in KESTRIX_DISKS that cannot be opened are told once, at
// start, each with its reason; the rest are listed as usual.
void KestrixShellWindowTest::unopenedDisksAreToldOnce()
{
    QTemporaryDir dir;
    const QString good = dir.filePath("good.img");
    {
        QFile f(good);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // 1 << 20 is 1 MiB of zeros: a regular file with content, the one entry that must not be
        // reported.
        f.write(QByteArray(1 << 20, '\0'));
    }
    const QString empty = dir.filePath("empty.img");
    // Opening for writing creates the file, and the temporary QFile closes it at the end of the
    // statement, leaving it 0 bytes long.
    QFile(empty).open(QIODevice::WriteOnly);
    const QString fifo = dir.filePath("pipe");
    // A plain open of a pipe for reading waits until someone writes to it, so a start that opened
    // this entry that way would hang.
    QCOMPARE(mkfifo(fifo.toUtf8().constData(), 0600), 0);
    const QString missing = dir.filePath("missing.img");
    const QByteArray keep = qgetenv("KESTRIX_DISKS");
    qputenv("KESTRIX_DISKS", QStringList({good, missing, empty, dir.path(), fifo}).join(':').toUtf8());
    QStringList told;
    QTimer answer;
    // A modal box holds up the code that opened it, but timers still fire in its event loop. This
    // one notes the text and accepts the box; other modal widgets are left alone.
    connect(&answer, &QTimer::timeout, [&told] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            told << box->text();
            box->accept();
        }
    });
    answer.start(5);
    {
        MainWindow w;
        w.show();
        // Waits for the box to be answered while the window is still alive.
        QTRY_COMPARE_WITH_TIMEOUT(told.size(), 1, 10000);
    }
    const QString text = told.value(0);
    QVERIFY2(text.contains(missing + ": No such file or directory"), qPrintable(text));
    QVERIFY2(text.contains(empty + ": it is empty"), qPrintable(text));
    QVERIFY2(text.contains(dir.path() + ": it is a folder"), qPrintable(text));
    QVERIFY2(text.contains(fifo + ": not a disk image or block device"), qPrintable(text));
    // The folder's path is part of the text, and `good` begins with it, so the check is on the
    // full file path.
    QVERIFY(!text.contains(good));
    // Once a run: a second window says nothing again.
    {
        MainWindow w;
        w.show();
        // The second pass handles events that were posted during the first.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
    QCOMPARE(told.size(), 1);
    qputenv("KESTRIX_DISKS", keep);
}

// The column is declared as int, and each value added must have that exact type, so the enum
// values are converted.
void KestrixShellWindowTest::controlsStayInsideThePage_data()
{
    QTest::addColumn<int>("page");
    QTest::newRow("raw disks") << int(SHOW_RAW_DISK);
    QTest::newRow("partition disks") << int(SHOW_PARTITION_DISK);
    QTest::newRow("lost disks") << int(SHOW_LOST_DISK);
    QTest::newRow("saved scans") << int(SHOW_RESUME);
}

// No control of a page runs past the window's edge (a cut scroll bar).
void KestrixShellWindowTest::controlsStayInsideThePage()
{
    QFETCH(int, page);
    MainWindow w;
    w.show();
    w.ShowWordDlg(static_cast<Show_work_dlg>(page));
    QWidget* shown = w.currentPage();
    QVERIFY(shown);
    const QRect inside(QPoint(0, 0), w.size());
    // Direct children only, because their positions are relative to the page, which is what the
    // mapping below expects.
    for (QWidget* child : shown->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        // Hidden controls cannot be cut off, and a child that is a window has a position on the
        // screen, not on the page.
        if (child->isHidden() || child->isWindow())
            continue;
        // Moves the rectangle into window coordinates. In a window 800 wide, a control at x = 790
        // that is 20 wide would reach x = 809, past the last column 799, and fail.
        const QRect r(shown->mapTo(&w, child->pos()), child->size());
        QVERIFY2(inside.contains(r), qPrintable(QStringLiteral("%1 at %2,%3 %4x%5")
                                                    .arg(QString::fromLatin1(child->metaObject()->className()))
                                                    .arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height())));
    }
}

void KestrixShellWindowTest::screenshots()
{
    // By hand: KX_SCREENSHOT_DIR=... xvfb-run -a (with QT_QPA_PLATFORM=xcb).
    const QString out = qEnvironmentVariable("KX_SCREENSHOT_DIR");
    // Without the variable the test is reported as skipped, not failed, so ordinary runs write no
    // pictures.
    if (out.isEmpty())
        QSKIP("KX_SCREENSHOT_DIR not set");
    MainWindow w;
    CentreOnDesktop(&w);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // Being exposed does not mean the painting has reached the screen yet, so the grab waits a
    // little.
    QTest::qWait(300);
    // Window 0 stands for the whole screen, so the picture also shows where the window sits.
    QGuiApplication::primaryScreen()->grabWindow(0).save(QDir(out).filePath("home.png"));
    QAboutDlg about(&w);
    // show() returns at once, where exec() would block before the grab.
    about.show();
    QVERIFY(QTest::qWaitForWindowExposed(&about));
    QTest::qWait(300);
    QGuiApplication::primaryScreen()->grabWindow(0).save(QDir(out).filePath("about.png"));
}

QTEST_MAIN(KestrixShellWindowTest)
#include "window_test.moc"
