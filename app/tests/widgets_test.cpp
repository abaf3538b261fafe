// Skinned widgets (size from the picture, strip frames by state, check-box
// header) and the results of the small dialogs through their buttons, the
// close box and Escape.
#include <QLabel>
#include <QStandardItemModel>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <functional>

#include "window_checks.h"
#include "image_widgets.h"
#include "message_dialogs.h"

namespace {

// Four frames of distinct flat colours, so a pixel tells which frame shows.
const QColor kFrameColours[4] = {QColor(255, 0, 0), QColor(0, 255, 0), QColor(0, 0, 255), QColor(255, 255, 0)};

// Saves a four-frame strip as a PNG in `dir` and returns its path. The width must be at least 4,
// or `x / frame` would divide by zero. The file goes when `dir` is destroyed, so the caller keeps
// `dir` alive while the picture is needed.
QString makeStrip(const QTemporaryDir& dir, int width, int height)
{
    QImage strip(width, height, QImage::Format_RGB32);
    const int frame = width / 4;
    // The clamp covers widths that 4 does not divide: at width 403 a frame is 100 wide, so columns
    // 400 to 402 give 4 and are held at colour 3, inside the array.
    for (int x = 0; x < width; ++x)
        for (int y = 0; y < height; ++y)
            strip.setPixelColor(x, y, kFrameColours[qMin(3, x / frame)]);
    const QString path = dir.filePath(QStringLiteral("strip_%1x%2.png").arg(width).arg(height));
    strip.save(path);
    return path;
}

// Renders the widget off screen, so it need not be shown first, and reads the centre pixel. The
// widget needs a non-empty size, since an empty picture has no centre.
QColor shownColour(QWidget& w)
{
    const QImage shot = w.grab().toImage();
    return shot.pixelColor(shot.width() / 2, shot.height() / 2);
}

// Runs `act` once the modal dialog is up, then gives exec()'s result.
int runModal(QDialog& dlg, std::function<void()> act)
{
    // The timer is queued before exec() and fires inside the dialog's own event loop. Capturing by
    // reference works because this frame stays alive until exec() returns.
    QTimer::singleShot(0, [&] {
        QTRY_VERIFY(dlg.isVisible());
        act();
    });
    return dlg.exec();
}

// Matches on the position within the button's direct parent and gives the first hit, hidden
// buttons included. With no match it gives null, which KX_PRESS and KX_FIND turn into a test
// failure.
QImageButton* buttonAt(QWidget& parent, QPoint pos)
{
    for (QImageButton* b : parent.findChildren<QImageButton*>())
        if (b->pos() == pos)
            return b;
    return nullptr;
}

}  // namespace

// QtTest runs each private slot as a test of its own. The slots share no members, so every test
// builds its own widgets and pictures.
class KestrixKitWidgetsTest : public QObject {
    Q_OBJECT
private slots:
    void backgroundFixesSize();
    void missingPicturesGiveEmptyWidgets();
    void stripMakesQuarterWidthButton();
    void frameFollowsPointerAndPress();
    void disabledShowsFrameThree();
    void checkHeaderToggles();
    void embeddedPageIgnoresEscape();
    void messageBoxResults();
    void noticeResults();
    void saveResults();
};

void KestrixKitWidgetsTest::backgroundFixesSize()
{
    QTemporaryDir dir;
    QImage a(120, 80, QImage::Format_RGB32), b(60, 40, QImage::Format_RGB32);
    a.fill(Qt::darkCyan);
    b.fill(Qt::darkMagenta);
    a.save(dir.filePath("a.png"));
    b.save(dir.filePath("b.png"));
    QImageWidget w;
    QVERIFY(w.SetImageBackgroud(dir.filePath("a.png")));
    QCOMPARE(w.size(), QSize(120, 80));
    // Equal minimum and maximum mean the widget is fixed to its picture and cannot be resized by
    // hand or by a layout.
    QCOMPARE(w.minimumSize(), w.maximumSize());
    QCOMPARE(shownColour(w), QColor(Qt::darkCyan));
    // The second picture is smaller, so the fixed size set by the first must give way instead of
    // holding the widget at 120 x 80.
    QVERIFY(w.SetImageBackgroud(dir.filePath("b.png")));
    QCOMPARE(w.size(), QSize(60, 40));
    QCOMPARE(shownColour(w), QColor(Qt::darkMagenta));
    QImageDialog d;
    d.SetImageBackgroud(dir.filePath("a.png"));
    QCOMPARE(d.size(), QSize(120, 80));
    QCOMPARE(d.maximumSize(), QSize(120, 80));
}

void KestrixKitWidgetsTest::missingPicturesGiveEmptyWidgets()
{
    QImageWidget w;
    // A picture that cannot be loaded still returns true. Only the 0 x 0 size tells the caller
    // that nothing was loaded.
    QVERIFY(w.SetImageBackgroud("/nonexistent/picture.png"));
    QCOMPARE(w.size(), QSize(0, 0));
    QImageDialog d;
    d.SetImageBackgroud("/nonexistent/picture.png");
    QCOMPARE(d.size(), QSize(0, 0));
    QImageButton b;
    QVERIFY(b.setBtnImage("/nonexistent/strip.png"));
    QCOMPARE(b.size(), QSize(0, 0));
}

void KestrixKitWidgetsTest::stripMakesQuarterWidthButton()
{
    QTemporaryDir dir;
    QImageButton b;
    // 403 / 4 is 100 in whole pixels, so the three columns left over belong to no frame and must
    // not widen the button.
    b.setBtnImage(makeStrip(dir, 403, 30));
    QCOMPARE(b.size(), QSize(100, 30));
    QCOMPARE(b.frameState(), 0);
    QCOMPARE(shownColour(b), kFrameColours[0]);
}

// Walks through the frame numbers: 0 at rest, 1 under the pointer, 2 while pressed. Each state is
// checked both as a number and as the colour really painted.
void KestrixKitWidgetsTest::frameFollowsPointerAndPress()
{
    QTemporaryDir dir;
    QWidget host;
    host.resize(300, 100);
    auto* b = new QImageButton(&host);
    b->setBtnImage(makeStrip(dir, 400, 30));
    b->move(10, 10);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    // Enter and Leave are sent by hand, so the result does not hang on where the real pointer is.
    QEvent enter(QEvent::Enter);
    QCoreApplication::sendEvent(b, &enter);
    QCOMPARE(b->frameState(), 1);
    QCOMPARE(shownColour(*b), kFrameColours[1]);
    QTest::mousePress(b, Qt::LeftButton, {}, QPoint(5, 5));
    QCOMPARE(b->frameState(), 2);
    QCOMPARE(shownColour(*b), kFrameColours[2]);
    // Dragged out while pressed: the pressed frame stays.
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(b, &leave);
    QCOMPARE(b->frameState(), 2);
    // The button is 100 x 30, so (200, 50) lies outside it, and the release must go back to frame
    // 0, not to the pointer frame 1.
    QTest::mouseRelease(b, Qt::LeftButton, {}, QPoint(200, 50));
    QCOMPARE(b->frameState(), 0);
    QCOMPARE(shownColour(*b), kFrameColours[0]);
    // Other buttons change nothing.
    QTest::mousePress(b, Qt::RightButton, {}, QPoint(5, 5));
    QCOMPARE(b->frameState(), 0);
    QTest::mouseRelease(b, Qt::RightButton, {}, QPoint(5, 5));
    // The spy starts here, so the earlier presses and releases are not counted and exactly one
    // clicked() is expected.
    QSignalSpy clicks(b, SIGNAL(clicked()));
    QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(5, 5));
    QCOMPARE(clicks.count(), 1);
    QCOMPARE(b->frameState(), 0);
}

// Frame 3 wins over the pointer: Enter and Leave must not change it while the button is disabled.
// Enabling it again starts from frame 0.
void KestrixKitWidgetsTest::disabledShowsFrameThree()
{
    QTemporaryDir dir;
    QImageButton b;
    b.setBtnImage(makeStrip(dir, 400, 30));
    b.setEnabled(false);
    QCOMPARE(b.frameState(), 3);
    QCOMPARE(shownColour(b), kFrameColours[3]);
    QEvent enter(QEvent::Enter);
    QCoreApplication::sendEvent(&b, &enter);
    QCOMPARE(b.frameState(), 3);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&b, &leave);
    QCOMPARE(b.frameState(), 3);
    b.setEnabled(true);
    QCOMPARE(b.frameState(), 0);
    QCOMPARE(shownColour(b), kFrameColours[0]);
}

void KestrixKitWidgetsTest::checkHeaderToggles()
{
    QStandardItemModel model(2, 2);
    QTableView view;
    auto* header = new QCheckHeaderView(&view);
    view.setHorizontalHeader(header);
    view.setModel(&model);
    // Sections exist only once the model is set, so the widths come after it. Section 0 then
    // covers x 0 to 79 and section 1 covers 80 to 159.
    header->resizeSection(0, 80);
    header->resizeSection(1, 80);
    view.resize(300, 200);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QSignalSpy spy(header, SIGNAL(checkChange(bool)));
    // Mouse events of a header arrive at its viewport. x = 120 is in section 1, which has no check
    // box, so neither state nor signal may change.
    QTest::mousePress(header->viewport(), Qt::LeftButton, {}, QPoint(120, 5));
    QCOMPARE(header->checkState(), Qt::Unchecked);
    QCOMPARE(spy.count(), 0);
    // Setting the state from code is silent. Only a press by the user emits checkChange, so code
    // that mirrors the rows into the header does not trigger itself.
    header->setCheckState(Qt::PartiallyChecked);
    QCOMPARE(spy.count(), 0);
    // x = 60 is in section 0. A press on a partly checked box goes to checked, and the next press,
    // at x = 3, clears it.
    QTest::mousePress(header->viewport(), Qt::LeftButton, {}, QPoint(60, 5));
    QCOMPARE(header->checkState(), Qt::Checked);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toBool(), true);
    QTest::mousePress(header->viewport(), Qt::LeftButton, {}, QPoint(3, 5));
    QCOMPARE(header->checkState(), Qt::Unchecked);
    QCOMPARE(spy.at(1).at(0).toBool(), false);
    (void)header->grab();  // paints the box through the style
}

void KestrixKitWidgetsTest::embeddedPageIgnoresEscape()
{
    QWidget window;
    window.resize(200, 200);
    auto* page = new QImageDialog(&window);
    // Makes the dialog a plain child instead of a window. This comes before show(), because
    // changing the window type hides a widget.
    page->setWindowFlags(Qt::Widget);
    page->show();
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTest::keyClick(page, Qt::Key_Escape);
    QVERIFY(page->isVisible());
    // Calling reject() directly must leave the page up too, not only the Escape key.
    page->reject();
    QVERIFY(page->isVisible());
}

// The result codes are 7 for confirm, 1 for cancel and 0 for the close box or Escape. Each case
// takes a new dialog so that no state carries over.
void KestrixKitWidgetsTest::messageBoxResults()
{
    const QPoint cancelPos(155, 80), confirmPos(250, 80);
    {
        QMessageDlg dlg;
        dlg.SetNoteText("Are you sure?\nSecond line");
        QCOMPARE(runModal(dlg, [&] { KX_PRESS(buttonAt(dlg, confirmPos)); }), 7);
    }
    {
        QMessageDlg dlg;
        QCOMPARE(runModal(dlg, [&] { KX_PRESS(buttonAt(dlg, cancelPos)); }), 1);
    }
    {
        QMessageDlg dlg;
        QCOMPARE(runModal(dlg, [&] { dlg.close(); }), 0);
    }
    {
        QMessageDlg dlg;
        dlg.MsgSetBtn(MSG_BTN_OK);
        dlg.setHIDE();
        // The visibility checks run inside the modal loop because children of a dialog not yet
        // shown count as invisible. They come before Escape, which hides everything again.
        QCOMPARE(runModal(dlg, [&] {
                     KX_FIND(cancel, buttonAt(dlg, cancelPos));
                     KX_FIND(confirm, buttonAt(dlg, confirmPos));
                     QVERIFY(!cancel->isVisible());
                     QVERIFY(confirm->isVisible());
                     QTest::keyClick(&dlg, Qt::Key_Escape);
                 }),
                 0);
    }
    {
        // A value above 3 keeps the current confirm picture.
        QMessageDlg dlg;
        dlg.MsgSetBtn(MSG_BTN_STOP);
        KX_FIND(confirm, buttonAt(dlg, confirmPos));
        const QSize before = confirm->size();
        dlg.MsgSetBtn(static_cast<dlgMSGbtn>(9));
        QCOMPARE(confirm->size(), before);
        // Without this, two empty sizes would compare equal and the check above would prove
        // nothing.
        QVERIFY(before.width() > 0);
    }
}

// The first two dialogs give 1 for their button and 0 when dismissed. ScanOver gives 0 either way,
// so its caller cannot tell the button from Escape.
void KestrixKitWidgetsTest::noticeResults()
{
    {
        OpenFilePathDlg dlg;
        QCOMPARE(runModal(dlg, [&] { KX_PRESS(buttonAt(dlg, QPoint(180, 150))); }), 1);
    }
    {
        OpenFilePathDlg dlg;
        QCOMPARE(runModal(dlg, [&] { QTest::keyClick(&dlg, Qt::Key_Escape); }), 0);
    }
    {
        SourceAndVolume dlg;
        QCOMPARE(runModal(dlg, [&] { KX_PRESS(buttonAt(dlg, QPoint(310, 142))); }), 1);
    }
    {
        SourceAndVolume dlg;
        QCOMPARE(runModal(dlg, [&] { dlg.close(); }), 0);
    }
    {
        ScanOver dlg;
        QCOMPARE(runModal(dlg, [&] { KX_PRESS(buttonAt(dlg, QPoint(180, 140))); }), 0);
        QVERIFY(!dlg.isVisible());
    }
    {
        ScanOver dlg;
        QCOMPARE(runModal(dlg, [&] { QTest::keyClick(&dlg, Qt::Key_Escape); }), 0);
    }
}

void KestrixKitWidgetsTest::saveResults()
{
    // Pairs each button position with its result. The button at x = 60 gives 0, the same as the
    // close box and Escape checked below.
    const struct {
        QPoint pos;
        int result;
    } buttons[] = {{{263, 148}, 2}, {{164, 148}, 1}, {{60, 148}, 0}};
    for (const auto& b : buttons) {
        savedlg dlg;
        QCOMPARE(dlg.windowTitle(), QStringLiteral("Kestrix"));
        QCOMPARE(runModal(dlg, [&] { KX_PRESS(buttonAt(dlg, b.pos)); }), b.result);
    }
    savedlg closed;
    QCOMPARE(runModal(closed, [&] { closed.close(); }), 0);
    savedlg escaped;
    QCOMPARE(runModal(escaped, [&] { QTest::keyClick(&escaped, Qt::Key_Escape); }), 0);
}

// Creates the QApplication that widgets need and runs the slots. The moc include follows because
// the Q_OBJECT class is defined in a .cpp.
QTEST_MAIN(KestrixKitWidgetsTest)
#include "widgets_test.moc"
