// Every notice the program shows in its skinned dialogs fits the room its
// label has, measured with the label's own font: none is cut at the edge of
// its picture. The texts painted into the pictures themselves are checked as
// the skin is drawn.
#include <QFontMetrics>
#include <QLabel>
#include <QtTest>

#include "message_dialogs.h"
#include "progress_dialog.h"
#include "../skin/skin.h"

namespace {

// The texts the windows pass to the question box.
const struct NoticeCase {
    // Labels the test row. questionBoxNotices_data uses it twice, the second time with a suffix
    // for the larger font, so names here must differ from each other.
    const char* name;
    const char* text;
    // Cast to dlgMSGbtn for MsgSetBtn. With 0 the test also calls setHIDE, so the notice is
    // measured in the same state as a plain message.
    int button;
} kNotices[] = {
    {"stop question", "Are you sure you want to stop the recovery ? \nif so,the selected files can't be recovered.", 1},
    {"close question", "Are you sure you want to stop the recovery ? \nif so,the selected files can't be recovered.", 3},
    {"nothing chosen", "Please select the target partition or removable media first.", 0},
    {"nothing to preview", "Please select the partition you want to preview first.", 0},
    {"damaged table", "Opps,this partition table was seriously damaged.\nThey can't be recovered.", 0},
    {"stop, no saved form", "Stop the scan? Scans of ext2 and ext3 volumes cannot be saved.", 1},
    {"back, no saved form", "Leave the results? Scans of ext2 and ext3 volumes cannot be saved.", 2},
};

// Gives null unless the dialog holds exactly one label. A second label added to the dialog then
// fails the test instead of letting the wrong one be measured.
QLabel* noteLabel(QWidget& dlg)
{
    const QList<QLabel*> labels = dlg.findChildren<QLabel*>();
    return labels.size() == 1 ? labels.first() : nullptr;
}

// Room the wrapped text needs inside `room`'s width.
QSize needed(const QLabel& label, const QString& text)
{
    // The height of 100000 is there only so that nothing but the width limits the wrapping. A
    // single word wider than the label still yields a result wider than the room, which is why the
    // caller compares width as well as height.
    const QFontMetrics fm(label.font());
    return fm.boundingRect(QRect(0, 0, label.width(), 100000), Qt::AlignLeft | Qt::TextWordWrap, text).size();
}

}  // namespace

class KestrixNoticeFitTest : public QObject {
    Q_OBJECT
private slots:
    void questionBoxNotices_data();
    void questionBoxNotices();
    void progressCaptions_data();
    void progressCaptions();
    void paintedTextsFit();
};

void KestrixNoticeFitTest::questionBoxNotices_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("button");
    QTest::addColumn<int>("pointSize");  // 0: the program's own font
    // Two rows per notice, so the seven notices give fourteen rows.
    for (const NoticeCase& c : kNotices) {
        QTest::newRow(c.name) << QString::fromUtf8(c.text) << c.button << 0;
        QTest::newRow(qPrintable(QString("%1, 11 pt desktop font").arg(c.name)))
            << QString::fromUtf8(c.text) << c.button << 11;
    }
}

void KestrixNoticeFitTest::questionBoxNotices()
{
    QFETCH(QString, text);
    QFETCH(int, button);
    QFETCH(int, pointSize);
    const QFont saved = QApplication::font();
    // The font has to change before the dialog is constructed, so that the label is created and
    // laid out under it.
    if (pointSize > 0) {
        QFont bigger = saved;
        bigger.setPointSize(pointSize);
        QApplication::setFont(bigger);
    }
    QMessageDlg dlg;
    dlg.SetNoteText(text);
    dlg.MsgSetBtn(dlgMSGbtn(button));
    if (button == 0)
        dlg.setHIDE();
    QLabel* label = noteLabel(dlg);
    QVERIFY(label);
    const QRect room = label->geometry();
    // The room lies inside the picture, above the buttons.
    QVERIFY2(QRect(QPoint(0, 0), dlg.size()).contains(room), "label outside the picture");
    // QRect's bottom is the last row inside the rectangle, so touching is allowed: a label at y 20
    // with height 60 ends at 79 and passes over a button at y 80. Hidden buttons are checked too.
    for (QImageButton* b : dlg.findChildren<QImageButton*>())
        QVERIFY2(room.bottom() < b->y(), "label over the buttons");
    const QSize need = needed(*label, text);
    QVERIFY2(need.width() <= room.width() && need.height() <= room.height(),
             qPrintable(QString("\"%1\" needs %2x%3, has %4x%5")
                            .arg(text)
                            .arg(need.width())
                            .arg(need.height())
                            .arg(room.width())
                            .arg(room.height())));
    // needed() measures wrapped text. Without word wrap on the label, the size check above would
    // say nothing about what is drawn.
    QVERIFY(label->wordWrap());
    QApplication::setFont(saved);
}

void KestrixNoticeFitTest::progressCaptions_data()
{
    // How many times the caption is advanced before it is measured.
    QTest::addColumn<int>("ticks");
    QTest::newRow("first") << 0;
    QTest::newRow("six dots") << 1;
    QTest::newRow("three dots") << 2;
}

void KestrixNoticeFitTest::progressCaptions()
{
    QFETCH(int, ticks);
    QProgressBarDlg dlg;
    // The timer's handler is called directly, so the caption's phase depends on the row alone and
    // not on elapsed time.
    for (int i = 0; i < ticks; ++i)
        dlg.ontimer();
    // The caption is found by its current text, because the dialog may hold other labels.
    QLabel* caption = nullptr;
    for (QLabel* l : dlg.findChildren<QLabel*>())
        if (l->text() == dlg.captionText())
            caption = l;
    QVERIFY(caption);
    const QFontMetrics fm(caption->font());
    const int need = fm.horizontalAdvance(caption->text());
    QVERIFY2(need <= caption->width(),
             qPrintable(QString("\"%1\" needs %2, has %3").arg(caption->text()).arg(need).arg(caption->width())));
    QVERIFY(fm.height() <= caption->height());
    QVERIFY(QRect(QPoint(0, 0), dlg.size()).contains(caption->geometry()));
}

void KestrixNoticeFitTest::paintedTextsFit()
{
    // The list is shared by all drawing in the process. It is emptied first so that only what this
    // pass over the table adds is judged; the rendered pictures themselves are thrown away.
    skin::overflowList().clear();
    for (const skin::Row& row : skin::table())
        (void)skin::render(row);
    QStringList cut;
    for (const skin::Overflow& o : skin::overflowList())
        cut << QString("\"%1\" needs %2x%3, has %4x%5")
                   .arg(o.text)
                   .arg(o.needed.width())
                   .arg(o.needed.height())
                   .arg(o.box.width())
                   .arg(o.box.height());
    QVERIFY2(cut.isEmpty(), qPrintable(cut.join("; ")));
}

QTEST_MAIN(KestrixNoticeFitTest)
#include "notice_fit_test.moc"
