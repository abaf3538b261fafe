// An export of a generated backup's messages to .xls and .xml, opened by
// independent readers (xlrd, Python's XML parser) with every text intact.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "capture_serial.h"
#include "engine_runner.h"
#include "ios_backup_fixture.h"
#include "kx/test_support.h"
#include "kx/text.h"
#include "message_recover.h"
#include "xml_serial.h"

using namespace kx::iosfix;

namespace {

using Item = CaptureSerial::Fields;
using Capture = CaptureSerial;


// Hex keeps a text with line breaks or control characters on one line of the listing, so that
// lines can stand for records.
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

// What a reader must see of a text: malformed UTF-8 as U+FFFD, and for XML
// also the control characters XML forbids.
std::string readable(const std::string& utf8, bool xml)
{
    // The expected XML text comes from the writer's own filter, so this checks escaping and
    // transport, not the filter's choice of characters. The values were captured from C strings,
    // so c_str() loses nothing.
    if (xml)
        return CXmlSerialImpl::SanitizeText(utf8.c_str());
    const std::u16string units = kx::utf8ToUtf16(utf8.c_str(), utf8.size() + 2);
    return kx::utf16ToUtf8(reinterpret_cast<const uint16_t*>(units.data()), units.size(), false);
}

// Saves the engine's ticked records as .xls and .xml and compares what the
// independent readers see with what the engine handed to the writer.
void expectExportsIntact(CMessageRecover& engine, const Capture& capture, const kx::test::TempDir& dir)
{
    const std::string xls = dir.file("out/messages.xls");
    engine.Save(xls.c_str(), nullptr);
    // Read before the next Save, so that each format is judged by its own result. A failure here
    // returns from this helper only.
    ASSERT_TRUE(engine.LastSaveSucceeded());
    const std::string xml = dir.file("out/messages.xml");
    engine.Save(xml.c_str(), nullptr);
    ASSERT_TRUE(engine.LastSaveSucceeded());

    std::ostringstream wantXls;
    wantXls << "sheet " << hex("Sheet1") << "\n";
    unsigned col = 1;
    // The header is taken from the first record, so there must be at least one, and the other
    // records are expected to have the same fields in the same order.
    for (const auto& [name, value] : capture.items.front())
        wantXls << "0," << col++ << ",B," << hex(name) << "\n";
    unsigned row = 1;
    for (const Item& item : capture.items) {
        col = 1;
        for (const auto& [name, value] : item) {
            // An empty text is expected as a cell of its own, with nothing after the last comma.
            wantXls << row << "," << col << ",-," << hex(readable(value, false)) << "\n";
            ++col;
        }
        ++row;
    }
    const kx::test::RunResult x = kx::test::run({"/usr/bin/python3", KX_XLS_READBACK_SCRIPT, xls});
    ASSERT_EQ(x.status, 0) << x.err;
    // The first output line is skipped. If there were no line break, npos + 1 would wrap to 0 and
    // the whole output would be compared.
    EXPECT_EQ(x.out.substr(x.out.find('\n') + 1), wantXls.str());

    std::ostringstream wantXml;
    wantXml << "Messages\n";
    for (const Item& item : capture.items) {
        wantXml << "Item";
        for (const auto& [name, value] : item)
            wantXml << " " << name << "=" << hex(readable(value, true));
        wantXml << "\n";
    }
    // Python passes the path after the script as sys.argv[1]. The script prints the root's tag,
    // then one line per child with its attributes in document order and their values in hex.
    const kx::test::RunResult p = kx::test::run(
        {"/usr/bin/python3", "-c",
         "import sys, xml.etree.ElementTree as E\n"
         "r = E.parse(sys.argv[1]).getroot()\n"
         "out = [r.tag]\n"
         "for e in r:\n"
         "    out.append(e.tag + ''.join(' %s=%s' % (k, v.encode('utf-8').hex()) for k, v in e.attrib.items()))\n"
         "sys.stdout.write('\\n'.join(out) + '\\n')",
         xml});
    ASSERT_EQ(p.status, 0) << p.err;
    EXPECT_EQ(p.out, wantXml.str());
}

TEST(ExportRoundTrip, MessagesOfAGeneratedBackupOpenIntactInIndependentReaders)
{
    kx::test::TempDir dir;
    BackupGenerator gen(dir.path());
    ASSERT_TRUE(gen.makeAll());
    // Each text tests something different: markup characters with both quotes, a line break and
    // tab beside a control character, a broken byte, and a literal "&#x41;" that must not come
    // back as "A". X'626164FF21' is "bad", 0xFF and "!"; the CAST gets it past SQL literals as
    // text.
    ASSERT_TRUE(gen.exec(kSms,
                         "insert into message (address,date,text,flags) values"
                         " ('+8613800000000',1300000500,'\xE4\xBD\xA0\xE5\xA5\xBD caf\xC3\xA9 <&>\"''',2),"
                         " ('+33612345678',1300000600,'ligne1' || char(10) || 'ligne2' || char(1) || char(9),3),"
                         " ('+447700900123',1300000700,CAST(X'626164FF21' AS TEXT),2),"
                         " ('+15550001111',1300000800,'emoji \xF0\x9F\x98\x80 &#x41;',3);"));
    CMessageRecover engine;
    RunRecorder rec;
    ASSERT_TRUE(runEngine(engine, gen.contentPath(kSms), rec));
    ASSERT_GE(engine.GetItemCount(), 9u);
    // Serial hands over ticked records, so without this loop the capture would not match the item
    // count below.
    for (quint64 i = 0; i < engine.GetItemCount(); ++i)
        engine.GetItem(i)->checked = true;
    Capture capture;
    engine.Serial(&capture);
    ASSERT_EQ(capture.items.size(), engine.GetItemCount());
    // All values are joined so that the search does not depend on which field holds the text.
    std::string all;
    for (const Item& item : capture.items)
        for (const auto& field : item)
            all += field.second;
    // The awkward texts did reach the writers.
    for (const char* part : {"\xE4\xBD\xA0\xE5\xA5\xBD", "\x01", "bad\xFF", "\xF0\x9F\x98\x80 &#x41;"})
        EXPECT_NE(all.find(part), std::string::npos) << hex(part);

    expectExportsIntact(engine, capture, dir);
}

TEST(ExportRoundTrip, RealMessagesOpenIntactInIndependentReaders)
{
    KX_REQUIRE_REALDATA(sms, "CS426-iphone-sms-forensics/sms.db");
    kx::test::TempDir dir;
    CMessageRecover engine;
    RunRecorder rec;
    ASSERT_TRUE(runEngine(engine, sms, rec));
    // The comparison takes its header from the first record and cannot work on an empty result.
    ASSERT_GT(engine.GetItemCount(), 0u);
    for (quint64 i = 0; i < engine.GetItemCount(); ++i)
        engine.GetItem(i)->checked = true;
    Capture capture;
    // The capture is taken with the same ticks that the two saves will use; changing a tick
    // between them would make the comparison fail.
    engine.Serial(&capture);
    ASSERT_EQ(capture.items.size(), engine.GetItemCount());
    expectExportsIntact(engine, capture, dir);
}

}  // namespace
