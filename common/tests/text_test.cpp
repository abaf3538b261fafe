#include <gtest/gtest.h>

#include "kx/test_support.h"
#include "kx/text.h"

namespace {

TEST(Text, Utf16ToUtf8)
{
    const uint16_t name[] = {'a', 0x00E9, 0x4E2D, 0xD83D, 0xDE00, 0xD800, 'z', 0, 'x'};
    EXPECT_EQ(kx::utf16ToUtf8(name, 9), "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80\xEF\xBF\xBDz");
    EXPECT_EQ(kx::utf16ToUtf8(name, 9, false).size(), 16u);
    const uint8_t le[] = {'h', 0, 'i', 0, 0, 0};
    EXPECT_EQ(kx::utf16leToUtf8(kx::ByteView(le, sizeof le)), "hi");
    const uint8_t be[] = {0, 'h', 0, 'i', 0};  // odd length: the last byte is ignored
    EXPECT_EQ(kx::utf16beToUtf8(kx::ByteView(be, sizeof be)), "hi");
}

TEST(Text, Utf8ToUtf16)
{
    struct Case {
        const char* in;
        size_t maxUnits;
        std::u16string out;
    } cases[] = {
        {"abc", 16, u"abc"},
        {"\xC3\xA9t\xC3\xA9", 16, u"\u00E9t\u00E9"},
        {"\xF0\x9F\x98\x80", 16, u"\U0001F600"},
        {"\xFFx", 16, u"\uFFFDx"},
        {"\xC3", 16, u"\uFFFD"},
        {"\xC0\x80z", 16, u"\uFFFDz"},          // overlong NUL
        {"\xED\xA0\x80z", 16, u"\uFFFDz"},      // encoded surrogate
        {"\xF4\x90\x80\x80z", 16, u"\uFFFDz"},  // past U+10FFFF
        {"abcdef", 4, u"abc"},
        {"", 4, u""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kx::utf8ToUtf16(c.in, c.maxUnits), c.out) << c.in;
    EXPECT_EQ(kx::utf8ToUtf16(nullptr, 4), u"");
}

TEST(Text, SanitizeComponent)
{
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {"plain.txt", "plain.txt"}, {"a/b", "a_b"},     {"a\\b", "a_b"},  {std::string("a\0b", 3), "a_b"},
        {".", "_."},                {"..", "_.."},      {"", "_"},        {"...", "..."},
        {"tab\there", "tab_here"},  {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kx::sanitizeComponent(c.in), c.out) << "input " << c.in;
}

TEST(Text, UniqueOutputPathNeverReusesAName)
{
    kx::test::TempDir dir;
    EXPECT_EQ(kx::uniqueOutputPath(dir.path(), "a.txt"), dir.file("a.txt"));
    ASSERT_TRUE(kx::test::writeFile(dir.file("a.txt"), std::string("x")));
    EXPECT_EQ(kx::uniqueOutputPath(dir.path(), "a.txt"), dir.file("a (2).txt"));
    ASSERT_TRUE(kx::test::writeFile(dir.file("a (2).txt"), std::string("x")));
    EXPECT_EQ(kx::uniqueOutputPath(dir.path(), "a.txt"), dir.file("a (3).txt"));
    ASSERT_TRUE(kx::test::writeFile(dir.file("noext"), std::string("x")));
    EXPECT_EQ(kx::uniqueOutputPath(dir.path(), "noext"), dir.file("noext (2)"));
    ASSERT_TRUE(kx::test::writeFile(dir.file(".hidden"), std::string("x")));
    EXPECT_EQ(kx::uniqueOutputPath(dir.path(), ".hidden"), dir.file(".hidden (2)"));
}

}  // namespace
