/*
 * Checks the XML writer from outside by comparing its printed text with exact expected strings, so
 * order of attributes, indentation, quoting and line ends are all fixed here. Elements are opened
 * and closed as a stack: properties go to the innermost open one, and the boolean results show
 * which calls were refused. The last test also sends a document through a file, reads it with
 * Python's parser as an independent judge of well-formedness, then loads it with the class's own
 * read methods. A deliberate change to the print form means changing these strings too.
 */
#include <gtest/gtest.h>

#include "kx/test_support.h"
#include "xml_serial.h"

namespace {

// Needs an open parent element if the item is to be nested. Its begin and end calls balance, so
// the caller's element is open again afterwards and the next call adds a sibling.
void writeCall(CXmlSerialImpl& w, const char* name, const char* number)
{
    w.WriteItemBegin("Item", -1);
    w.WriteString_Property("Name", name);
    w.WriteString_Property("PhoneNumber", number);
    w.WriteString_Property("Datetime", "2012-03-04 05:06:07");
    w.WriteString_Property("Type", "Incoming");
    w.WriteString_Property("Duration", "00:01:02");
    w.WriteItemEnd();
}

TEST(XmlSerial, ExportOfTwoCallsInPrintForm)
{
    CXmlSerialImpl w;
    w.WriteItemBegin("CallHistory", -1);
    writeCall(w, "Ann", "5551234");
    writeCall(w, "Bob", "5559876");
    w.WriteItemEnd();
    EXPECT_EQ(w.PrintForm(),
              "<CallHistory>\n"
              "    <Item Name=\"Ann\" PhoneNumber=\"5551234\" Datetime=\"2012-03-04 05:06:07\" Type=\"Incoming\" "
              "Duration=\"00:01:02\" />\n"
              "    <Item Name=\"Bob\" PhoneNumber=\"5559876\" Datetime=\"2012-03-04 05:06:07\" Type=\"Incoming\" "
              "Duration=\"00:01:02\" />\n"
              "</CallHistory>\n");
}

// The first element is closed before the second begins, so the write stack is empty and "More"
// becomes a sibling of "Notes", not its child. Printing changes nothing, which lets the same
// writer go on after the first check.
TEST(XmlSerial, EmptyExportAndSecondTopLevelElement)
{
    CXmlSerialImpl w;
    w.WriteItemBegin("Notes", -1);
    w.WriteItemEnd();
    EXPECT_EQ(w.PrintForm(), "<Notes />\n");
    w.WriteItemBegin("More", -1);
    w.WriteItemEnd();
    EXPECT_EQ(w.PrintForm(), "<Notes />\n<More />\n");
}

// Refused calls must leave no trace: the failed begin with a null name opens nothing, so "I" is
// printed at the top level. Writing "a" twice keeps its first position but takes the last value.
TEST(XmlSerial, PropertyRulesAndNumberForms)
{
    CXmlSerialImpl w;
    EXPECT_FALSE(w.WriteString_Property("a", "b"));  // no open element
    EXPECT_FALSE(w.WriteItemEnd());
    EXPECT_FALSE(w.WriteItemBegin(nullptr, -1));
    ASSERT_TRUE(w.WriteItemBegin("I", -1));
    EXPECT_FALSE(w.WriteString_Property(nullptr, "b"));
    w.WriteString_Property("a", "first");
    w.WriteBool_Property("b", true);
    w.WriteString_Property("a", "last");
    w.WriteInt64_Property("big", 4294967296LL);
    w.WriteUInt64_Property("max", 18446744073709551615ULL);
    w.WriteFloat_Property("f", 0.1f);
    w.WriteInt8_Property("i8", -5);
    w.WriteUInt16_Property("u16", 65535);
    w.WriteUInt32_Property("u32", 4000000000U);
    w.WriteBool_Property("no", false);
    w.WriteItemEnd();
    EXPECT_EQ(w.PrintForm(), "<I a=\"last\" b=\"true\" big=\"4294967296\" max=\"18446744073709551615\" f=\"0.100000\" "
                             "i8=\"-5\" u16=\"65535\" u32=\"4000000000\" no=\"false\" />\n");
}

TEST(XmlSerial, EscapingAndForbiddenCharacters)
{
    // In these literals a hex escape runs on through any following hex digits, so the character
    // after each one must not be 0-9 or a-f unless the literal is split.
    struct Case {
        const char* value;
        const char* printed;  // with its quotes
    } cases[] = {
        {"say \"hi\"", "'say &quot;hi&quot;'"},
        {"a & b < c > d 'e'", "\"a &amp; b &lt; c &gt; d &apos;e&apos;\""},
        {"&#x41; stays text", "\"&amp;#x41; stays text\""},
        {"&#xZZ", "\"&amp;#xZZ\""},
        {"tab\tlf\ncr\r", "\"tab&#x09;lf&#x0A;cr&#x0D;\""},
        {"bell\x07null\x01", "\"bell\xEF\xBF\xBDnull\xEF\xBF\xBD\""},
        {"bad\xFFutf8", "\"bad\xEF\xBF\xBDutf8\""},
        {"\xE5\xBC\xA0\xE4\xBC\x9F Caf\xC3\xA9", "\"\xE5\xBC\xA0\xE4\xBC\x9F Caf\xC3\xA9\""},
        {"\xEF\xBF\xBF", "\"\xEF\xBF\xBD\""},  // U+FFFF is no XML character
    };
    // The element is left open on purpose of brevity: it is in the document from its begin call,
    // so PrintForm shows it without WriteItemEnd.
    for (const Case& c : cases) {
        CXmlSerialImpl w;
        w.WriteItemBegin("I", -1);
        w.WriteString_Property("v", c.value);
        EXPECT_EQ(w.PrintForm(), std::string("<I v=") + c.printed + " />\n") << c.value;
    }
}

// Index counts siblings with the same name, not all children. With items 1 and 2 present, index 1
// puts x between them although "Other" follows; index 7 finds no such item, so y goes after both
// "Other" elements.
TEST(XmlSerial, IndexPlacesAmongChildrenOfTheSameName)
{
    CXmlSerialImpl w;
    w.WriteItemBegin("R", -1);
    for (const char* n : {"1", "2"}) {
        w.WriteItemBegin("Item", -1);
        w.WriteString_Property("n", n);
        w.WriteItemEnd();
    }
    w.WriteItemBegin("Other", -1);
    w.WriteItemEnd();
    w.WriteItemBegin("Item", 1);  // before the second Item
    w.WriteString_Property("n", "x");
    w.WriteItemEnd();
    w.WriteItemBegin("Item", 7);  // past the end: appended
    w.WriteString_Property("n", "y");
    w.WriteItemEnd();
    w.WriteItemBegin("Other", 0);
    w.WriteItemEnd();
    w.WriteItemEnd();
    EXPECT_EQ(w.PrintForm(), "<R>\n    <Item n=\"1\" />\n    <Item n=\"x\" />\n    <Item n=\"2\" />\n"
                             "    <Other />\n    <Other />\n    <Item n=\"y\" />\n</R>\n");
}

TEST(XmlSerial, SavedFileIsWellFormedAndReadsBack)
{
    kx::test::TempDir dir;
    const std::string path = dir.file("out.xml");
    {
        CXmlSerialImpl w;
        w.WriteItemBegin("Messages", -1);
        w.WriteItemBegin("Item", -1);
        w.WriteString_Property("Text", "line1\nline2\x02 &#x41; \xE4\xB8\xAD\"'");
        w.WriteUInt64_Property("Big", 18446744073709551615ULL);
        w.WriteInt32_Property("N", -42);
        w.WriteItemEnd();
        w.WriteItemBegin("Item", -1);
        w.WriteString_Property("Text", "second");
        w.WriteItemEnd();
        w.WriteItemEnd();
        ASSERT_TRUE(w.SaveToFile(path.c_str()));
        // The parent directory does not exist, so the file cannot be opened and the call must
        // report it.
        EXPECT_FALSE(w.SaveToFile(dir.file("no/such/dir.xml").c_str()));
    }
    // The text goes out as hex of its UTF-8 bytes, so neither the line feed nor the output
    // encoding of the Python process can disturb the comparison.
    const kx::test::RunResult py = kx::test::run(
        {"/usr/bin/python3", "-c",
         "import sys, xml.etree.ElementTree as E\n"
         "r = E.parse(sys.argv[1]).getroot()\n"
         "sys.stdout.write(r.tag + '|' + r[0].get('Text').encode('utf-8').hex() + '|' + r[1].get('Text'))",
         path});
    ASSERT_EQ(py.status, 0) << py.err;
    // Differs from the written text in one place: the control character 0x02 comes back as U+FFFD.
    // The text "&#x41;" must stay six characters and not turn into "A".
    const std::string want = "line1\nline2\xEF\xBF\xBD &#x41; \xE4\xB8\xAD\"'";
    std::string wantHex;
    for (unsigned char c : want) {
        char h[3];
        std::snprintf(h, sizeof h, "%02x", c);
        wantHex += h;
    }
    EXPECT_EQ(py.out, "Messages|" + wantHex + "|second");

    CXmlSerialImpl r;
    r.LoadFromFile(path.c_str());
    ASSERT_TRUE(r.ReadItemBegin("Messages", -1));
    ASSERT_TRUE(r.ReadItemBegin("Item", 0));
    EXPECT_EQ(r.ReadString_Property("Text"), want);
    EXPECT_EQ(r.ReadUInt64_Property("Big"), 18446744073709551615ULL);
    EXPECT_EQ(r.ReadInt32_Property("N"), -42);
    EXPECT_EQ(r.ReadInt16_Property("N"), -42);
    EXPECT_EQ(r.ReadString_Property("Missing"), "");
    EXPECT_TRUE(r.ReadItemEnd());
    // Index 5 with two items stops at the second, unlike the write side, where an index past the
    // end appends.
    ASSERT_TRUE(r.ReadItemBegin("Item", 5));  // fewer: the last one
    EXPECT_EQ(r.ReadString_Property("Text"), "second");
    EXPECT_FALSE(r.ReadItemBegin("Nothing", 0));
}

}  // namespace
