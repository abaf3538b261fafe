// The export road of the iPhone categories over generated backups: the writer
// picked by extension and by the save dialog's filter, every list category
// written to .txt, .xml and .xls and read back by independent readers, and the
// media export with its dialog: numbered byte-identical copies, an existing
// target, an unwritable folder, a stop in the middle, a worker that cannot
// start, a second export, and the progress values.
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QTimer>
#include <QUrl>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "calendar_recover.h"
#include "call_recover.h"
#include "contact_recover.h"
#include "engine_checks.h"
#include "engine_runner.h"
#include "ios_backup_fixture.h"
#include "kx/test_support.h"
#include "kx/text.h"
#include "mbdb_recover.h"
#include "message_recover.h"
#include "photo_recover.h"
#include "capture_serial.h"
#include "photo_serial.h"
#include "photo_serial_dlg.h"
#include "record_export.h"
#include "safari_recover.h"
#include "xml_serial.h"

using namespace kx::iosfix;

namespace {

using Fields = CaptureSerial::Fields;
using Capture = CaptureSerial;


// Also used for whole files, where a failed comparison then shows carriage returns and other
// unprintable bytes.
std::string hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 0xF];
    }
    return out;
}

// What a reader sees of a text: XML drops what XML forbids; a workbook holds
// UTF-16, so malformed UTF-8 comes back as U+FFFD.
std::string readable(const std::string& utf8, bool xml)
{
    // The XML expectation uses the writer's own filter; the workbook expectation goes to UTF-16
    // and back, which turns a broken byte into U+FFFD.
    if (xml)
        return CXmlSerialImpl::SanitizeText(utf8.c_str());
    const std::u16string units = kx::utf8ToUtf16(utf8.c_str(), utf8.size() + 2);
    return kx::utf16ToUtf8(reinterpret_cast<const uint16_t*>(units.data()), units.size(), false);
}

// Reads the bytes unchanged, so CR LF pairs and zero bytes survive for an exact comparison.
std::string fileText(const std::string& path)
{
    const std::vector<uint8_t> bytes = kx::test::readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

bool exists(const std::string& path)
{
    return QFileInfo::exists(QString::fromStdString(path));
}

// Receives the folders the program asks the desktop to open.
class UrlSink : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    // QDesktopServices calls this by its name, so it must stay a slot that takes a single QUrl.
    void open(const QUrl& url) { opened.append(url); }
};

// Answers the next modal message box from a zero-delay timer, keeping its text.
class BoxAnswerer : public QObject {
public:
    QStringList texts;
    BoxAnswerer()
    {
        // A modal box runs its own event loop inside the call that shows it. A zero interval fires
        // on every pass of that loop, so the box is answered while the test is still inside the
        // call.
        m_timer.setInterval(0);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
            // Other modal widgets fail the cast and stay open. The timer keeps running, so later
            // boxes are answered too and a test can check that exactly one came.
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                // The text is copied first, because the box may be destroyed once done() ends its
                // loop.
                texts.append(box->text());
                box->done(QMessageBox::Ok);
            }
        });
        m_timer.start();
    }

private:
    QTimer m_timer;
};

// Records every report of a media export.
class Recorder : public IPhotoSerialCallback {
public:
    // Pairs of (process, total) in the order they arrived; the tests look at the first, the last
    // and those between.
    std::vector<std::pair<quint64, quint64>> progress;
    QStringList errors;
    int begins = 0;
    int ends = 0;
    void OnBegin() override { ++begins; }
    void OnEnd() override { ++ends; }
    void OnProgress(quint64 process, quint64 total) override { progress.emplace_back(process, total); }
    // Converts the message into a string of its own, so the pointer is not needed after the call.
    void OnError(const char* msg) override { errors.append(QString::fromUtf8(msg)); }
};

// A media writer whose worker can never start.
class NoThreadWriter : public CPhotoSerialImpl {
public:
    using CPhotoSerialImpl::CPhotoSerialImpl;

protected:
    // Reports the failed start to SaveToFile, which then has to tell the callback and return a
    // nonzero result.
    bool StartWorker(QPhotoSerialThread*) override { return false; }
};

// A media engine over a fixed list of files; with holdCopy its writer's copy
// stops after the first file until it is stopped.
class ListEngine final : public IRecoverBase {
public:
    std::vector<std::pair<std::string, std::string>> files;  // fn, ext
    bool holdCopy = false;
    // Stops while files and the overrides of this class still exist; in the base class's
    // destructor they would already be gone.
    ~ListEngine() override { Stop(); }
    RecoverType type() override { return RT_PHOTO; }
    using IRecoverBase::CalcCount;
    // The using line above keeps the base's other CalcCount overloads visible, which this override
    // would otherwise hide.
    quint64 CalcCount(const char*) override { return files.size(); }
    // There are no items to tick; the files reach a writer through Serial alone.
    quint64 GetItemCount() override { return 0; }
    IDataChunk* GetItem(quint64) override { return nullptr; }
    // Produces the layout a media writer expects: one category, and in it one item per file with
    // its source path and extension. An empty list still opens and closes the category.
    void Serial(IBaseSerial* serial) override
    {
        serial->WriteItemBegin("Photos", -1);
        for (const auto& [fn, ext] : files) {
            serial->WriteItemBegin("Item", -1);
            serial->WriteString_Property("fn", fn.c_str());
            serial->WriteString_Property("ext", ext.c_str());
            serial->WriteItemEnd();
        }
        serial->WriteItemEnd();
        if (holdCopy)
            if (auto* writer = dynamic_cast<CPhotoSerialImpl*>(serial))
                writer->PauseCopy();
    }
    void DeSerial(IBaseSerial*) override {}
    // Tells whether the engine still holds the writer of its last Save; it is empty again after
    // Unsave.
    bool HasWriter() const { return m_serial != nullptr; }

protected:
    void OnExecute() override {}
};

// Unticked records are left out of an export, so a test that expects all of them calls this first.
void tickAll(IRecoverBase& engine)
{
    for (quint64 i = 0; i < engine.GetItemCount(); ++i)
        engine.GetItem(i)->checked = true;
}

// The folder is declared before the generator because the generator is built from its path; it is
// also destroyed after it.
struct Backup {
    kx::test::TempDir dir;
    BackupGenerator gen{dir.path()};
    // A failed QVERIFY returns from this constructor only. The failure is recorded, but the test
    // function goes on.
    Backup() { QVERIFY(gen.makeAll()); }
};

// Lists plain files sorted by name, without subfolders. The zero-padded numbers make this the copy
// order as well.
std::vector<std::string> folderNames(const std::string& folder)
{
    std::vector<std::string> names;
    for (const QString& n : QDir(QString::fromStdString(folder)).entryList(QDir::Files, QDir::Name))
        names.push_back(n.toStdString());
    return names;
}

}  // namespace

class MediaExportTest : public QObject {
    Q_OBJECT
private:
    // Registered as the handler for the whole run, so it belongs to the test object and not to a
    // single test.
    UrlSink m_urls;

private slots:
    void initTestCase()
    {
        pinUtc();
        // Catches every "file" URL, so no file manager opens during the tests and an opened folder
        // becomes a value to check.
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &m_urls, "open");
    }
    // Qt Test runs this before each test function and each of its data rows, so the counts of
    // opened folders start from zero.
    void init() { m_urls.opened.clear(); }

    void pathTakesTheFiltersExtension_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("expected");
        const QString xls = QStringLiteral("excel files (*.xls)");
        const QString xml = QStringLiteral("xml files (*.xml)");
        const QString txt = QStringLiteral("text files (*.txt)");
        QTest::newRow("none, xml") << "/d/Kestrix" << xml << "/d/Kestrix.xml";
        QTest::newRow("none, xls") << "/d/Kestrix" << xls << "/d/Kestrix.xls";
        QTest::newRow("none, txt") << "/d/Kestrix" << txt << "/d/Kestrix.txt";
        // A known extension in any letter case wins over the filter, so .TXT stays although the
        // xls filter is chosen.
        QTest::newRow("capitals kept") << "/d/K.TXT" << xls << "/d/K.TXT";
        // An extension no writer handles counts as part of the name, and the filter's is added
        // behind it.
        QTest::newRow("other extension") << "/d/K.csv" << txt << "/d/K.csv.txt";
        // Only a dot in the file name matters; the one in "d.x" must not pass for an extension.
        QTest::newRow("dot in folder") << "/d.x/K" << xls << "/d.x/K.xls";
        // A leading dot makes a hidden name, not an extension, so ".K" still gets ".xml".
        QTest::newRow("hidden name") << "/d/.K" << xml << "/d/.K.xml";
        QTest::newRow("no filter") << "/d/K" << "" << "/d/K";
        // A filter that names none of the three formats adds nothing; the path stays as it was
        // typed.
        QTest::newRow("foreign filter") << "/d/K" << "all (*.csv)" << "/d/K";
    }
    void pathTakesTheFiltersExtension()
    {
        QFETCH(QString, path);
        QFETCH(QString, filter);
        QFETCH(QString, expected);
        QCOMPARE(ExportPathForFilter(path, filter), expected);
    }

    void writerChosenByExtension_data()
    {
        QTest::addColumn<QString>("name");
        // The bytes the file must start with. An empty value means that no writer takes this name
        // and the save has to fail.
        QTest::addColumn<QByteArray>("head");
        QTest::newRow("txt") << "calls.txt" << QByteArray("\r\n\r\n");
        QTest::newRow("TXT") << "calls.TXT" << QByteArray("\r\n\r\n");
        QTest::newRow("xml") << "calls.Xml" << QByteArray("<CallHistory");
        // The start of an OLE compound file, the container of an .xls workbook.
        QTest::newRow("xls") << "calls.XLS" << QByteArray("\xD0\xCF\x11\xE0", 4);
        QTest::newRow("csv") << "calls.csv" << QByteArray();
        QTest::newRow("none") << "calls" << QByteArray();
    }
    void writerChosenByExtension()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, head);
        Backup b;
        CCallRecover engine;
        RunRecorder rec;
        QVERIFY(runEngine(engine, b.gen.contentPath(kCallHistory), rec));
        tickAll(engine);
        // Neither "new" nor "folder" exists yet; the save has to make both.
        const std::string path = b.dir.file("new/folder/" + name.toStdString());
        engine.Save(path.c_str(), nullptr);
        QCOMPARE(engine.LastSaveSucceeded(), !head.isEmpty());
        if (head.isEmpty()) {
            // A refused name must not leave an empty file behind.
            QVERIFY(!exists(path));
        } else {
            const std::string text = fileText(path);
            // Compares just the expected length. A file shorter than that gives a nonzero result
            // instead of a read past its end.
            QVERIFY2(text.compare(0, size_t(head.size()), head.constData(), size_t(head.size())) == 0, path.c_str());
        }
    }

    void nothingWrittenForVideosOrAnEmptyPath()
    {
        kx::test::TempDir dir;
        // This engine has no writer for a list format, so even a .txt path must fail and create
        // nothing.
        CVideoRecover videos;
        const std::string path = dir.file("videos.txt");
        videos.Save(path.c_str(), nullptr);
        QVERIFY(!videos.LastSaveSucceeded());
        QVERIFY(!exists(path));

        // An empty path keeps the earlier media writer.
        ListEngine media;
        media.files = {};
        Recorder r;
        // The inner cast matters: a void pointer can only be turned back into the type it was made
        // from, and the receiver expects the callback interface, not a Recorder.
        media.Save(dir.file("out").c_str(), static_cast<void*>(static_cast<IPhotoSerialCallback*>(&r)));
        // Lets the empty export finish first, so the next steps look at a writer at rest.
        QTRY_COMPARE(r.ends, 1);
        media.Save("", nullptr);
        QVERIFY(media.HasWriter());
        // Drops the writer explicitly. The recorder is declared after the engine and goes first at
        // the end of the test, so the writer must not outlive this point.
        media.Unsave();
        QVERIFY(!media.HasWriter());
    }

    // The road a list view takes: a name without extension gets the filter's,
    // the file is written and its folder opened; a failure is told instead.
    void recordExportTellsFailures()
    {
        Backup b;
        CCallRecover engine;
        RunRecorder rec;
        QVERIFY(runEngine(engine, b.gen.contentPath(kCallHistory), rec));
        tickAll(engine);

        const QString chosen = QString::fromStdString(b.dir.file("out/Kestrix"));
        // The chosen name has no extension, so "out/Kestrix" becomes "out/Kestrix.xml".
        const QString path = ExportPathForFilter(chosen, QStringLiteral("xml files (*.xml)"));
        QVERIFY(ExportRecords(nullptr, &engine, path));
        QVERIFY(exists(path.toStdString()));
        QCOMPARE(m_urls.opened.size(), 1);
        // The containing folder is opened, not the exported file.
        QCOMPARE(m_urls.opened.front(), QUrl::fromLocalFile(QString::fromStdString(b.dir.file("out"))));

        // A folder that cannot exist: below a plain file.
        m_urls.opened.clear();
        // With a plain file in the middle of the path, making the folder below it fails with
        // ENOTDIR.
        QVERIFY(kx::test::writeFile(b.dir.file("plain"), std::string("x")));
        const QString bad = QString::fromStdString(b.dir.file("plain/sub/calls.txt"));
        // Must exist before the export call, because the message box blocks inside it until
        // someone answers.
        BoxAnswerer answer;
        QVERIFY(!ExportRecords(nullptr, &engine, bad));
        QCOMPARE(answer.texts.size(), 1);
        // The second line is the system's own text for the error, in the encoding of the locale. A
        // general "failed" message, or a later error that replaced the first, would not match.
        QCOMPARE(answer.texts.front(), QStringLiteral("Export failed: cannot write %1.\n%2").arg(bad, QString::fromLocal8Bit(std::strerror(ENOTDIR))));
        // No folder is opened after a failure.
        QVERIFY(m_urls.opened.isEmpty());
    }

    // Every list category of the generated backup to the three formats, read
    // back by the .txt layout, Python's ElementTree and xlrd.
    void listCategoriesToAllFormats_data()
    {
        QTest::addColumn<int>("which");
        QTest::newRow("calls") << 0;
        QTest::newRow("contacts") << 1;
        QTest::newRow("messages") << 2;
        QTest::newRow("notes") << 3;
        QTest::newRow("safari") << 4;
        QTest::newRow("calendar") << 5;
        QTest::newRow("reminders") << 6;
    }
    void listCategoriesToAllFormats()
    {
        QFETCH(int, which);
        Backup b;
        std::unique_ptr<IRecoverBase> engine;
        std::string source;
        const char* category = "";
        // Each case sets the engine, its database and the category name the engine must write. The
        // name is checked in the capture and again as the root element of the XML.
        switch (which) {
        case 0:
            engine.reset(new CCallRecover);
            source = b.gen.contentPath(kCallHistory);
            category = "CallHistory";
            break;
        case 1:
            engine.reset(new CContactRecover);
            source = b.gen.contentPath(kAddressBook);
            category = "Contacts";
            break;
        case 2:
            engine.reset(new CMessageRecover);
            source = b.gen.contentPath(kSms);
            category = "Messages";
            break;
        case 3:
            engine.reset(new CNoteRecover);
            source = b.gen.contentPath(kNotes);
            category = "Notes";
            break;
        case 4:
            engine.reset(new CSafariRecover);
            source = b.gen.contentPath(kBookmarks);
            category = "Safaris";
            break;
        case 5:
            engine.reset(new CCalendarRecover);
            source = b.gen.contentPath(kCalendar);
            category = "Calendars";
            break;
        default:
            engine.reset(new CReminderRecover);
            // Reminders come from the same database as the calendar; the engine picks out its own
            // records.
            source = b.gen.contentPath(kCalendar);
            category = "Reminders";
            break;
        }
        RunRecorder rec;
        QVERIFY(runEngine(*engine, source, rec));
        // One record is unticked below, and the workbook's header needs at least one that remains.
        QVERIFY(engine->GetItemCount() >= 2);
        tickAll(*engine);
        engine->GetItem(0)->checked = false;  // an unticked record stays out
        Capture capture;
        // The capture fixes what each of the three files must hold, so the ticks must not change
        // after this point.
        engine->Serial(&capture);
        QCOMPARE(capture.category, std::string(category));
        QCOMPARE(capture.items.size(), size_t(engine->GetItemCount() - 1));

        // .txt: byte for byte.
        std::string wantTxt = "\r\n\r\n";
        // A record with the field A and the text b gives "A: b; " and two CR LF pairs, right
        // behind the two that open the file.
        for (const Fields& item : capture.items) {
            for (const auto& [name, value] : item)
                wantTxt += name + ": " + value + "; ";
            wantTxt += "\r\n\r\n";
        }
        const std::string txt = b.dir.file("out/records.txt");
        engine->Save(txt.c_str(), nullptr);
        QVERIFY(engine->LastSaveSucceeded());
        // No reader is needed for this format; comparing in hex makes a wrong line ending visible.
        QCOMPARE(hex(fileText(txt)), hex(wantTxt));

        // .xml: the category element with one Item per record, fields as attributes.
        const std::string xml = b.dir.file("out/records.xml");
        engine->Save(xml.c_str(), nullptr);
        QVERIFY(engine->LastSaveSucceeded());
        std::ostringstream wantXml;
        wantXml << category << "\n";
        for (const Fields& item : capture.items) {
            wantXml << "Item";
            // Values are in hex, so a line break inside a text cannot be mistaken for the end of a
            // record.
            for (const auto& [name, value] : item)
                wantXml << " " << name << "=" << hex(readable(value, true));
            wantXml << "\n";
        }
        // A parser independent of the writer reads the file and prints the root's tag, then one
        // line per child with its attributes in document order.
        const kx::test::RunResult p = kx::test::run(
            {"/usr/bin/python3", "-c",
             "import sys, xml.etree.ElementTree as E\n"
             "r = E.parse(sys.argv[1]).getroot()\n"
             "out = [r.tag]\n"
             "for e in r:\n"
             "    out.append(e.tag + ''.join(' %s=%s' % (k, v.encode('utf-8').hex()) for k, v in e.attrib.items()))\n"
             "sys.stdout.write('\\n'.join(out) + '\\n')",
             xml});
        QVERIFY2(p.status == 0, p.err.c_str());
        QCOMPARE(p.out, wantXml.str());

        // .xls: a bold header row of the field names, then one row per record.
        const std::string xls = b.dir.file("out/records.xls");
        engine->Save(xls.c_str(), nullptr);
        QVERIFY(engine->LastSaveSucceeded());
        std::ostringstream wantXls;
        wantXls << "sheet " << hex("Sheet1") << "\n";
        unsigned col = 1;
        // The columns are named after the first record's fields; the other records must have the
        // same fields in the same order.
        for (const auto& field : capture.items.front())
            wantXls << "0," << col++ << ",B," << hex(field.first) << "\n";
        unsigned row = 1;
        for (const Fields& item : capture.items) {
            col = 1;
            for (const auto& field : item) {
                // An empty text is left out of the expected lines, but the column still advances,
                // so the next text keeps its place.
                if (!field.second.empty())
                    wantXls << row << "," << col << ",-," << hex(readable(field.second, false)) << "\n";
                ++col;
            }
            ++row;
        }
        const kx::test::RunResult x = kx::test::run({"/usr/bin/python3", KX_XLS_READBACK_SCRIPT, xls});
        QVERIFY2(x.status == 0, x.err.c_str());
        // An empty text may come back as an empty cell or as no cell at all.
        std::istringstream lines(x.out.substr(x.out.find('\n') + 1));
        std::string seen, line;
        // A cell with an empty text ends in a comma and is dropped here, which makes both ways of
        // reading it equal. Sheet lines end in hex digits and stay.
        while (std::getline(lines, line))
            if (line.back() != ',')
                seen += line + "\n";
        QCOMPARE(seen, wantXls.str());
    }

    // The dialog exports a media category of the generated backup: numbered
    // copies, byte for byte, the bar full, the folder opened.
    void mediaCategoriesCopyNumberedFiles_data()
    {
        QTest::addColumn<int>("which");
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<int>("count");
        // The count is the number of records the engine must find in the generated backup, and so
        // the number of copies.
        QTest::newRow("attachments") << 0 << "Image" << 2;
        QTest::newRow("camera roll") << 1 << "Image" << 3;
        QTest::newRow("voice memos") << 2 << "Sound" << 1;
    }
    void mediaCategoriesCopyNumberedFiles()
    {
        QFETCH(int, which);
        QFETCH(QString, prefix);
        QFETCH(int, count);
        Backup b;
        std::unique_ptr<CPhotoRecover> engine;
        // All three engines share one base class and read the same backup index, so the rest of
        // the test works on the base pointer.
        if (which == 0)
            engine.reset(new CMessageAttachmentRecover);
        else if (which == 1)
            engine.reset(new CCameraRollRecover);
        else
            engine.reset(new CVoiceMemoRecover);
        RunRecorder rec;
        QVERIFY(runEngine(*engine, b.gen.mbdbPath(), rec));
        QCOMPARE(int(engine->GetItemCount()), count);
        tickAll(*engine);

        const std::string folder = b.dir.file("export/" + prefix.toStdString());
        QWidget view;
        auto* dlg = new QPhotoSerialDlg(&view);
        dlg->setWindowFlags(Qt::Sheet);
        // This starts the export by itself; the dialog does not have to be visible, as
        // missingSourceIsCounted shows.
        dlg->InitRecover(engine.get(), folder.c_str());
        dlg->show();
        // Waiting runs the event loop through which the dialog hears of the copy. The folder is
        // opened after the copying is done, so this is the sign to wait for.
        QTRY_COMPARE_WITH_TIMEOUT(m_urls.opened.size(), 1, 20000);
        QVERIFY(!dlg->isVisible());
        QCOMPARE(m_urls.opened.front(), QUrl::fromLocalFile(QString::fromStdString(folder)));
        // The bar has one step more than there are files: two attachments give a maximum of 3.
        QCOMPARE(dlg->progressBar()->maximum(), count + 1);
        QCOMPARE(dlg->progressBar()->value(), count + 1);

        std::vector<std::string> want;
        for (int i = 0; i < count; ++i) {
            auto* chunk = static_cast<PhotoChunk*>(engine->GetItem(quint64(i)));
            char name[64];
            // The precision pads the number to six digits, so the first record with the extension
            // .jpg gives "Image_000000.jpg". All records are ticked, so the index is also the
            // number in the name.
            std::snprintf(name, sizeof name, "%s_%.6d%s", prefix.toUtf8().constData(), i, chunk->ext.c_str());
            want.push_back(name);
            QVERIFY2(kx::test::readFile(folder + "/" + name) == kx::test::readFile(chunk->fn), name);
        }
        // Comparing the full list also catches extra files, such as leftovers of a copy.
        QCOMPARE(folderNames(folder), want);
        // Deleting the dialog here also takes it out of its parent's children, so the view does
        // not delete it a second time.
        delete dlg;
    }

    // An existing file of the first name stays untouched; the copy goes to
    // "Image_000000 (2).ext" and the numbering goes on.
    void existingTargetIsKept()
    {
        Backup b;
        CCameraRollRecover engine;
        RunRecorder rec;
        QVERIFY(runEngine(engine, b.gen.mbdbPath(), rec));
        QCOMPARE(engine.GetItemCount(), quint64(3));
        tickAll(engine);
        auto* first = static_cast<PhotoChunk*>(engine.GetItem(0));
        auto* second = static_cast<PhotoChunk*>(engine.GetItem(1));
        // The trailing slash lets the names below be appended directly.
        const std::string folder = b.dir.file("export/");
        QVERIFY(QDir().mkpath(QString::fromStdString(folder)));
        const std::string taken = folder + "Image_000000" + first->ext;
        // The content differs from the photo's, so an overwritten file would be noticed.
        QVERIFY(kx::test::writeFile(taken, std::string("the user's own file")));

        QPhotoSerialDlg dlg;
        dlg.InitRecover(&engine, folder.c_str());
        dlg.show();
        QTRY_COMPARE_WITH_TIMEOUT(m_urls.opened.size(), 1, 20000);
        QCOMPARE(fileText(taken), std::string("the user's own file"));
        QVERIFY(kx::test::readFile(folder + "Image_000000 (2)" + first->ext) == kx::test::readFile(first->fn));
        // The clash used up number 0, so the second photo is still number 1.
        QVERIFY(kx::test::readFile(folder + "Image_000001" + second->ext) == kx::test::readFile(second->fn));
        // Three copies and the file that was there before.
        QCOMPARE(folderNames(folder).size(), size_t(4));
    }

    // A folder that cannot be made: every copy fails, and the user is told.
    void unwritableFolderIsTold()
    {
        Backup b;
        CMessageAttachmentRecover engine;
        RunRecorder rec;
        QVERIFY(runEngine(engine, b.gen.mbdbPath(), rec));
        tickAll(engine);
        QVERIFY(kx::test::writeFile(b.dir.file("plain"), std::string("x")));
        // The parent of this folder is a plain file, so no copy can have a target.
        const std::string folder = b.dir.file("plain/export");

        BoxAnswerer answer;
        QWidget view;
        QPhotoSerialDlg dlg(&view);
        dlg.InitRecover(&engine, folder.c_str());
        dlg.show();
        // Waits for the message, since no folder will be opened that could signal the end.
        QTRY_COMPARE_WITH_TIMEOUT(answer.texts.size(), 1, 20000);
        // Only the beginning is compared; the reason behind "First:" depends on the system.
        QVERIFY2(answer.texts.front().startsWith(QStringLiteral("2 of 2 files could not be copied; 0 were copied. First: ")),
                 qPrintable(answer.texts.front()));
        QVERIFY(!dlg.isVisible());
        // With nothing copied there is nothing to show, so the folder stays closed.
        QVERIFY(m_urls.opened.isEmpty());
    }

    // A source that has gone is counted; the others are copied and the
    // folder (given with a trailing separator) opened after the message.
    void missingSourceIsCounted()
    {
        kx::test::TempDir dir;
        QVERIFY(kx::test::writeFile(dir.file("a.jpg"), kx::test::patternBytes(1000, 1)));
        QVERIFY(kx::test::writeFile(dir.file("c.png"), kx::test::patternBytes(1000, 3)));
        ListEngine engine;
        // A record without extension takes no number and is no failure.
        engine.files = {{dir.file("a.jpg"), ".jpg"},
                        {dir.file("a.jpg"), ""},
                        {dir.file("gone.jpg"), ".jpg"},
                        {dir.file("c.png"), ".png"}};
        const std::string folder = dir.file("out/");
        BoxAnswerer answer;
        QPhotoSerialDlg dlg;
        dlg.InitRecover(&engine, folder.c_str());
        // The folder is opened after the message has been answered, so the message count below is
        // already final.
        QTRY_COMPARE_WITH_TIMEOUT(m_urls.opened.size(), 1, 20000);
        QCOMPARE(answer.texts.size(), 1);
        // Of the four entries the one without extension is left out, which makes three; one source
        // is missing and two are copied.
        QVERIFY2(answer.texts.front().startsWith(QStringLiteral("1 of 3 files could not be copied; 2 were copied. First: ")),
                 qPrintable(answer.texts.front()));
        // The missing file keeps number 1, so c.png becomes number 2. The entry without extension
        // leaves no such gap.
        QCOMPARE(folderNames(folder), (std::vector<std::string>{"Image_000000.jpg", "Image_000002.png"}));
    }

    // A FIFO among the files: refused without blocking, counted with its
    // reason, and the run still ends with (total, total).
    void stopMidCopy()
    {
        kx::test::TempDir dir;
        const std::string fifo = dir.file("slow.jpg");
        // Nobody writes to this FIFO, so a plain open for reading would hang and the test would
        // run into its timeout.
        QCOMPARE(::mkfifo(fifo.c_str(), 0600), 0);
        for (const char* n : {"a.jpg", "b.jpg", "c.jpg"})
            QVERIFY(kx::test::writeFile(dir.file(n), kx::test::patternBytes(4096, 7)));
        const std::string folder = dir.file("out");
        QVERIFY(QDir().mkpath(QString::fromStdString(folder)));

        Recorder r;
        // Created with new and given up through Release(), not delete. The recorder is on the
        // stack and must live until that call.
        auto* writer = new CPhotoSerialImpl("Image", &r);
        writer->WriteItemBegin("Photos", -1);
        // The FIFO comes second so that there are copies to make both before and after it.
        for (const std::string& fn : {dir.file("a.jpg"), fifo, dir.file("b.jpg"), dir.file("c.jpg")}) {
            writer->WriteItemBegin("Item", -1);
            writer->WriteString_Property("fn", fn.c_str());
            writer->WriteString_Property("ext", ".jpg");
            writer->WriteItemEnd();
        }
        writer->WriteItemEnd();
        // Zero means that the copy has started, unlike the workbook writer, where true is success.
        // The files themselves are copied afterwards on the worker.
        QCOMPARE(writer->SaveToFile(folder.c_str()), 0);
        QCOMPARE(r.begins, 1);
        // A FIFO is never opened: it is counted at once with its reason and the
        // copy goes on with the next file.
        QTRY_COMPARE_WITH_TIMEOUT(r.ends, 1, 20000);
        writer->Release();

        // Releasing a writer whose run is over must not report a second end.
        QCOMPARE(r.ends, 1);
        QVERIFY(!r.progress.empty());
        // Four files give a total of 5: one step per file and a last one for the end.
        QCOMPARE(r.progress.front(), (std::pair<quint64, quint64>(0, 5)));
        QCOMPARE(r.progress.back(), (std::pair<quint64, quint64>(5, 5)));
        QCOMPARE(r.errors.size(), 1);
        QCOMPARE(r.errors.front(), QStringLiteral("1 of 4 files could not be copied; 3 were copied. First: %1: it is "
                                                  "not a regular file.").arg(QString::fromStdString(fifo)));
        // The refused file leaves a gap at number 1, in the same way as a missing source.
        QCOMPARE(folderNames(folder),
                 (std::vector<std::string>{"Image_000000.jpg", "Image_000002.jpg", "Image_000003.jpg"}));
    }

    // Deleting the dialog of a running copy (a second export from the same
    // view) stops that copy first; its end never reaches the deleted dialog,
    // and the second export runs normally.
    void secondExportStopsTheFirst()
    {
        kx::test::TempDir dir;
        QVERIFY(kx::test::writeFile(dir.file("a.jpg"), kx::test::patternBytes(4096, 9)));
        ListEngine engine;
        // Makes the copy wait after its first file, so the dialog is sure to be deleted in the
        // middle of a run.
        engine.holdCopy = true;
        engine.files = {{dir.file("a.jpg"), ".jpg"}, {dir.file("a.jpg"), ".jpg"}, {dir.file("a.jpg"), ".jpg"}};
        const std::string first = dir.file("first");

        BoxAnswerer answer;
        QWidget view;
        auto* dlg = new QPhotoSerialDlg(&view);
        dlg->InitRecover(&engine, first.c_str());
        dlg->show();
        // The first file shows that the worker is running. It may still be incomplete at this
        // moment, so its bytes are compared only after the copy has stopped.
        QTRY_VERIFY_WITH_TIMEOUT(exists(first + "/Image_000000.jpg"), 20000);
        QVERIFY(dlg->isExporting());
        QVERIFY(engine.HasWriter());
        delete dlg;
        // The writer is gone as soon as the delete returns; there is no waiting here.
        QVERIFY(!engine.HasWriter());
        // The held copy went no further than its first file.
        QCOMPARE(folderNames(first), std::vector<std::string>{"Image_000000.jpg"});
        QVERIFY(kx::test::readFile(first + "/Image_000000.jpg") == kx::test::readFile(dir.file("a.jpg")));

        // Without this the second copy would be paused too, should it have more than one file.
        engine.holdCopy = false;
        engine.files = {{dir.file("a.jpg"), ".jpg"}};
        const std::string second = dir.file("second");
        dlg = new QPhotoSerialDlg(&view);
        dlg->InitRecover(&engine, second.c_str());
        QTRY_COMPARE_WITH_TIMEOUT(m_urls.opened.size(), 1, 20000);
        // One folder was opened in the whole test, and it is the second; the stopped export opened
        // none.
        QCOMPARE(m_urls.opened.front(), QUrl::fromLocalFile(QString::fromStdString(second)));
        QCOMPARE(folderNames(second), std::vector<std::string>{"Image_000000.jpg"});
        // The first run's failure count never reached the deleted dialog.
        QVERIFY(answer.texts.isEmpty());
        delete dlg;
    }

    // A second Save of the engine ends the first copy before it returns, then
    // starts its own.
    void secondSaveStopsTheFirstCopy()
    {
        kx::test::TempDir dir;
        QVERIFY(kx::test::writeFile(dir.file("a.jpg"), kx::test::patternBytes(4096, 11)));
        ListEngine engine;
        engine.holdCopy = true;
        engine.files = {{dir.file("a.jpg"), ".jpg"}, {dir.file("a.jpg"), ".jpg"}, {dir.file("a.jpg"), ".jpg"}};
        Recorder first;
        Recorder second;
        const std::string one = dir.file("one");
        engine.Save(one.c_str(), static_cast<void*>(static_cast<IPhotoSerialCallback*>(&first)));
        // Success here means that the copy was started. It is still held after its first file, so
        // no end has been reported yet.
        QVERIFY(engine.LastSaveSucceeded());
        QTRY_VERIFY_WITH_TIMEOUT(exists(one + "/Image_000000.jpg"), 20000);
        QCOMPARE(first.ends, 0);
        engine.holdCopy = false;
        engine.files = {{dir.file("a.jpg"), ".jpg"}};
        const std::string two = dir.file("two");
        engine.Save(two.c_str(), static_cast<void*>(static_cast<IPhotoSerialCallback*>(&second)));
        // Compared without waiting: the first run must have reported its end by the time the
        // second Save returns.
        QCOMPARE(first.ends, 1);
        // A stopped run still closes with the full total, here three files and one.
        QCOMPARE(first.progress.back(), (std::pair<quint64, quint64>(4, 4)));
        // One of three files was copied and two were not. There is no "First:" part, because these
        // files were stopped and none has an error of its own.
        QCOMPARE(first.errors, QStringList{QStringLiteral("2 of 3 files could not be copied; 1 were copied.")});
        QCOMPARE(folderNames(one), std::vector<std::string>{"Image_000000.jpg"});
        // This copy runs in the background, so its end has to be waited for.
        QTRY_COMPARE_WITH_TIMEOUT(second.ends, 1, 20000);
        QCOMPARE(folderNames(two), std::vector<std::string>{"Image_000000.jpg"});
        QVERIFY(second.errors.isEmpty());
    }

    void workerThatCannotStartIsTold()
    {
        kx::test::TempDir dir;
        const std::string folder = dir.file("out");
        BoxAnswerer answer;
        QWidget view;
        QPhotoSerialDlg dlg(&view);
        dlg.show();
        // The dialog itself is the callback here, so the writer's reports go straight to it
        // without an engine between them.
        NoThreadWriter writer("Image", &dlg);
        writer.WriteItemBegin("Photos", -1);
        writer.WriteItemEnd();
        // The target folder exists, which leaves the worker's start as the step that fails.
        QVERIFY(QDir().mkpath(QString::fromStdString(folder)));
        QVERIFY(writer.SaveToFile(folder.c_str()) != 0);
        // The dialog is hidden before SaveToFile returns, while the message may come later from
        // the event loop and is waited for.
        QVERIFY(!dlg.isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(answer.texts.size(), 1, 20000);
        QCOMPARE(answer.texts.front(), QStringLiteral("Export failed: the copy could not be started."));
        QVERIFY(m_urls.opened.isEmpty());
    }

    // The reports of a run: (0, N + 1) first, polls strictly inside, (N + 1,
    // N + 1) last; an empty export gives (0, 1) and (1, 1).
    void progressValues_data()
    {
        QTest::addColumn<int>("files");
        QTest::newRow("none") << 0;
        // Three files may be copied before any report in between is made; the checks below accept
        // that.
        QTest::newRow("three") << 3;
        QTest::newRow("many") << 400;
    }
    void progressValues()
    {
        QFETCH(int, files);
        kx::test::TempDir dir;
        QVERIFY(kx::test::writeFile(dir.file("a.png"), kx::test::patternBytes(20000, 5)));
        Recorder r;
        auto* writer = new CPhotoSerialImpl("Image", &r);
        writer->WriteItemBegin("Photos", -1);
        for (int i = 0; i < files; ++i) {
            writer->WriteItemBegin("Item", -1);
            // The same source serves for every record; each copy gets its own number and so its
            // own file.
            writer->WriteString_Property("fn", dir.file("a.png").c_str());
            writer->WriteString_Property("ext", ".png");
            writer->WriteItemEnd();
        }
        writer->WriteItemEnd();
        const std::string folder = dir.file("out");
        QVERIFY(QDir().mkpath(QString::fromStdString(folder)));
        QCOMPARE(writer->SaveToFile(folder.c_str()), 0);
        QTRY_COMPARE_WITH_TIMEOUT(r.ends, 1, 60000);
        // One step per file and one for the end: 400 files give 401.
        const quint64 total = quint64(files) + 1;
        // The opening and the closing report must be two separate ones, even when there are no
        // files.
        QVERIFY(r.progress.size() >= 2);
        QCOMPARE(r.progress.front(), (std::pair<quint64, quint64>(0, total)));
        QCOMPARE(r.progress.back(), (std::pair<quint64, quint64>(total, total)));
        quint64 last = 0;
        // Leaves out the first and the last report. Those between may repeat a value but must not
        // go back, nor reach 0 or the total.
        for (size_t i = 1; i + 1 < r.progress.size(); ++i) {
            QCOMPARE(r.progress[i].second, total);
            QVERIFY(r.progress[i].first > 0 && r.progress[i].first < total);
            QVERIFY(r.progress[i].first >= last);
            last = r.progress[i].first;
        }
        QVERIFY(r.errors.isEmpty());
        QCOMPARE(folderNames(folder).size(), size_t(files));
        writer->Release();
        // The release after a normal end adds no second report.
        QCOMPARE(r.ends, 1);
    }

    // The adapter drops a report beyond its total; the bar takes its maximum
    // only from a report of process 0.
    void reportRules()
    {
        Recorder r;
        {
            // The adapter reports the begin when it is made and the end when it is destroyed; the
            // inner braces make that moment visible to the test.
            QPhotoSerialCallbackAdapter adapter(&r, nullptr);
            QCOMPARE(r.begins, 1);
            // Process 5 is beyond the total of 3 and is dropped; 2 of 3 is passed on.
            adapter.DoProgress(5, 3);
            adapter.DoProgress(2, 3);
            QCOMPARE(r.progress, (std::vector<std::pair<quint64, quint64>>{{2, 3}}));
        }
        QCOMPARE(r.ends, 1);

        QPhotoSerialDlg dlg;
        // The reports are made by hand, so no copy runs and the bar can be checked after each one.
        dlg.OnProgress(0, 7);
        QCOMPARE(dlg.progressBar()->maximum(), 7);
        // The process is not 0, so the new total 9 is ignored: the maximum stays 7 and only the
        // value moves to 3.
        dlg.OnProgress(3, 9);
        QCOMPARE(dlg.progressBar()->maximum(), 7);
        QCOMPARE(dlg.progressBar()->value(), 3);
        dlg.OnProgress(0, 0);
        QCOMPARE(dlg.progressBar()->maximum(), 0);  // busy
    }
};

// Creates the application object that the widgets, timers and message boxes need. The moc output
// is included below because the classes with Q_OBJECT are defined in a .cpp file.
QTEST_MAIN(MediaExportTest)
#include "media_export_test.moc"
