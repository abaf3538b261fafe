// The .txt writer byte for byte.
#include <gtest/gtest.h>

#include <string>

#include "kx/test_support.h"
#include "text_serial.h"

namespace {

std::string fileText(const std::string& path)
{
    const std::vector<uint8_t> bytes = kx::test::readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace

TEST(TextSerial, RecordLayoutByteForByte)
{
    kx::test::TempDir dir;
    CTextSerialImpl w;
    // Item names do not reach the output. An item's own properties are followed by two line
    // breaks, so this outer item, having none, accounts for the four bytes at the start of the
    // expected text.
    w.WriteItemBegin("Safaris", -1);
    w.WriteItemBegin("Item", -1);
    w.WriteString_Property("Title", "a");
    w.WriteString_Property("Url", "b");
    w.WriteItemEnd();
    w.WriteItemBegin("Item", -1);
    w.WriteString_Property("Title", "");
    // The value holds the separators themselves and is expected back unescaped.
    w.WriteString_Property("Url", "x;y:\r\nz");
    w.WriteItemEnd();
    w.WriteItemEnd();
    ASSERT_TRUE(w.SaveToFile(dir.file("out.txt").c_str()));
    EXPECT_EQ(fileText(dir.file("out.txt")),
              std::string("\r\n\r\nTitle: a; Url: b; \r\n\r\nTitle: ; Url: x;y:\r\nz; \r\n\r\n"));
}

TEST(TextSerial, EmptyExportIsFourBytesAndReplacesAFile)
{
    kx::test::TempDir dir;
    // The old content is longer than the new, so any bytes left from it would show in the
    // comparison.
    ASSERT_TRUE(kx::test::writeFile(dir.file("e.txt"), std::string(100, 'z')));
    CTextSerialImpl w;
    w.WriteItemBegin("Notes", -1);
    w.WriteItemEnd();
    ASSERT_TRUE(w.SaveToFile(dir.file("e.txt").c_str()));
    EXPECT_EQ(fileText(dir.file("e.txt")), "\r\n\r\n");
}

TEST(TextSerial, FixedWidthValues)
{
    kx::test::TempDir dir;
    CTextSerialImpl w;
    // With no item open there is nothing to hold the property: the call returns false and "lost"
    // is absent from the expected text.
    EXPECT_FALSE(w.WriteString_Property("lost", "before any item"));
    w.WriteItemBegin("Item", 3);
    w.WriteBool_Property("b", true);
    w.WriteBool_Property("f", false);
    w.WriteInt8_Property("i8", -5);
    // The unsigned values here and below exceed the signed maximum of their width, such as 250
    // against 127, so a writer going through the signed type would print a negative number.
    w.WriteUInt8_Property("u8", 250);
    w.WriteInt16_Property("i16", -300);
    w.WriteUInt16_Property("u16", 65000);
    w.WriteInt32_Property("i32", -70000);
    w.WriteUInt32_Property("u32", 4000000000u);
    w.WriteInt64_Property("i64", -5000000000LL);
    w.WriteUInt64_Property("u64", 18000000000000000000ULL);
    // 2.5 and -0.125 are exact in binary, so their six decimals involve no rounding.
    w.WriteFloat_Property("fl", 2.5f);
    w.WriteDouble_Property("d", -0.125);
    // In fixed notation this takes 201 digits, a point and six decimals, 208 characters in all.
    w.WriteDouble_Property("big", 1e200);
    w.WriteItemBegin("Child", -1);
    w.WriteItemEnd();
    // Ending Child does not make Item current again, so the property lands after the child's place
    // in the text. Item is never ended, and saving still succeeds.
    w.WriteString_Property("late", "goes to the child");
    ASSERT_TRUE(w.SaveToFile(dir.file("f.txt").c_str()));
    const std::string big = std::to_string(1e200);  // "%f" of 1e200, not cut
    EXPECT_EQ(fileText(dir.file("f.txt")),
              "b: 1; f: 0; i8: -5; u8: 250; i16: -300; u16: 65000; i32: -70000; u32: 4000000000; "
              "i64: -5000000000; u64: 18000000000000000000; fl: 2.500000; d: -0.125000; big: " +
                  big + "; \r\n\r\nlate: goes to the child; \r\n\r\n");
    // Reading from this writer finds nothing stored: beginning an item succeeds, while values come
    // back as zero or empty.
    EXPECT_TRUE(w.ReadItemBegin("x", 0));
    EXPECT_EQ(w.ReadInt32_Property("x"), 0);
    EXPECT_EQ(w.ReadString_Property("x"), "");
}

TEST(TextSerial, UnwritableTargetIsReported)
{
    kx::test::TempDir dir;
    CTextSerialImpl w;
    w.WriteItemBegin("Notes", -1);
    // The parent folders do not exist, and saving is expected to return false rather than create
    // them.
    EXPECT_FALSE(w.SaveToFile(dir.file("no/such/folder/x.txt").c_str()));
    CTextSerialImpl* heap = new CTextSerialImpl;
    heap->WriteItemBegin("x", -1);
    heap->WriteString_Property("a", "b");
    // This object is given up through Release rather than delete, with an item still open and
    // nothing saved.
    heap->Release();
}
