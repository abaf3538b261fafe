// The Deleted Files window over a FAT volume with more lost folders than a
// sweep keeps. A program of its own: the device list holds at most 19 disks,
// and the window test of every other layout fills it.
#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>

#include "kx/fat_lost_folders.h"
#include "lost_file_scan_dlg.h"
#include "main_window.h"
#include "message_dialogs.h"
#include "partition_test_util.h"
#include "window_checks.h"

class KestrixLostFileCapTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void fatLostFolderCapIsTold();
    void cleanupTestCase();

private:
    QTemporaryDir m_dir;
    QString m_flood;  // FAT32 with 100 more lost folders than a sweep keeps
    MainWindow* m_window = nullptr;
};

void KestrixLostFileCapTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    constexpr size_t kLostFolderCap = 65536, kPastTheCap = 100;
    const kx::test::LostFolderVolume flood =
        kx::test::makeLostFolderFlood(m_dir.path().toStdString(), kLostFolderCap + kPastTheCap, false, false);
    if (!flood.skip.empty())
        QSKIP(flood.skip.c_str());
    QVERIFY2(flood.error.empty(), flood.error.c_str());
    m_flood = QString::fromStdString(flood.image);
    qputenv("KESTRIX_DISKS", m_flood.toUtf8());
    m_window = new MainWindow;
    m_window->show();
}

// The window tells the cap and what lies past it as the driver does, not a
// volume read in part.
void KestrixLostFileCapTest::fatLostFolderCapIsTold()
{
    QStringList told;
    QList<QPointer<QWidget>> seen;  // a box still up at the next look is not told twice
    QTimer answers;
    QObject::connect(&answers, &QTimer::timeout, [&told, &seen] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || seen.contains(modal))
            return;
        seen << modal;
        if (qobject_cast<ScanOver*>(modal)) {
            QMetaObject::invokeMethod(modal, "OnBtnOk", Qt::QueuedConnection);
            return;
        }
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (!box)
            return;
        told << box->text();
        // By hand, under a real display: the message as the user sees it.
        const QString shots = qEnvironmentVariable("KX_SCREENSHOT_DIR");
        QTimer::singleShot(shots.isEmpty() ? 0 : 400, box, [box, shots] {
            if (!shots.isEmpty())
                QGuiApplication::primaryScreen()->grabWindow(0).save(shots + QStringLiteral("/lostfile-folder-cap.png"));
            box->accept();
        });
    });
    answers.start(5);

    m_window->ShowWordDlg(SHOW_LOST_DISK);
    QWidget* page = m_window->currentPage();
    QVERIFY(page);
    KX_FIND(tree, page->findChild<QTreeWidget*>());
    QCOMPARE(tree->topLevelItemCount(), 1);
    KX_FIND(volume, tree->topLevelItem(0)->child(0));
    tree->setCurrentItem(volume);
    KX_PRESS(kx::test::buttonAt(page, QPoint(660, 433)));
    auto* scan = qobject_cast<LostFileScanDlg*>(m_window->currentPage());
    QVERIFY(scan);
    QVERIFY(QTest::qWaitFor([scan] { return scan->scanFinished(); }, 600000));
    QVERIFY(QTest::qWaitFor([scan] { return isThereAndEnabled(kx::test::buttonAt(scan, QPoint(620, 440))); }, 60000));
    QCOMPARE(told, QStringList{QStringLiteral("Not listed: 100 more clusters holding deleted folder entries lie past "
                                              "the sweep's limit; their files are not listed.")});
}

void KestrixLostFileCapTest::cleanupTestCase()
{
    delete m_window;
    m_window = nullptr;
}

QTEST_MAIN(KestrixLostFileCapTest)
#include "lostfile_cap_test.moc"
