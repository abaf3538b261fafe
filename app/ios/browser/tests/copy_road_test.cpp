// The details page's device copy road: the notification adapter (on the GUI
// thread and from a worker), the control panel driven tick by tick (the test
// is its clock) and through its stop button, and the page's members of the
// road over folders of generated pictures.
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QMessageBox>
#include <QPointer>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <functional>
#include <thread>

#include "copy_road.h"
#include "details.h"
#include "hold_thread_widget.h"
#include "photo_views.h"

namespace {

// Answers the next modal dialog (waiting up to 10 s for it to appear).
void answerModal(std::function<void(QWidget*)> answer)
{
    // Call this before the action that opens the dialog, because that action blocks in the
    // dialog's own event loop. The timer fires inside that loop. It has no parent and deletes
    // itself once it is done.
    auto* timer = new QTimer;
    // A lambda's by-value captures are const, so the counter sits behind a shared pointer. At 10
    // ms a tick, the 1000th miss ends the wait after about 10 s, and `answer` is then not called.
    auto tries = std::make_shared<int>(0);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, tries, answer] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal && ++*tries < 1000)
            return;
        // Stopped before the answer runs, since the answer may open another dialog with a nested
        // event loop, in which a live timer would fire again.
        timer->stop();
        timer->deleteLater();
        if (modal)
            answer(modal);
    });
    timer->start();
}

// Answers the next message box with `button`, keeping its text.
void answerMessage(QString* text, QMessageBox::StandardButton button)
{
    // `text` is kept as a raw pointer and written later, so the caller's string must live until
    // the box has been answered.
    answerModal([text, button](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        if (!box)
            return;
        // The text is copied before the click, because the click closes the box.
        if (text)
            *text = box->text();
        box->button(button)->click();
    });
}

// Each callback is logged as one line of text in a single list, so one comparison checks the
// values, the number of calls and their order together.
struct Recorder : ICopyFileCallBack {
    QStringList calls;
    std::thread::id thread;
    void OnCopyDoneFile(int category, std::string path) override
    {
        thread = std::this_thread::get_id();
        calls << QStringLiteral("done %1 %2").arg(category).arg(QString::fromStdString(path));
    }
    void OnStartRecoverMidea() override { calls << QStringLiteral("start"); }
    void OnThreadStop() override { calls << QStringLiteral("stop"); }
};

// A worker that runs until it is stopped, honouring pauses.
class LoopWorker : public QUtilThread {
public:
    // The thread is stopped here, while the counters and the OnExecute() override still exist.
    // Left to the base class destructor, the loop could touch members that are already gone.
    ~LoopWorker() override { QUtilThread::Stop(); }
    std::atomic<int> loops{0};
    std::atomic<bool> running{false};

protected:
    void OnExecute() override
    {
        running = true;
        while (!IsStopRequested()) {
            // A paused worker stays in this call, so `loops` stands still during a pause and grows
            // again after it. The tests use that growth as proof that the thread really runs, not
            // just that a flag changed.
            WaitIfPaused();
            ++loops;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        running = false;
    }
};

void writePictures(const QString& folder, int count)
{
    QDir().mkpath(folder);
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::red);
    // The number is padded to four digits, so a count of 3 gives IMG_0000.JPG, IMG_0001.JPG and
    // IMG_0002.JPG. They are real JPEG files of 8 by 8 pixels, small enough to write by the
    // hundred.
    for (int i = 0; i < count; ++i)
        QVERIFY(image.save(QStringLiteral("%1/IMG_%2.JPG").arg(folder).arg(i, 4, 10, QLatin1Char('0')), "JPEG"));
}

}  // namespace

// Qt Test runs these slots in the order they are declared and pairs extensionTests_data() with
// extensionTests() by name. Each test builds its own adapter, panel or page, so none depends on an
// earlier one.
class CopyRoadTest : public QObject {
    Q_OBJECT

private slots:
    void adapterForwardsToItsTarget();
    void adapterWithoutTargetForwardsNothing();
    void adapterCarriesAWorkersReportToTheGuiThread();
    void extensionTests_data();
    void extensionTests();
    void panelAsBuilt();
    void panelTicks();
    void panelPauseResumeAndRefusedStop();
    void panelConfirmedStopFromItsButton();
    void pageCopyReportsByTreeRow();
    void pageCopyReportWhileTheViewRuns();
    void pageThreadStopWithoutPanel();
    void pagePanelStopRemovesThePanelLater();
    void pagePollOfTheWorkFolder();
};

void CopyRoadTest::adapterForwardsToItsTarget()
{
    Recorder target;
    QCopyFileCallbackAdapter adapter(&target);
    CopyDoneData data{10, "/copied/DCIM"};
    emit adapter.copyDoneFile(&data);
    // A null report is dropped by the adapter: four signals are emitted here, but the target logs
    // three calls.
    emit adapter.copyDoneFile(nullptr);
    emit adapter.startRecoverMidea();
    emit adapter.threadStop();
    QCOMPARE(target.calls, QStringList({"done 10 /copied/DCIM", "start", "stop"}));
    QCOMPARE(data.path, std::string("/copied/DCIM"));  // the record stays the sender's
}

void CopyRoadTest::adapterWithoutTargetForwardsNothing()
{
    // receivers() is protected in QObject, so a subclass is needed to count the connections from
    // outside.
    struct Probe : QCopyFileCallbackAdapter {
        using QCopyFileCallbackAdapter::QCopyFileCallbackAdapter;
        int connections()
        {
            return receivers(SIGNAL(copyDoneFile(void*))) + receivers(SIGNAL(startRecoverMidea())) +
                   receivers(SIGNAL(threadStop()));
        }
    };
    Probe lone(nullptr);
    QCOMPARE(lone.connections(), 0);
    CopyDoneData data{0, "x"};
    emit lone.copyDoneFile(&data);
    emit lone.startRecoverMidea();
    emit lone.threadStop();
    Recorder target;
    Probe connected(&target);
    // One connection for each of the three signals; the adapter without a target has none, which
    // is why its emits above are harmless.
    QCOMPARE(connected.connections(), 3);
}

void CopyRoadTest::adapterCarriesAWorkersReportToTheGuiThread()
{
    Recorder target;
    QCopyFileCallbackAdapter adapter(&target);
    std::atomic<bool> delivered{false};
    CopyDoneData data{3, "/copied/sms"};
    // The signal carries the address of `data`, not a copy, so the worker must not go on before
    // the GUI thread has read the record.
    std::thread worker([&] {
        emit adapter.copyDoneFile(&data);
        // The record lives until the GUI thread has taken it.
        while (target.calls.isEmpty() && !delivered)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    // The wait runs the event loop, which a report from another thread needs to be delivered.
    // Joining the worker first would hang: it waits for the delivery, and the delivery waits for
    // this thread.
    QTRY_COMPARE(target.calls.size(), 1);
    delivered = true;
    worker.join();
    QCOMPARE(target.calls.first(), QStringLiteral("done 3 /copied/sms"));
    QVERIFY(target.thread == std::this_thread::get_id());
}

void CopyRoadTest::extensionTests_data()
{
    // Each row gives a file name and the expected answer of three independent tests. The extension
    // is what follows the last dot, compared without regard to case, so "a.mp3.mov" is a video and
    // no music. The lists overlap: a .wma or .aiff file counts as video and music at once.
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("photo");
    QTest::addColumn<bool>("video");
    QTest::addColumn<bool>("music");
    QTest::newRow("upper-case picture") << "IMG_0001.JPG" << true << false << false;
    QTest::newRow("unknown picture") << "photo.psd" << false << false << false;
    QTest::newRow("wma in two lists") << "clip.wma" << false << true << true;
    QTest::newRow("ringtone") << "tone.m4r" << false << false << false;
    QTest::newRow("ends in a dot") << "name." << false << false << false;
    QTest::newRow("no dot is the whole name") << "jpg" << true << false << false;
    QTest::newRow("last dot counts") << "a.mp3.mov" << false << true << false;
    QTest::newRow("aiff in two lists") << "x.AIFF" << false << true << true;
    QTest::newRow("plus sign") << "song.mp+" << false << false << true;
    QTest::newRow("exif") << "p.exif" << true << false << false;
    QTest::newRow("last video") << "v.flc" << false << true << false;
    QTest::newRow("last music") << "m.dtswav" << false << false << true;
}

void CopyRoadTest::extensionTests()
{
    QFETCH(QString, name);
    QFETCH(bool, photo);
    QFETCH(bool, video);
    QFETCH(bool, music);
    QCOMPARE(QDetails::IsPhoto(name), photo);
    QCOMPARE(QDetails::IsVideos(name), video);
    QCOMPARE(QDetails::IsMusic(name), music);
}

void CopyRoadTest::panelAsBuilt()
{
    QHoldThreadWidget panel;
    const Ui_QHoldThreadWidget& ui = panel.form();
    QCOMPARE(panel.size(), QSize(804, 75));
    // The panel is not shown in this test, so isVisible() would be false for every child.
    // isVisibleTo() tells whether the button would appear if the panel were shown.
    QVERIFY(ui.m_btnStop->isVisibleTo(&panel));
    QVERIFY(!ui.m_btnStop->isEnabled());
    QVERIFY(!ui.m_btnStart->isVisibleTo(&panel));
    QVERIFY(!ui.m_btnPause->isVisibleTo(&panel));
    QVERIFY(!ui.m_btnResume->isVisibleTo(&panel));
    QCOMPARE(ui.m_btnStart->size(), QSize(75, 23));
    QCOMPARE(ui.m_btnStop->size(), QSize(40, 40));
    QCOMPARE(ui.label->text(), QStringLiteral("Scaning, please wait..."));
    QCOMPARE(ui.m_labelNum->text(), QStringLiteral("0%"));
    QCOMPARE(ui.m_labelTime->text(), QStringLiteral("Remaining Time:"));
    QCOMPARE(ui.label->palette().color(QPalette::Active, QPalette::WindowText), QColor(Qt::white));
    QCOMPARE(ui.m_labelTime->palette().color(QPalette::Disabled, QPalette::WindowText), QColor(Qt::white));
    QCOMPARE(ui.m_progress->value(), 0);
    QVERIFY(!ui.m_progress->isTextVisible());
    QCOMPARE(panel.timer()->interval(), 1000);
    QVERIFY(!panel.timer()->isActive());
    QCOMPARE(panel.remainTime(), QTime(0, 30, 0));
    QVERIFY(panel.timer()->parent() == nullptr);
    // One tick puts the full "Remaining Time: 00:29:59" into the label, so the size check below
    // measures the long text and not just the prefix.
    panel.OnTimer();
    for (QLabel* label : {ui.label, ui.m_labelTime}) {  // no text cut
        QVERIFY2(label->sizeHint().width() <= label->width(), qPrintable(label->text()));
        QVERIFY2(label->sizeHint().height() <= label->height(), qPrintable(QStringLiteral("%1 %2").arg(label->sizeHint().height()).arg(label->text())));
    }
    // Without a worker the buttons' slots do nothing.
    panel.OnBtnStart();
    panel.OnBtnPause();
    panel.OnBtnStop();
    QVERIFY(!panel.timer()->isActive());
    QVERIFY(ui.m_btnStop->isVisibleTo(&panel));
}

void CopyRoadTest::panelTicks()
{
    QHoldThreadWidget panel;
    const Ui_QHoldThreadWidget& ui = panel.form();
    struct Mark {
        int ticks;
        const char* percent;
        int bar;
        const char* time;
    };
    // The countdown covers 30 minutes, or 1800 ticks, so 1% is 18 ticks. The marks fit (ticks - 1)
    // / 18 rounded down: tick 18 gives 0, tick 19 gives 1 and tick 37 gives 2. The display stops
    // at 99% and 00:00:01, however long the worker takes.
    const Mark marks[] = {
        {1, "0%", 0, "00:29:59"},     {18, "0%", 0, "00:29:42"},    {19, "1%", 1, "00:29:41"},
        {37, "2%", 2, "00:29:23"},    {1782, "98%", 98, "00:00:18"}, {1783, "99%", 99, "00:00:17"},
        {1799, "99%", 99, "00:00:01"}, {1801, "99%", 99, "00:00:01"}, {2000, "99%", 99, "00:00:01"},
    };
    int ticks = 0;
    for (const Mark& mark : marks) {
        // The ticks add up from mark to mark on one panel, so the marks must stay in ascending
        // order.
        while (ticks < mark.ticks) {
            panel.OnTimer();
            ++ticks;
        }
        QCOMPARE(ui.m_labelNum->text(), QString::fromLatin1(mark.percent));
        QCOMPARE(ui.m_progress->value(), mark.bar);
        QCOMPARE(ui.m_labelTime->text(), QStringLiteral("Remaining Time: %1").arg(QLatin1String(mark.time)));
    }
    // The counter itself is not capped: it reaches 2000 while the labels have stood still since
    // about tick 1799.
    QCOMPARE(panel.tickCount(), 2000);
}

void CopyRoadTest::panelPauseResumeAndRefusedStop()
{
    // Declared before the panel and so destroyed after it: the panel is given this worker's
    // address by SetThread().
    LoopWorker worker;
    QHoldThreadWidget panel;
    const Ui_QHoldThreadWidget& ui = panel.form();
    QSignalSpy stops(&panel, &QHoldThreadWidget::threadStop);
    panel.SetThread(&worker);
    QTRY_VERIFY(worker.running);
    QVERIFY(panel.timer()->isActive());
    QVERIFY(!ui.m_btnStart->isVisibleTo(&panel));
    QVERIFY(ui.m_btnStop->isVisibleTo(&panel));

    panel.OnBtnPause();
    QVERIFY(worker.IsPaused());
    QVERIFY(!panel.timer()->isActive());
    QVERIFY(ui.m_btnResume->isVisibleTo(&panel));
    QVERIFY(!ui.m_btnPause->isVisibleTo(&panel));

    panel.OnBtnCoutinue();
    QVERIFY(!worker.IsPaused());
    QVERIFY(panel.timer()->isActive());
    QVERIFY(ui.m_btnPause->isVisibleTo(&panel));
    QVERIFY(!ui.m_btnResume->isVisibleTo(&panel));
    // IsPaused() only shows a flag. A loop count that rises past this value shows that the thread
    // has left its wait.
    const int before = worker.loops;
    QTRY_VERIFY(worker.loops > before);

    panel.OnTimer();
    const QString percent = ui.m_labelNum->text();
    const QString time = ui.m_labelTime->text();
    QString question;
    // Armed first, because OnBtnStop() asks its question in a modal box and returns only after the
    // answer.
    answerMessage(&question, QMessageBox::Cancel);
    panel.OnBtnStop();
    QCOMPARE(question, QStringLiteral("Scanning process cannot be resumed at this stage. Are you sure you want to "
                                      "stop the scanning?"));
    // A refused stop must leave no trace: no signal, the worker neither paused nor asked to stop,
    // the timer running and both labels as they were before the question.
    QCOMPARE(stops.count(), 0);
    QVERIFY(!worker.IsPaused());
    QVERIFY(!worker.IsStopRequested());
    QVERIFY(panel.timer()->isActive());
    QVERIFY(ui.m_btnStop->isVisibleTo(&panel));
    QCOMPARE(ui.m_progress->value(), 0);
    QCOMPARE(ui.m_labelNum->text(), percent);
    QCOMPARE(ui.m_labelTime->text(), time);
    const int later = worker.loops;
    QTRY_VERIFY(worker.loops > later);
    worker.Stop();
}

void CopyRoadTest::panelConfirmedStopFromItsButton()
{
    LoopWorker worker;
    QHoldThreadWidget panel;
    const Ui_QHoldThreadWidget& ui = panel.form();
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    QSignalSpy stops(&panel, &QHoldThreadWidget::threadStop);
    panel.SetThread(&worker);
    QTRY_VERIFY(worker.running);
    // Tick 19 is the first that shows 1%, so the checks after the stop can tell a kept label from
    // one set back to 0%.
    for (int i = 0; i < 19; ++i)
        panel.OnTimer();
    QCOMPARE(ui.m_labelNum->text(), QStringLiteral("1%"));
    // Nothing in the panel enables its stop button; a copier's page would.
    ui.m_btnStop->setEnabled(true);
    answerMessage(nullptr, QMessageBox::Ok);
    QTest::mouseClick(ui.m_btnStop, Qt::LeftButton);
    QCOMPARE(stops.count(), 1);
    QVERIFY(worker.IsStopRequested());
    // Checked without waiting: by the time the click returns, the worker has left its loop.
    QVERIFY(!worker.running);
    QVERIFY(!panel.timer()->isActive());
    QCOMPARE(ui.m_progress->value(), ui.m_progress->minimum() - 1);  // reset: no progress shown
    QCOMPARE(ui.m_labelNum->text(), QStringLiteral("1%"));
    QCOMPARE(ui.m_labelTime->text(), QStringLiteral("Remaining Time: 00:29:41"));
    QVERIFY(ui.m_btnStart->isVisible());
    QVERIFY(!ui.m_btnStop->isVisible());

    // A new start goes on counting where the last run left off.
    QTest::mouseClick(ui.m_btnStart, Qt::LeftButton);
    QTRY_VERIFY(worker.running);
    QVERIFY(panel.timer()->isActive());
    panel.OnTimer();
    // The 20th tick in all: 30:00 less 20 s is 29:40. A countdown that started over would show
    // 29:59.
    QCOMPARE(ui.m_labelTime->text(), QStringLiteral("Remaining Time: 00:29:40"));
    worker.Stop();
}

void CopyRoadTest::pageCopyReportsByTreeRow()
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("DCIM"));
    writePictures(folder, 3);
    QDetails page;
    const std::string path = folder.toStdString();

    page.OnCopyDoneFile(10, path);  // Photos row: the photo engine, reported as RT_PHOTO
    QCOMPARE(page.view(RT_PHOTO)->path(), path);
    // The count is there as soon as the call returns, whereas the engine's records arrive with the
    // view's own run and have to be waited for.
    QCOMPARE(page.item(RT_PHOTO)->count, 3);
    QTRY_VERIFY(!page.view(RT_PHOTO)->isRunning());
    QTRY_COMPARE(page.view(RT_PHOTO)->engine()->GetItemCount(), quint64(3));

    page.OnCopyDoneFile(8, path);  // Voice Memos row: reported as RT_VOICE_MEMO (no memos here)
    QCOMPARE(page.view(RT_VOICE_MEMO)->path(), path);
    QCOMPARE(page.item(RT_VOICE_MEMO)->count, 0);
    QCOMPARE(page.view(RT_PHOTO)->path(), path);

    // The 7 is a marker that any stray write would change. The tree has rows 0 to 11, so 12 is the
    // first one past the end.
    page.item(RT_CALL)->count = 7;
    for (int outside : {12, -1, 1000})
        page.OnCopyDoneFile(outside, "/nowhere");
    QCOMPARE(page.item(RT_CALL)->count, 7);
    QCOMPARE(page.view(RT_VIDEO)->path(), std::string());
    QTRY_VERIFY(!page.view(RT_VOICE_MEMO)->isRunning());
}

// A copy report for a category whose view is still reading: the view's run is
// ended before its engine is reset and started again on the new folder.
void CopyRoadTest::pageCopyReportWhileTheViewRuns()
{
    QTemporaryDir dir;
    // Three hundred pictures keep the first run busy long enough for the report to arrive in the
    // middle of it. Just 2 records may remain afterwards; a leftover of the first run would raise
    // the number.
    writePictures(dir.filePath(QStringLiteral("big")), 300);
    writePictures(dir.filePath(QStringLiteral("small")), 2);
    QDetails page;
    QBasePagedView* photos = page.view(RT_PHOTO);
    photos->Reset(dir.filePath(QStringLiteral("big")).toUtf8().constData());
    photos->Refresh();
    page.OnCopyDoneFile(10, dir.filePath(QStringLiteral("small")).toStdString());
    QTRY_VERIFY(!photos->isRunning());
    QTRY_COMPARE(photos->engine()->GetItemCount(), quint64(2));
    QCOMPARE(page.item(RT_PHOTO)->count, 2);
}

void CopyRoadTest::pageThreadStopWithoutPanel()
{
    QDetails page;
    QVERIFY(!page.backButton()->isEnabled());
    QString text;
    answerMessage(&text, QMessageBox::Ok);
    // The page's handler shows a modal notice, so this emit returns only after the answer armed
    // above has closed it.
    emit page.threadStop();
    QCOMPARE(text, QStringLiteral("Scan completed, please select files for recovery."));
    QVERIFY(page.backButton()->isEnabled());
    QVERIFY(page.holdThreadWidget() == nullptr);
}

void CopyRoadTest::pagePanelStopRemovesThePanelLater()
{
    QDetails page;
    page.show();
    page.SetFromIOSDevice(false);
    QVERIFY(page.holdThreadWidget() == nullptr);
    page.SetFromIOSDevice(true);
    // A QPointer turns null when its object is deleted, which lets the test follow the panel's end
    // without touching freed memory.
    QPointer<QHoldThreadWidget> panel = page.holdThreadWidget();
    QVERIFY(panel);
    QVERIFY(panel->parent() == &page);
    QVERIFY(!page.workerEnded());  // the panel started the page's worker
    QVERIFY(panel->timer()->isActive());
    QVERIFY(panel->isVisible());
    QCOMPARE(panel->geometry().bottom(), page.rect().bottom());
    if (qEnvironmentVariableIsSet("KX_SHOT"))
        page.grab().save(qEnvironmentVariable("KX_SHOT"));

    panel->form().m_btnStop->setEnabled(true);
    QString done;
    // Two boxes follow each other: the panel's question, then the page's notice. The second answer
    // is armed from inside the first, before the click that leads to the notice.
    answerModal([&done](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        QVERIFY(box);
        QVERIFY(box->text().startsWith(QLatin1String("Scanning process cannot be resumed")));
        answerMessage(&done, QMessageBox::Ok);  // then the page's own notice
        box->button(QMessageBox::Ok)->click();
    });
    // The click is handled inside an event loop, as in the program.
    bool aliveAfterClick = false;
    QEventLoop loop;
    QTimer::singleShot(0, &loop, [&] {
        QTest::mouseClick(panel->form().m_btnStop, Qt::LeftButton);
        aliveAfterClick = !panel.isNull();
        loop.quit();
    });
    loop.exec();
    QCOMPARE(done, QStringLiteral("Scan completed, please select files for recovery."));
    QVERIFY(page.workerEnded());
    QVERIFY(page.holdThreadWidget() == nullptr);
    QVERIFY(page.backButton()->isEnabled());
    QVERIFY(aliveAfterClick);  // still alive while its click was being handled ...
    QTRY_VERIFY(!panel);       // ... and gone once the event loop has run
}

void CopyRoadTest::pagePollOfTheWorkFolder()
{
    QDetails page;
    page.show();
    const QString dcim = page.workFolder() + QStringLiteral("/DCIM");
    writePictures(dcim, 4);
    page.OnStartRecoverMidea();
    QVERIFY(page.pageTimer()->isActive());
    QCOMPARE(page.pageTimer()->interval(), 3000);

    // A visible media view is left alone while the page's worker runs.
    QBasePagedView* photos = page.view(RT_PHOTO);
    page.tree()->setCurrentIndex(QModelIndex());
    page.OnClickTree(page.tree()->model()->index(10, 0));
    QVERIFY(photos->isVisible());
    page.Start();
    QVERIFY(!page.workerEnded());
    page.OnTimer();
    QCOMPARE(page.item(RT_PHOTO)->count, 4);
    // While the worker runs, the visible view gets a new count but no path, whereas the hidden
    // video view is already bound to the folder.
    QCOMPARE(photos->path(), std::string());
    QCOMPARE(page.view(RT_VIDEO)->path(), (dcim + "/").toStdString());
    QVERIFY(page.pageTimer()->isActive());

    // Once it has ended, one tick re-points every media view, stops the poll
    // and starts the views' engines on the folder.
    page.QUtilThread::Stop();
    QVERIFY(page.workerEnded());
    page.OnTimer();
    QVERIFY(!page.pageTimer()->isActive());
    QCOMPARE(photos->path(), (dcim + "/").toStdString());
    QTRY_COMPARE(photos->engine()->GetItemCount(), quint64(4));
    // The engines read files from this folder, so their runs must be over before it is deleted
    // below.
    QTRY_VERIFY(!page.view(RT_VOICE_MEMO)->isRunning() && !page.view(RT_MESSAGE_ATTACHMENT)->isRunning() &&
                !page.view(RT_VIDEO)->isRunning());
    QVERIFY(QDir(dcim).removeRecursively());
}

QTEST_MAIN(CopyRoadTest)
#include "copy_road_test.moc"
