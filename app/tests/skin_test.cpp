// The generated skin: every picture the program loads is there at its size,
// each button strip holds four distinct frames, and every dialog's buttons
// fit inside its background where the dialog places them.
#include <QFileInfo>
#include <QImage>
#include <QtTest>

namespace {

// Loads picture files from the folder that KX_RESOURCES_DIR names at build time and checks them
// against tables written out in the tests. A button picture is a horizontal strip of four equal
// frames, so a quarter of its width is the button's width, both when frames are compared and when
// a button is placed on a background. The tests share no state and can run in any order. A failed
// check ends its test function, so later rows of that table stay unchecked until the first failure
// is cured.
QString res(const char* name)
{
    return QStringLiteral(KX_RESOURCES_DIR) + QLatin1String(name);
}

// Takes k from 0 to 3. In a strip 400 pixels wide, k = 2 copies columns 200 to 299 at full height.
QImage frame(const QImage& strip, int k)
{
    const int w = strip.width() / 4;
    return strip.copy(k * w, 0, w, strip.height());
}

}  // namespace

class KestrixSkinTest : public QObject {
    Q_OBJECT
private slots:
    void backgroundSizes();
    void stripsHaveFourDistinctFrames();
    void buttonsFitTheirDialogs();
    void placeholderBesideProgram();
};

void KestrixSkinTest::backgroundSizes()
{
    // Sizes are exact pixels, so a picture regenerated at another size needs its row changed too.
    const struct {
        const char* name;
        int w;
        int h;
    } cases[] = {
        {"/image/main_bg.png", 800, 477},        {"/image/bg_lost_disk.png", 800, 477},
        {"/image/m_RawScanningDlg.png", 800, 477}, {"/image/LostScanOver.png", 800, 477},
        {"/image/RawScanOver.png", 800, 477},    {"/image/bg_raw_disk.png", 800, 477},
        {"/image/bg_resume.png", 800, 477},      {"/image/bg_partition.png", 800, 477},
        {"/image/bg_part.png", 800, 477},        {"/image/bg_partition_recovery.png", 800, 477},
        {"/image/bg_itunes.png", 800, 477},      {"/image/bg_itunes_recovery.png", 800, 477},
        {"/image/aboutDlg.png", 440, 330},       {"/image/bg_filter.png", 437, 355},
        {"/image/bg_message_lockload.png", 470, 186},
    };
    for (const auto& c : cases) {
        const QImage image(res(c.name));
        QVERIFY2(!image.isNull(), c.name);
        QVERIFY2(image.size() == QSize(c.w, c.h), c.name);
    }
    // These pictures only have to load; their size is left open.
    const char* icons[] = {"/image/logo.png",         "/image/diskIcon.png",       "/image/icon_file.png",
                           "/image/pic_all_files.png", "/image/save_file_icon.png", "/image/message_warn.png",
                           "/image/device_enable.png", "/image/device_encrypt.png", "/image/Search_btn_lineEdit.png",
                           "/image/OperationTip.png", "/image/nopreview.png",      "/image/FileCorrupt.png",
                           "/image/preview_recording.png", "/image/preview_video.png"};
    for (const char* icon : icons)
        QVERIFY2(!QImage(res(icon)).isNull(), icon);
}

void KestrixSkinTest::stripsHaveFourDistinctFrames()
{
    const char* strips[] = {
        "/image/btnlost.png",      "/image/btn_par.png",        "/image/btn_raw.png",       "/image/btn_iTunes.png",
        "/image/btn_resume.png",   "/image/top/btn_home.png",   "/image/top/btn_help.png",  "/image/top/btn_about.png",
        "/image/button_home.png",  "/image/button_scan.png",    "/image/btn_back.png",      "/image/btn_next.png",
        "/image/btn_recovery.png", "/image/button_pause.png",   "/image/btn_continue.png",  "/image/button_stop.png",
        "/image/btn_backup.png",   "/image/button_restore.png", "/image/stop_btn.png",      "/image/btn_class.png",
        "/image/btn_class_deep.png", "/image/BBBB.png",         "/image/btn_list_deep.png", "/image/btn_fliter.png",
        "/image/btn_left.png",     "/image/btn_left_deep.png",  "/image/btn_mid.png",       "/image/btn_mid_deep.png",
        "/image/btn_right.png",    "/image/btn_right_deep.png", "/image/msg_btn_ok.png",    "/image/msg_btn_stop.png",
        "/image/msg_btn_back.png", "/image/msg_btn_exit.png",   "/image/btn_cancel.png",    "/image/BTN_NO.png",
        "/image/BTN_YES.png",      "/image/btn_ok.png",         "/image/btn_openfile.png"};
    for (const char* name : strips) {
        const QImage strip(res(name));
        QVERIFY2(!strip.isNull(), name);
        // The division in frame() drops a remainder: a width of 402 would give frames of 100 and
        // leave two columns that belong to none.
        QVERIFY2(strip.width() % 4 == 0, name);
        // Starting b at a + 1 compares each of the six pairs once. The frames share size and
        // format, so only their pixels can differ, and one differing pixel is enough.
        for (int a = 0; a < 4; ++a)
            for (int b = a + 1; b < 4; ++b)
                QVERIFY2(frame(strip, a) != frame(strip, b), qPrintable(QStringLiteral("%1: frames %2 and %3 look alike")
                                                                            .arg(name).arg(a).arg(b)));
    }
}

void KestrixSkinTest::buttonsFitTheirDialogs()
{
    // x and y are the button's top left corner in background pixels. They are written out here,
    // not read from the dialogs, so a button moved there has to be moved here as well.
    const struct {
        const char* background;
        const char* button;
        int x;
        int y;
    } cases[] = {
        {"/image/bg_message.png", "/image/btn_cancel.png", 155, 80},
        {"/image/bg_message.png", "/image/msg_btn_ok.png", 250, 80},
        {"/image/bg_message.png", "/image/msg_btn_exit.png", 250, 80},
        {"/image/bg_openfile.png", "/image/btn_openfile.png", 180, 150},
        {"/image/bg_scanover.png", "/image/btn_ok.png", 180, 140},
        {"/image/bg_save_error.png", "/image/msg_btn_ok.png", 310, 142},
        {"/image/bg_return.png", "/image/btn_cancel.png", 60, 148},
        {"/image/bg_return.png", "/image/BTN_NO.png", 164, 148},
        {"/image/bg_return.png", "/image/BTN_YES.png", 263, 148},
        {"/image/aboutDlg.png", "/image/msg_btn_ok.png", 170, 270},
        {"/image/m_progressbardlg.png", "/image/stop_btn.png", 430, 73},
        {"/image/bg_filter.png", "/image/btn_cancel.png", 130, 320},
        {"/image/bg_filter.png", "/image/msg_btn_ok.png", 280, 320},
        {"/image/main_bg.png", "/image/btn_resume.png", 20, 435},
        {"/image/m_RawScanningDlg.png", "/image/btn_recovery.png", 620, 440},
        {"/image/bg_part.png", "/image/button_stop.png", 700, 20},
    };
    for (const auto& c : cases) {
        const QImage bg(res(c.background));
        const QImage strip(res(c.button));
        // Only one frame is shown at a time, so the button is a quarter of the strip wide. Using
        // the full width would reject buttons that fit.
        const QRect button(c.x, c.y, strip.width() / 4, strip.height());
        // Touching the edge still counts as inside: at x = 700 on a background 800 wide, a frame
        // of 100 ends at column 799 and passes, while 101 fails. A picture that did not load has
        // size 0 x 0 and fails here too, so no separate null check is needed.
        QVERIFY2(QRect(QPoint(0, 0), bg.size()).contains(button), qPrintable(QStringLiteral("%1 in %2")
                                                                               .arg(c.button, c.background)));
    }
    // Neighbouring buttons of one dialog never overlap.
    const QRect cancel(155, 80, QImage(res("/image/btn_cancel.png")).width() / 4, 1);
    // Both buttons start at y = 80, so a height of 1 is enough to compare their columns. The gap
    // is 250 - 155 = 95: a cancel frame 95 wide ends at column 249 and passes, one of 96 reaches
    // 250 and overlaps. The loop above has already proved that both pictures load, so neither
    // width is 0 here.
    const QRect confirm(250, 80, QImage(res("/image/msg_btn_ok.png")).width() / 4, 1);
    QVERIFY(!cancel.intersects(confirm));
}

void KestrixSkinTest::placeholderBesideProgram()
{
    // absolutePath() drops the program's file name and keeps its folder. The picture of the same
    // name in the resources folder is checked in backgroundSizes(); this one is a separate file
    // that must lie next to the executable.
    const QString beside = QFileInfo(QStringLiteral(KX_PROGRAM_PATH)).absolutePath() + "/FileCorrupt.png";
    QVERIFY(!QImage(beside).isNull());
}

// QImage works without a GUI application, so these tests need no display. A test using QPixmap
// would need QTEST_MAIN instead.
QTEST_GUILESS_MAIN(KestrixSkinTest)
#include "skin_test.moc"
