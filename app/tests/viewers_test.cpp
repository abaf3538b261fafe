// Thumbnail viewer paging, ticks and counters; picture preview placement,
// GIF stepping and damaged pictures; the search field; the copy progress
// dialog's stop question driven through its button, its close control and
// Escape against a real worker.
#include <QBuffer>
#include <QCheckBox>
#include <QImageReader>
#include <QImageWriter>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <functional>

#include "window_checks.h"
#include "data_util.h"
#include "message_dialogs.h"
#include "preview_widgets.h"
#include "progress_dialog.h"
#include "thumb_viewer.h"
#include "util_thread.h"

namespace {

// The format argument decides the bytes and the name is used as given, so a PNG can be stored
// under a .gif name. Saving under a name already used replaces that file.
QString makePicture(const QTemporaryDir& dir, const QString& name, int w, int h, QColor colour,
                    const char* format = "PNG")
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    const QString path = dir.filePath(name);
    image.save(path, format);
    return path;
}

// An existing file is truncated. The QFile closes as it goes out of scope, so the bytes are on
// disk before the caller opens the path.
QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    return path;
}

// GIF and BMP store their numbers low byte first: 300 (0x012C) goes out as 2C 01.
void putLe16(QByteArray& out, int v)
{
    out.append(char(v & 0xFF));
    out.append(char((v >> 8) & 0xFF));
}

// A 1 x 1 GIF of `frames` frames, frame i in palette colour i (of four), each
// shown `delayCs` hundredths of a second, looping for ever.
QByteArray makeGif(int frames, int delayCs)
{
    QByteArray out("GIF89a");
    // Width and height of the logical screen, at bytes 6 to 9. damagedPictures_data overwrites
    // these four bytes, so nothing may be put before them.
    putLe16(out, 1);
    putLe16(out, 1);
    out.append(char(0x81));  // global table of 4 entries
    out.append(char(0));
    out.append(char(0));
    // Entry i is the colour of frame i, so a grabbed pixel tells which frame is being drawn.
    const unsigned char palette[12] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 0};
    out.append(reinterpret_cast<const char*>(palette), 12);
    // The length is given because the block holds zero bytes, at which an append without a length
    // would stop. 3 + 11 + 5 bytes make 19.
    out.append("\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00", 19);
    for (int i = 0; i < frames; ++i) {
        out.append("\x21\xF9\x04\x00", 4);
        putLe16(out, delayCs);
        out.append(char(0));
        out.append(char(0));
        out.append(char(0x2C));
        // Left and top at 0, then a size of 1 x 1, so every frame covers the whole screen.
        putLe16(out, 0);
        putLe16(out, 0);
        putLe16(out, 1);
        putLe16(out, 1);
        out.append(char(0));
        // LZW, minimum code size 2: clear (4), the pixel, end (5), 3-bit codes.
        out.append(char(2));
        // Length of the data block that follows: the two packed bytes. The zero after them ends
        // the frame's data.
        out.append(char(2));
        // Codes are packed from the lowest bit: clear in bits 0 to 2, the pixel in bits 3 to 5,
        // and end (5) from bit 6, which spills its top bit into the next byte. For frame 2 this
        // gives 4 + 16 + 64 = 0x54, then 0x01.
        out.append(char(4 | ((i & 3) << 3) | 0x40));
        out.append(char(1));
        out.append(char(0));
    }
    out.append(char(0x3B));
    return out;
}

// The checksum PNG chunks carry, worked out bit by bit without a table; the inputs here are a few
// bytes long.
quint32 crc32(const QByteArray& bytes)
{
    quint32 crc = 0xFFFFFFFFu;
    for (char c : bytes) {
        // The cast keeps a negative char from being sign-extended into the upper 24 bits. In the
        // loop below, the mask is all ones when the lowest bit is set and zero otherwise, which
        // saves a branch.
        crc ^= quint8(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// PNG stores numbers high byte first: 30000 goes out as 00 00 75 30.
void putBe32(QByteArray& out, quint32 v)
{
    for (int s = 24; s >= 0; s -= 8)
        out.append(char((v >> s) & 0xFF));
}

// A PNG whose header claims w x h and whose data ends at once.
QByteArray hugePngHeader(quint32 w, quint32 h)
{
    QByteArray out("\x89PNG\r\n\x1a\n", 8);
    // The chunk type sits in the same buffer as the data because the checksum covers both, while
    // the length before them is left out of it.
    QByteArray ihdr("IHDR");
    putBe32(ihdr, w);
    putBe32(ihdr, h);
    ihdr.append("\x08\x06\x00\x00\x00", 5);
    // Thirteen counts the data alone: two sizes of 4 bytes and the 5 bytes after them, without the
    // chunk type.
    putBe32(out, 13);
    out.append(ihdr);
    // The checksum is correct, so a reader has no reason to stop at the header before it has seen
    // the claimed size.
    putBe32(out, crc32(ihdr));
    QByteArray iend("IEND");
    putBe32(out, 0);
    out.append(iend);
    putBe32(out, crc32(iend));
    return out;
}

// A BMP whose header claims w x h, 24 bits, with no pixel data.
QByteArray hugeBmpHeader(qint32 w, qint32 h)
{
    QByteArray out("BM");
    auto le32 = [&out](quint32 v) {
        for (int s = 0; s < 32; s += 8)
            out.append(char((v >> s) & 0xFF));
    };
    // The claimed file size. For 30000 x 30000 it is 2700000054, which fits 32 unsigned bits but
    // not a signed int, hence the casts. Rows need no padding at this width, as 90000 is a
    // multiple of 4.
    le32(54 + quint32(w) * 3 * quint32(h));
    le32(0);
    // The pixels would start after both headers, 14 + 40 bytes, which is exactly where this file
    // ends.
    le32(54);
    le32(40);
    le32(quint32(w));
    le32(quint32(h));
    putLe16(out, 1);
    putLe16(out, 24);
    le32(0);
    le32(0);
    le32(2835);
    le32(2835);
    le32(0);
    le32(0);
    return out;
}

// A copy worker: "copies" `total` files, pausing and testing for a stop
// between files as the windows' workers do, and reports its end to its owner.
class CopyWorker : public QUtilThread {
public:
    explicit CopyWorker(int total) : m_total(total) {}
    // The thread has to end here, while OnExecute and the members below still exist; by the time
    // the base destructor runs they are gone.
    ~CopyWorker() override { Stop(); }

    // The counters and flags are atomic because the GUI thread reads them while the worker writes
    // them.
    std::atomic<int> copied{0};
    std::atomic<bool> stoppedEarly{false};
    std::atomic<bool> ended{false};
    // Called on the worker's thread. It is a plain function object without a lock, so it must be
    // set before Start.
    std::function<void()> onEnd;

protected:
    void OnExecute() override
    {
        for (int i = 0; i < m_total; ++i) {
            // The pause comes before the stop test, so a stop asked for during a pause is seen as
            // soon as the wait ends and no further file is counted.
            WaitIfPaused();
            if (IsStopRequested()) {
                stoppedEarly = true;
                break;
            }
            QThread::msleep(2);
            ++copied;
        }
        // Set after a stop as well as after a full run, and before onEnd, which may block until
        // the GUI thread has handled the report.
        ended = true;
        if (onEnd)
            onEnd();
    }

private:
    int m_total;
};

// The buttons are told apart by their place in the dialog. The search goes through nested children
// too, but pos() is relative to a button's direct parent. Null means that no button is there.
QImageButton* buttonAt(QWidget* parent, QPoint pos)
{
    for (QImageButton* b : parent->findChildren<QImageButton*>())
        if (b->pos() == pos)
            return b;
    return nullptr;
}

}  // namespace

class KestrixKitViewersTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();

    void emptyViewer();
    void pagingAcross250();
    void pageFieldValidator_data();
    void pageFieldValidator();
    void insertIntoFullPage();
    void deleteRefillsPage();
    void userTickMovesCounts();
    void checkAllFromEachState_data();
    void checkAllFromEachState();
    void setItemCheckOtherPage();
    void emptyCaptionKeepsFormText();

    void fittedRect_data();
    void fittedRect();
    void fittedPictureIsDrawn();
    void gifSteppingFrames();
    void stillGifAndMisnamedFiles();
    void samePathDoesNotReload();
    void damagedPictures_data();
    void damagedPictures();
    void tiffPreview();
    void bigPictureDecodedSmall();

    void searchField();

    void progressCaptionBlinks();
    void progressStopQuestion_data();
    void progressStopQuestion();
    void progressWithoutWorker();

private:
    // Shared by all tests and removed with this object. Tests that write the same file name would
    // overwrite each other's picture.
    QTemporaryDir m_dir;
    QString m_red;
};

void KestrixKitViewersTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // One small picture serves every thumbnail cell; the paging tests tell cells apart by their
    // captions.
    m_red = makePicture(m_dir, "red.png", 40, 30, Qt::red);
}

void KestrixKitViewersTest::emptyViewer()
{
    QPagedThumbViewer v;
    v.Reset();
    QCOMPARE(v.pageEdit()->text(), QString("0"));
    QCOMPARE(v.pageLabel()->text(), QString("0/0"));
    // With no pages the buttons must leave the position alone and not step to page 1 or below
    // zero.
    QTest::mouseClick(v.previousButton(), Qt::LeftButton);
    QTest::mouseClick(v.nextButton(), Qt::LeftButton);
    QTest::mouseClick(v.goButton(), Qt::LeftButton);
    QCOMPARE(v.pageLabel()->text(), QString("0/0"));
    QCOMPARE(v.grid()->GetItemCount(), 0);
    QCOMPARE(v.GetRef(), Qt::Checked);
}

void KestrixKitViewersTest::pagingAcross250()
{
    QPagedThumbViewer v;
    v.resize(620, 480);
    v.show();
    const QByteArray path = m_red.toUtf8();
    // Index -1 appends, and the return value is the index the record received.
    for (int i = 0; i < 250; ++i)
        QCOMPARE(v.AddItem(path.constData(), QByteArray::number(i).constData(), false, nullptr, -1), i);
    QCOMPARE(v.uncheckedCount(), quint64(250));
    QCOMPARE(v.checkedCount(), quint64(0));
    // 250 records at 100 to a page make three pages, the last with 50. Adding records does not
    // turn the page.
    QCOMPARE(v.pageLabel()->text(), QString("1/3"));
    QCOMPARE(v.grid()->GetItemCount(), 100);
    // The grid takes its size once events are handled, hence the wait. Five columns of 114 make
    // 570, and 100 cells fill 20 rows of 127.
    QTRY_COMPARE(v.grid()->size(), QSize(570, 127 * 20));

    QTest::mouseClick(v.nextButton(), Qt::LeftButton);
    QCOMPARE(v.pageLabel()->text(), QString("2/3"));
    QCOMPARE(v.pageEdit()->text(), QString("2"));
    QCOMPARE(v.grid()->GetItemCount(), 100);
    // Captions number the whole list, so the first cell of page 2 carries 100.
    QCOMPARE(v.grid()->GetItem(0)->text(), QString("100"));

    QTest::mouseClick(v.nextButton(), Qt::LeftButton);
    QCOMPARE(v.pageLabel()->text(), QString("3/3"));
    QCOMPARE(v.grid()->GetItemCount(), 50);
    QCOMPARE(v.grid()->GetItem(49)->text(), QString("249"));
    // Cell 49 is in row 9 and column 4 (9 * 5 + 4), which puts its corner at 465, 1152.
    QCOMPARE(v.grid()->GetItem(49)->geometry(), QRect(9 + 114 * 4, 9 + 127 * 9, 105, 118));
    QTRY_COMPARE(v.grid()->size(), QSize(570, 1270));
    // The last page stays where it is; paging does not wrap round to the first.
    QTest::mouseClick(v.nextButton(), Qt::LeftButton);
    QCOMPARE(v.pageLabel()->text(), QString("3/3"));

    QTest::mouseClick(v.previousButton(), Qt::LeftButton);
    QCOMPARE(v.pageLabel()->text(), QString("2/3"));

    // Typed page numbers: 7 is clamped to the last page, an empty field is page 1.
    v.pageEdit()->clear();
    QTest::keyClicks(v.pageEdit(), "7");
    QTest::mouseClick(v.goButton(), Qt::LeftButton);
    QCOMPARE(v.pageLabel()->text(), QString("3/3"));
    QCOMPARE(v.grid()->GetItemCount(), 50);
    v.pageEdit()->clear();
    QTest::mouseClick(v.goButton(), Qt::LeftButton);
    QCOMPARE(v.pageLabel()->text(), QString("1/3"));
    QCOMPARE(v.grid()->GetItem(0)->text(), QString("0"));

    // Clearing resets the page position and the counters along with the records, so the state
    // matches that of an empty viewer.
    v.ClearItems();
    QCOMPARE(v.pageLabel()->text(), QString("0/0"));
    QCOMPARE(v.uncheckedCount(), quint64(0));
    QCOMPARE(v.grid()->GetItemCount(), 0);
}

void KestrixKitViewersTest::pageFieldValidator_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("0") << "0" << false;
    QTest::newRow("1") << "1" << true;
    QTest::newRow("999") << "999" << true;
    QTest::newRow("1000") << "1000" << false;
    QTest::newRow("-1") << "-1" << false;
    QTest::newRow("letters") << "a" << false;
}

void KestrixKitViewersTest::pageFieldValidator()
{
    QFETCH(QString, text);
    QFETCH(bool, accepted);
    QPagedThumbViewer v;
    const QValidator* validator = v.pageEdit()->validator();
    QVERIFY(validator);
    // validate takes the cursor position by reference and may change it, so a literal cannot be
    // passed.
    int pos = 0;
    QCOMPARE(validator->validate(text, pos) == QValidator::Acceptable, accepted);
    // Typed by the user: what the validator refuses never reaches the field.
    v.pageEdit()->clear();
    QTest::keyClicks(v.pageEdit(), text);
    // A refused text need not leave the field empty: leading digits of 1000 may stay. It is enough
    // that the whole text did not get in.
    QCOMPARE(v.pageEdit()->text() == text, accepted);
}

void KestrixKitViewersTest::insertIntoFullPage()
{
    QPagedThumbViewer v;
    const QByteArray path = m_red.toUtf8();
    for (int i = 0; i < 100; ++i)
        v.AddItem(path.constData(), QByteArray::number(i).constData(), false, nullptr, -1);
    // Inserting at the front moves every record up by one. The page stays at 100 cells, so the one
    // captioned 99 drops off its end to index 100 and a second page appears.
    QCOMPARE(v.AddItem(path.constData(), "new", true, nullptr, 0), 0);
    QCOMPARE(v.grid()->GetItemCount(), 100);
    QCOMPARE(v.grid()->GetItem(0)->text(), QString("new"));
    QCOMPARE(v.grid()->GetItem(99)->text(), QString("98"));
    QCOMPARE(v.pageLabel()->text(), QString("1/2"));
    QCOMPARE(v.checkedCount(), quint64(1));
    QCOMPARE(v.GetItem(0)->caption, std::string("new"));
    QCOMPARE(v.GetItem(100)->caption, std::string("99"));
    // Appending past a full page shows nothing until the page is turned.
    QCOMPARE(v.AddItem(path.constData(), "tail", false, nullptr, -1), 101);
    QCOMPARE(v.grid()->GetItemCount(), 100);
}

void KestrixKitViewersTest::deleteRefillsPage()
{
    QPagedThumbViewer v;
    const QByteArray path = m_red.toUtf8();
    // Only record 5 is ticked, so deleting it has to lower the checked count and leave the
    // unchecked one alone.
    for (int i = 0; i < 101; ++i)
        v.AddItem(path.constData(), QByteArray::number(i).constData(), i == 5, nullptr, -1);
    // The cells after the gap move up and the single record of page 2 fills cell 99, which leaves
    // one page.
    v.DeleteItem(5);
    QCOMPARE(v.checkedCount(), quint64(0));
    QCOMPARE(v.uncheckedCount(), quint64(100));
    QCOMPARE(v.grid()->GetItemCount(), 100);
    QCOMPARE(v.grid()->GetItem(99)->text(), QString("100"));
    QCOMPARE(v.pageLabel()->text(), QString("1/1"));
    // Out of range means the last item.
    v.DeleteItem(-1);
    QCOMPARE(v.GetItemCount(), 99);
    // The last caption is 99 although 99 records remain, because caption 5 is missing from the
    // row.
    QCOMPARE(v.grid()->GetItem(98)->text(), QString("99"));
    // Emptying the last page brings the page before it back.
    for (int i = 0; i < 102; ++i)
        v.AddItem(path.constData(), "x", false, nullptr, -1);
    QTest::mouseClick(v.nextButton(), Qt::LeftButton);
    QTest::mouseClick(v.nextButton(), Qt::LeftButton);
    QCOMPARE(v.pageLabel()->text(), QString("3/3"));
    QCOMPARE(v.grid()->GetItemCount(), 1);
    v.DeleteItem(-1);
    QCOMPARE(v.pageLabel()->text(), QString("2/2"));
    QCOMPARE(v.grid()->GetItemCount(), 100);
}

void KestrixKitViewersTest::userTickMovesCounts()
{
    QPagedThumbViewer v;
    v.resize(620, 480);
    v.show();
    QVERIFY(QTest::qWaitForWindowExposed(&v));
    const QByteArray path = m_red.toUtf8();
    // Every record gets its own address as data, so the pointer that comes back proves which
    // record was reported.
    int payload[150] = {};
    for (int i = 0; i < 150; ++i)
        v.AddItem(path.constData(), "cell", false, &payload[i], -1);
    QTest::mouseClick(v.nextButton(), Qt::LeftButton);
    QSignalSpy item(&v, SIGNAL(onItemcheckchanged(int, bool)));
    QSignalSpy record(&v, SIGNAL(checkChanged(void*)));
    // Cell 7 of page 2 stands for record 100 + 7. A mix-up between cell and record indexes would
    // show as 7 in the signal.
    QPictureNode* cell = v.grid()->GetItem(7);
    QVERIFY(cell);
    // The click goes near the left edge at half height, onto the tick mark, and not to the centre
    // of the widget, which is the default.
    QTest::mouseClick(cell->checkBox(), Qt::LeftButton, {}, QPoint(6, cell->checkBox()->height() / 2));
    QCOMPARE(item.count(), 1);
    QCOMPARE(item.at(0).at(0).toInt(), 107);
    QCOMPARE(item.at(0).at(1).toBool(), true);
    QCOMPARE(record.count(), 1);
    // The signal passes the record as a bare pointer. It must be the viewer's own record and
    // already hold the new tick when it is read here.
    auto* rec = static_cast<ThumbItemRecord*>(record.at(0).at(0).value<void*>());
    QCOMPARE(rec, v.GetItem(107));
    QVERIFY(rec->checked);
    QCOMPARE(rec->data, static_cast<void*>(&payload[107]));
    QCOMPARE(v.checkedCount(), quint64(1));
    QCOMPARE(v.uncheckedCount(), quint64(149));
    QCOMPARE(v.checkAllBox()->checkState(), Qt::PartiallyChecked);
}

void KestrixKitViewersTest::checkAllFromEachState_data()
{
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("applied");
    QTest::newRow("unchecked") << int(Qt::Unchecked) << int(Qt::Checked);
    // From the partial state a click ticks everything; it does not pass through unchecked first.
    QTest::newRow("partial") << int(Qt::PartiallyChecked) << int(Qt::Checked);
    QTest::newRow("checked") << int(Qt::Checked) << int(Qt::Unchecked);
}

void KestrixKitViewersTest::checkAllFromEachState()
{
    QFETCH(int, start);
    QFETCH(int, applied);
    QPagedThumbViewer v;
    v.resize(620, 480);
    v.show();
    QVERIFY(QTest::qWaitForWindowExposed(&v));
    const QByteArray path = m_red.toUtf8();
    for (int i = 0; i < 250; ++i)
        v.AddItem(path.constData(), "cell", start == Qt::Checked, nullptr, -1);
    // The records are already added ticked, so this brings the box above the grid into line with
    // them.
    if (start == Qt::Checked) {
        v.SetCheckAll(Qt::Checked);
    } else {
        // Reach the start state the way a user does: tick all, then untick one
        // cell, which makes the box tristate and partial ...
        QTest::mouseClick(v.checkAllBox(), Qt::LeftButton);
        QTest::mouseClick(v.grid()->GetItem(3)->checkBox(), Qt::LeftButton, {},
                          QPoint(6, v.grid()->GetItem(3)->checkBox()->height() / 2));
        QCOMPARE(v.checkAllBox()->checkState(), Qt::PartiallyChecked);
        if (start == Qt::Unchecked) {
            // ... then a click from partial ticks all, and one more unticks all.
            QTest::mouseClick(v.checkAllBox(), Qt::LeftButton);
            QTest::mouseClick(v.checkAllBox(), Qt::LeftButton);
        }
    }
    QCOMPARE(int(v.checkAllBox()->checkState()), start);
    // The spies are created after the start state has been reached, so the set-up clicks are not
    // counted.
    QSignalSpy all(&v, SIGNAL(checkAllChanged(bool)));
    QSignalSpy table(&v, SIGNAL(Select_Table_Item_All(bool)));
    QTest::mouseClick(v.checkAllBox(), Qt::LeftButton);
    const bool on = applied == Qt::Checked;
    QCOMPARE(int(v.checkAllBox()->checkState()), applied);
    QCOMPARE(all.count(), 1);
    QCOMPARE(all.at(0).at(0).toBool(), on);
    QCOMPARE(table.count(), 1);
    QCOMPARE(table.at(0).at(0).toBool(), on);
    QCOMPARE(v.checkedCount(), quint64(on ? 250 : 0));
    QCOMPARE(v.uncheckedCount(), quint64(on ? 0 : 250));
    // Records are checked over all three pages, and the cells below just for the page on show, as
    // other pages have no cells to look at.
    for (int i = 0; i < 250; ++i)
        QCOMPARE(v.GetItem(i)->checked, on);
    for (int i = 0; i < v.grid()->GetItemCount(); ++i)
        QCOMPARE(v.grid()->GetItem(i)->GetCheck(), on);

    if (on) {
        // Unticking the 100 cells of page 2 leaves the box partial.
        QTest::mouseClick(v.nextButton(), Qt::LeftButton);
        // The ticks are removed one by one as a user would, so 250 falls to 150 through the
        // per-cell path and not through the box for all.
        for (int i = 0; i < 100; ++i) {
            QCheckBox* box = v.grid()->GetItem(i)->checkBox();
            QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
        }
        QCOMPARE(v.checkedCount(), quint64(150));
        QCOMPARE(v.uncheckedCount(), quint64(100));
        QCOMPARE(v.checkAllBox()->checkState(), Qt::PartiallyChecked);
    }
}

void KestrixKitViewersTest::setItemCheckOtherPage()
{
    QPagedThumbViewer v;
    const QByteArray path = m_red.toUtf8();
    for (int i = 0; i < 150; ++i)
        v.AddItem(path.constData(), "cell", false, nullptr, -1);
    QSignalSpy item(&v, SIGNAL(onItemcheckchanged(int, bool)));
    // Record 120 lies on page 2, so there is no cell to update and the tick is kept in the record.
    // Record 10 is on show and its cell must follow at once.
    v.SetItemCheck(120, true);
    v.SetItemCheck(10, true);
    // A tick set by code sends no signal, unlike one set by a click.
    QCOMPARE(item.count(), 0);
    QVERIFY(v.GetItem(120)->checked);
    QVERIFY(v.grid()->GetItem(10)->GetCheck());
    QCOMPARE(v.uncheckedCount(), quint64(150));  // counters are the caller's business here
    QTest::mouseClick(v.nextButton(), Qt::LeftButton);
    // Record 120 is cell 20 of page 2. Cell 19 is looked at too, to catch a tick that is off by
    // one.
    QVERIFY(v.grid()->GetItem(20)->GetCheck());
    QVERIFY(!v.grid()->GetItem(19)->GetCheck());
}

void KestrixKitViewersTest::emptyCaptionKeepsFormText()
{
    QPagedThumbViewer v;
    const QByteArray path = m_red.toUtf8();
    // An empty caption leaves the text the cell was built with. The next caption is UTF-8, as
    // AddItem takes plain char strings.
    v.AddItem(path.constData(), "", false, nullptr, -1);
    v.AddItem(path.constData(), "p\xC3\xA9tale.jpg", false, nullptr, -1);
    QCOMPARE(v.grid()->GetItem(0)->text(), QString("CheckBox"));
    QCOMPARE(v.grid()->GetItem(1)->text(), QString::fromUtf8("p\xC3\xA9tale.jpg"));
    // A long name is shortened to the cell, keeping its extension; the tip holds it all.
    const QByteArray longName = "DSC_20260612_harbour_at_dawn_with_fog.jpg";
    v.AddItem(path.constData(), longName.constData(), false, nullptr, -1);
    v.show();
    QPictureNode* cell = v.grid()->GetItem(2);
    // The name is shortened to the width of the cell, so the cell must have its final size before
    // the shown text is read.
    QTRY_COMPARE(cell->size(), QSize(105, 118));
    // text() gives the full caption; the shortened form exists just in the check box.
    QCOMPARE(cell->text(), QString(longName));
    QCOMPARE(cell->checkBox()->toolTip(), QString(longName));
    QVERIFY2(cell->checkBox()->text().endsWith(".jpg"), qPrintable(cell->checkBox()->text()));
    QVERIFY(cell->checkBox()->text().size() < longName.size());
    QVERIFY(cell->checkBox()->geometry().right() < cell->width());
}

void KestrixKitViewersTest::fittedRect_data()
{
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<QSize>("control");
    QTest::addColumn<QRect>("expected");
    // The smaller of the two ratios is used: 100/400 gives 100 x 50, and the 50 spare pixels are
    // split to put the top at 25.
    QTest::newRow("wide") << QSize(400, 200) << QSize(100, 100) << QRect(0, 25, 100, 50);
    QTest::newRow("tall") << QSize(200, 400) << QSize(100, 100) << QRect(25, 0, 50, 100);
    QTest::newRow("same ratio") << QSize(300, 300) << QSize(100, 100) << QRect(0, 0, 100, 100);
    // Pictures smaller than the control are enlarged. 103/40 turns a height of 30 into 77.25, cut
    // to 77, and the spare 18 pixels put the top at 9.
    QTest::newRow("small wide") << QSize(40, 30) << QSize(103, 95) << QRect(0, 9, 103, 77);
    // The picture doubles to 20 x 60. The 81 spare pixels halve to 40.5, and the odd one goes to
    // the right.
    QTest::newRow("odd centring") << QSize(10, 30) << QSize(101, 60) << QRect(40, 0, 20, 60);
    QTest::newRow("preview pane") << QSize(4000, 3000) << QSize(300, 380) << QRect(0, 77, 300, 225);
    // An empty picture or control gives an empty rectangle, so no ratio is ever taken from a zero
    // side.
    QTest::newRow("zero width") << QSize(0, 10) << QSize(100, 100) << QRect();
    QTest::newRow("zero height") << QSize(10, 0) << QSize(100, 100) << QRect();
    QTest::newRow("zero control") << QSize(10, 10) << QSize(0, 0) << QRect();
}

void KestrixKitViewersTest::fittedRect()
{
    QFETCH(QSize, picture);
    QFETCH(QSize, control);
    QFETCH(QRect, expected);
    QCOMPARE(QPreviewImageCtrl::FittedRect(picture, control), expected);
}

void KestrixKitViewersTest::fittedPictureIsDrawn()
{
    QWidget host;
    // A white host keeps the bands beside the picture clearly different from the blue being looked
    // for.
    host.setStyleSheet("background: white");
    host.resize(100, 100);
    auto* preview = new QPreviewImageCtrl(&host);
    preview->SetShowStyle(PreviewStyleFit);
    preview->setGeometry(0, 0, 100, 100);
    preview->SetImage(makePicture(m_dir, "wide.png", 400, 200, Qt::blue));
    // The picture covers rows 25 to 74, so row 50 must be blue and rows 10 and 90 must not.
    QCOMPARE(preview->drawRect(), QRect(0, 25, 100, 50));
    const QImage shot = preview->grab().toImage();
    QCOMPARE(shot.pixelColor(50, 50), QColor(Qt::blue));
    QVERIFY(shot.pixelColor(50, 10) != QColor(Qt::blue));
    QVERIFY(shot.pixelColor(50, 90) != QColor(Qt::blue));
    // Stretched: the whole control.
    preview->SetShowStyle(tagPreviewImageStyle(2));
    // Row 5 lay in the empty band while the picture was fitted, so blue there shows that the style
    // change took effect without loading the picture again.
    QCOMPARE(preview->grab().toImage().pixelColor(50, 5), QColor(Qt::blue));
}

void KestrixKitViewersTest::gifSteppingFrames()
{
    // A delay of 10 hundredths shows each frame for 100 ms, long enough for the polling below to
    // catch it.
    const QString gif = writeFile(m_dir, "anim.gif", makeGif(3, 10));
    QVERIFY(QPreviewImageCtrl::isDynamic(gif));
    QPreviewImageCtrl preview;
    preview.SetShowStyle(PreviewStyleFit);
    preview.resize(60, 60);
    preview.SetImage(gif);
    QVERIFY(preview.isGif());
    QCOMPARE(preview.frameCount(), 3);
    QCOMPARE(preview.currentFrame(), 0);
    QCOMPARE(preview.grab().toImage().pixelColor(30, 30), QColor(255, 0, 0));
    preview.show();  // the first paint starts the animation
    QTRY_COMPARE(preview.currentFrame(), 1);
    // Blue is the third palette entry, so this waits on past frame 1 until frame 2 is drawn.
    QTRY_COMPARE(preview.grab().toImage().pixelColor(30, 30), QColor(0, 0, 255));
    QTRY_COMPARE(preview.currentFrame(), 0);  // loops round
    QVERIFY(preview.isAnimating());
}

void KestrixKitViewersTest::stillGifAndMisnamedFiles()
{
    const QString still = writeFile(m_dir, "still.gif", makeGif(1, 0));
    QPreviewImageCtrl preview;
    preview.resize(40, 40);
    preview.show();
    preview.SetImage(still);
    QVERIFY(preview.isGif());
    QVERIFY(preview.hasPicture());
    // The timer step is called directly: with a single frame it must neither advance nor start an
    // animation.
    preview.OnTimer();
    QVERIFY(!preview.isAnimating());
    QCOMPARE(preview.currentFrame(), 0);

    // A PNG named .gif is a still picture; a GIF named .png animates.
    const QString pngAsGif = makePicture(m_dir, "png_named.gif", 20, 20, Qt::green, "PNG");
    QVERIFY(!QPreviewImageCtrl::isDynamic(pngAsGif));
    preview.SetImage(pngAsGif);
    QVERIFY(!preview.isGif());
    QVERIFY(preview.hasPicture());
    const QString gifAsPng = writeFile(m_dir, "gif_named.png", makeGif(2, 10));
    preview.SetImage(gifAsPng);
    QVERIFY(preview.isGif());
    // The animation begins with a paint, so the event loop has to run before it can be seen.
    QTRY_VERIFY(preview.isAnimating());
    // Shorter than the magic: not a GIF.
    QVERIFY(!QPreviewImageCtrl::isDynamic(writeFile(m_dir, "short.gif", "GIF8")));
    QVERIFY(!QPreviewImageCtrl::isDynamic(m_dir.filePath("missing.gif")));
}

void KestrixKitViewersTest::samePathDoesNotReload()
{
    const QString gif = writeFile(m_dir, "same.gif", makeGif(3, 10));
    QPreviewImageCtrl preview;
    preview.resize(20, 20);
    preview.show();
    preview.SetImage(gif);
    // The wait for the last frame matters, as a reload would start again at frame 0 and could not
    // be told apart there.
    QTRY_COMPARE(preview.currentFrame(), 2);
    preview.SetImage(gif);
    // No events are handled between the call and this comparison, so the animation cannot have
    // moved on by itself.
    QCOMPARE(preview.currentFrame(), 2);
    QVERIFY(preview.isAnimating());

    // The windows reuse one path for the preview copy of each found file:
    // another file written there since is shown, not the old picture.
    const QString copy = makePicture(m_dir, "preview_copy.png", 30, 30, Qt::red);
    preview.SetImage(copy);
    QCOMPARE(preview.grab().toImage().pixelColor(10, 10), QColor(Qt::red));
    QFile::remove(copy);
    makePicture(m_dir, "preview_copy.png", 30, 30, Qt::blue);
    // The path string is the same as before, so a check of the path alone would keep the red
    // picture.
    preview.SetImage(copy);
    QCOMPARE(preview.grab().toImage().pixelColor(10, 10), QColor(Qt::blue));
}

void KestrixKitViewersTest::damagedPictures_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("placeholder");

    // A varied pattern gives the encoders real data to store, so that cutting the file in half
    // loses part of the picture. A plain colour would compress to almost nothing.
    QImage photo(640, 480, QImage::Format_RGB32);
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x)
            photo.setPixel(x, y, qRgb(x % 256, y % 256, (x * y) % 256));
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    photo.save(&buffer, "JPEG", 90);
    QTest::newRow("whole jpeg") << jpeg << "whole.jpg" << false;
    QTest::newRow("truncated jpeg") << jpeg.left(jpeg.size() / 2) << "cut.jpg" << true;
    QTest::newRow("jpeg head only") << jpeg.left(200) << "head.jpg" << true;
    // The photo's own frame header claiming 30000 x 30000; data and end marker kept.
    QByteArray jpegHuge = jpeg;
    // The frame header is the marker (2 bytes), a length (2) and the sample precision (1),
    // followed by height and width. That puts the height at offsets 5 and 6 and the width at 7 and
    // 8, each high byte first: 0x7530 is 30000.
    const int sof = jpegHuge.indexOf(QByteArray("\xFF\xC0", 2));
    QVERIFY(sof > 0);
    jpegHuge[sof + 5] = char(0x75);
    jpegHuge[sof + 6] = char(0x30);
    jpegHuge[sof + 7] = char(0x75);
    jpegHuge[sof + 8] = char(0x30);
    QTest::newRow("jpeg 30000 square") << jpegHuge << "huge.jpg" << true;
    QTest::newRow("zero bytes") << QByteArray() << "empty.jpg" << true;
    QTest::newRow("not a picture") << QByteArray("plain text, not a picture at all") << "text.png" << true;
    QTest::newRow("png 30000 square") << hugePngHeader(30000, 30000) << "huge.png" << true;
    QTest::newRow("bmp 30000 square") << hugeBmpHeader(30000, 30000) << "huge.bmp" << true;
    QByteArray gifHuge = makeGif(1, 0);
    // The screen size at bytes 6 to 9 is low byte first in a GIF, so 30000 is written 30 75, the
    // reverse of the JPEG above. The one frame inside stays 1 x 1.
    gifHuge[6] = char(0x30);
    gifHuge[7] = char(0x75);
    gifHuge[8] = char(0x30);
    gifHuge[9] = char(0x75);
    QTest::newRow("gif 30000 square") << gifHuge << "huge.gif" << true;
    // Writing TIFF depends on an image plugin. Without it these two rows are left out and the
    // others still run.
    if (QImageWriter::supportedImageFormats().contains("tiff")) {
        QByteArray tiff;
        QBuffer tiffBuffer(&tiff);
        tiffBuffer.open(QIODevice::WriteOnly);
        photo.save(&tiffBuffer, "TIFF");
        QTest::newRow("whole tiff") << tiff << "scan.tif" << false;
        QTest::newRow("truncated tiff") << tiff.left(100) << "cut.tif" << true;
    }
}

void KestrixKitViewersTest::damagedPictures()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, name);
    QFETCH(bool, placeholder);
    const QString path = writeFile(m_dir, name, bytes);
    QPreviewImageCtrl preview;
    preview.SetShowStyle(PreviewStyleFit);
    preview.resize(200, 150);
    preview.SetImage(path);
    QCOMPARE(preview.showsPlaceholder(), placeholder);
    // This holds for damaged files too, as the placeholder counts as a picture.
    QVERIFY(preview.hasPicture());
    // The windows' own test agrees, so they show the same placeholder.
    QCOMPARE(QIVorsalinUtil::isImage(path), !placeholder);
    // A damaged file must not be treated as an animation, even when it begins like a GIF.
    QVERIFY(!preview.isGif() || !placeholder);
    if (placeholder) {
        const QImage corrupt(QIVorsalinUtil::getResourcePath() + "/image/FileCorrupt.png");
        // Checked first, because a missing placeholder file would give an empty size to compare
        // with.
        QVERIFY2(!corrupt.isNull(), "the skin's placeholder picture is missing");
        QCOMPARE(preview.pictureSize(), corrupt.size());
    }
    (void)preview.grab();
}

void KestrixKitViewersTest::tiffPreview()
{
    // Reading needs the plugin as well; without it the test is skipped, not failed.
    if (!QImageReader::supportedImageFormats().contains("tiff"))
        QSKIP("no TIFF image plugin: install qt5-image-formats-plugins (scripts/deps.sh)");
    const QString path = makePicture(m_dir, "page.tiff", 300, 200, Qt::darkYellow, "TIFF");
    QPreviewImageCtrl preview;
    preview.SetShowStyle(PreviewStyleFit);
    preview.resize(150, 150);
    preview.SetImage(path);
    QVERIFY(!preview.showsPlaceholder());
    // A picture of this size is kept at full resolution, unlike the large one in
    // bigPictureDecodedSmall.
    QCOMPARE(preview.pictureSize(), QSize(300, 200));
    // Fitted, the page is 150 x 100 with its top at 25, so the centre lies well inside it.
    QCOMPARE(preview.grab().toImage().pixelColor(75, 75), QColor(Qt::darkYellow));
}

void KestrixKitViewersTest::bigPictureDecodedSmall()
{
    QImage big(6000, 4000, QImage::Format_RGB32);
    big.fill(Qt::darkGreen);
    const QString path = m_dir.filePath("big.jpg");
    QVERIFY(big.save(path, "JPEG", 50));
    QPreviewImageCtrl preview;
    preview.SetShowStyle(PreviewStyleFit);
    preview.resize(100, 95);
    preview.show();
    preview.SetImage(path);
    QVERIFY(!preview.showsPlaceholder());
    // The file is 6000 wide, but for a control of 100 x 95 a reduced picture is held, which keeps
    // the memory used small.
    QVERIFY(preview.pictureSize().width() <= QPreviewImageCtrl::kMinDecodedSide);
    // Placement follows the shape of the picture, not the reduced size: 100 wide gives a height of
    // about 66.7, cut to 66, and 29 spare rows put the top at 14.
    QCOMPARE(preview.drawRect(), QRect(0, 14, 100, 66));
    // The control grows: the picture is read again at the new size.
    preview.resize(800, 600);
    // 1600 is twice the new width of the control. Enlarging the small picture already held would
    // not reach it, so the file must have been read again.
    QVERIFY(preview.pictureSize().width() >= 1600);
    // A missing file shows nothing and no placeholder.
    preview.SetImage(m_dir.filePath("missing.png"));
    QVERIFY(!preview.hasPicture());
    QVERIFY(!preview.showsPlaceholder());
}

void KestrixKitViewersTest::searchField()
{
    lineedit field;
    field.show();
    QLineEdit* inner = field.innerEdit();
    QCOMPARE(field.size(), QSize(200, 21));
    // The inner field starts 2 pixels left of the outer one and is 2 wider, so its left edge is
    // cut off while its right edge still meets the outer one.
    QCOMPARE(inner->geometry(), QRect(-2, 0, 202, 21));
    QCOMPARE(inner->placeholderText(), QString("Search file name"));
    QCOMPARE(inner->textMargins(), QMargins(28, 0, 0, 0));
    QCOMPARE(field.iconLabel()->geometry(), QRect(8, 3, 61, 16));
    // Focus given to the outer widget has to land in the field that takes the typing.
    QCOMPARE(field.focusProxy(), static_cast<QWidget*>(inner));
    QVERIFY(!field.iconLabel()->pixmap(Qt::ReturnByValue).isNull());

    QSignalSpy spy(&field, SIGNAL(aaaa(QString)));
    // Eleven characters are typed, and the space and the slash are refused. The nine accepted ones
    // send one signal each, and the refused ones send none.
    QTest::keyClicks(inner, "ab c/d_1.-X");
    QCOMPARE(inner->text(), QString("abcd_1.-X"));
    QCOMPARE(spy.count(), 9);
    QCOMPARE(spy.last().at(0).toString(), QString("abcd_1.-X"));
    QTest::keyClick(inner, Qt::Key_Backspace);
    QCOMPARE(spy.last().at(0).toString(), QString("abcd_1.-"));
    field.clearLine();
    // Clearing by code is announced like typing, so a listener hears that the search text has
    // gone.
    QCOMPARE(spy.last().at(0).toString(), QString());
    QCOMPARE(inner->text(), QString());
}

void KestrixKitViewersTest::progressCaptionBlinks()
{
    QProgressBarDlg dlg;
    QCOMPARE(dlg.captionText(), QString("Recovering please wait ..."));
    // A maximum of 0, with the minimum also 0, makes Qt draw a moving busy bar without a
    // percentage.
    QCOMPARE(dlg.progressBar()->maximum(), 0);
    QCOMPARE(dlg.progressBar()->geometry(), QRect(5, 76, 400, 25));
    QCOMPARE(dlg.stopButton()->pos(), QPoint(430, 73));
    QCOMPARE(dlg.windowTitle(), QString("Kestrix"));
    // Waiting on the dialog's own timer ties each comparison to a tick. The caption alternates
    // between two texts, and neither equals the one shown before the first tick.
    QSignalSpy ticks(dlg.blinkTimer(), SIGNAL(timeout()));
    QVERIFY(ticks.wait(2000));
    QCOMPARE(dlg.captionText(), QString("Recovering, please wait ......"));
    QVERIFY(ticks.wait(2000));
    QCOMPARE(dlg.captionText(), QString("Recovering, please wait ..."));
    dlg.SetNote("not shown");
    // A percentage must not switch the bar out of its busy state.
    dlg.SetExport(55);
    QCOMPARE(dlg.progressBar()->maximum(), 0);
    dlg.SetfileName("photo.jpg");
    QCOMPARE(dlg.fileNameText(), QString("photo.jpg"));
    // A long name is shortened in the middle to its label; the tip holds it all.
    const QString longName = QString("holiday_").repeated(30) + "end.jpg";
    dlg.SetfileName(longName);
    QCOMPARE(dlg.fileNameText(), longName);
    QLabel* nameLabel = nullptr;
    // The label is found by its tip, which holds the full name while the visible text is
    // shortened.
    for (QLabel* l : dlg.findChildren<QLabel*>())
        if (l->toolTip() == longName)
            nameLabel = l;
    QVERIFY(nameLabel);
    QVERIFY(nameLabel->text().endsWith("end.jpg"));
    QVERIFY(nameLabel->fontMetrics().horizontalAdvance(nameLabel->text()) <= nameLabel->width());
}

void KestrixKitViewersTest::progressStopQuestion_data()
{
    QTest::addColumn<QString>("trigger");
    QTest::addColumn<int>("answer");  // 7 confirm, 1 cancel, 0 question closed
    // Three ways to ask and three ways to answer give nine rows; all three ways to ask must lead
    // to the same question.
    for (const char* trigger : {"button", "close", "escape"}) {
        QTest::newRow(qPrintable(QString("%1 confirm").arg(trigger))) << QString(trigger) << 7;
        QTest::newRow(qPrintable(QString("%1 cancel").arg(trigger))) << QString(trigger) << 1;
        QTest::newRow(qPrintable(QString("%1 closed").arg(trigger))) << QString(trigger) << 0;
    }
}

void KestrixKitViewersTest::progressStopQuestion()
{
    QFETCH(QString, trigger);
    QFETCH(int, answer);
    // At 2 ms or more a file the copy lasts at least 0.6 seconds, so the question can come up
    // while it is still running.
    const int total = 300;

    QWidget owner;
    owner.resize(800, 477);
    owner.show();
    auto* dlg = new QProgressBarDlg(&owner);
    CopyWorker worker(total);
    // The end report may arrive after the dialog has gone; the guarded pointer is then null and
    // the report does nothing.
    QPointer<QProgressBarDlg> guard(dlg);
    // The owner ends the dialog when its worker reports the end of the copy;
    // the report waits for the GUI thread, as the windows' reports do.
    worker.onEnd = [guard] {
        // The worker blocks here until the GUI thread has run the inner function. GUI code that
        // waits for the worker to end must therefore keep handling events, or the two would wait
        // for each other.
        QMetaObject::invokeMethod(qApp, [guard] {
            if (guard)
                guard->done(0);
        }, Qt::BlockingQueuedConnection);
    };
    worker.Start();
    dlg->setRecoveryThread(&worker);

    bool pausedWhileAsking = false;
    QString questionText;
    bool stillOpenAfter = false;
    bool workerEndedWhenHandlerReturned = false;
    // Runs inside the question's own event loop. A failed check in here leaves just this function,
    // and the question would stay open.
    auto answerQuestion = [&] {
        auto* question = qobject_cast<QMessageDlg*>(QApplication::activeModalWidget());
        QVERIFY(question);
        // Read while the question is still open, as the answer resumes or stops the worker.
        pausedWhileAsking = worker.IsPaused();
        KX_FIND(label, question->findChild<QLabel*>());
        questionText = label->text();
        if (answer == 7)
            KX_CLICK(buttonAt(question, QPoint(250, 80)));
        else if (answer == 1)
            KX_CLICK(buttonAt(question, QPoint(155, 80)));
        else
            question->close();
    };
    // exec blocks until the dialog ends, so the user's steps are queued beforehand and run inside
    // its event loop.
    QTimer::singleShot(0, [&] {
        QTRY_VERIFY(dlg->isVisible());
        // At least one file has to be counted first, so that the pause meets a copy under way.
        QTRY_VERIFY(worker.copied > 0);
        // The answer is queued before the trigger because the trigger does not return until the
        // question has been answered.
        QTimer::singleShot(0, answerQuestion);
        if (trigger == "button")
            QTest::mouseClick(dlg->stopButton(), Qt::LeftButton);
        else if (trigger == "close")
            dlg->close();
        else
            QTest::keyClick(dlg, Qt::Key_Escape);
        // Both values are taken the moment the handler returns. By the time exec returns, the
        // dialog is closed and the worker has ended whatever the answer was.
        workerEndedWhenHandlerReturned = worker.ended;
        stillOpenAfter = dlg->isVisible();
    });
    const int result = dlg->exec();
    // Both outcomes end through the owner's done(0), either after the stop or once the resumed
    // copy has finished.
    QCOMPARE(result, 0);
    QVERIFY(pausedWhileAsking);
    QCOMPARE(questionText,
             QString("Are you sure you want to stop the recovery ? \nif so,the selected files can't be recovered."));
    // The pause must be lifted whatever the answer: a worker still waiting in it could not reach
    // its stop test.
    QVERIFY(!worker.IsPaused());
    if (answer == 7) {
        // Stopped for real: the worker ended before the handler returned and
        // the dialog went with the owner's end-of-copy handling.
        QVERIFY(workerEndedWhenHandlerReturned);
        QVERIFY(worker.stoppedEarly);
        // Fewer files than the total shows that the stop cut the copy short and did not just wait
        // for its natural end.
        QVERIFY(worker.copied < total);
        QVERIFY(!stillOpenAfter);
    } else {
        // Resumed: the dialog stayed and the copy ran to its end.
        QVERIFY(stillOpenAfter);
        QVERIFY(!worker.stoppedEarly);
        QTRY_VERIFY(worker.ended);
        QCOMPARE(worker.copied.load(), total);
    }
    // The thread is finished before the dialog goes. The delete is explicit, as closing the dialog
    // leaves the object alive and its parent would otherwise free it later.
    worker.Stop();
    delete dlg;
}

void KestrixKitViewersTest::progressWithoutWorker()
{
    // No worker: the question alone decides whether a close goes through.
    QProgressBarDlg dlg;
    dlg.show();
    // Queued before the close, which blocks in the question until it is answered. The button at
    // 155 cancels, so the dialog must stay open.
    QTimer::singleShot(0, [] {
        auto* question = qobject_cast<QMessageDlg*>(QApplication::activeModalWidget());
        QVERIFY(question);
        KX_CLICK(buttonAt(question, QPoint(155, 80)));
    });
    dlg.close();
    QVERIFY(dlg.isVisible());
    // The same close again, now confirmed with the button at 250. A cancelled question must not
    // keep a later one from coming up.
    QTimer::singleShot(0, [] {
        auto* question = qobject_cast<QMessageDlg*>(QApplication::activeModalWidget());
        QVERIFY(question);
        KX_CLICK(buttonAt(question, QPoint(250, 80)));
    });
    dlg.close();
    QVERIFY(!dlg.isVisible());
}

// Widgets need a full QApplication, so the main function without a GUI will not do here.
QTEST_MAIN(KestrixKitViewersTest)
#include "viewers_test.moc"
