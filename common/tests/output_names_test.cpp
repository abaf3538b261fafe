#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "kx/output_names.h"
#include "kx/test_support.h"
#include "kx/text.h"

namespace {

std::string cjk(size_t count)
{
    std::string s;
    for (size_t i = 0; i < count; ++i)
        s += "\xE4\xB8\xAD";  // U+4E2D, three bytes
    return s;
}

bool validUtf8(const std::string& s)
{
    return kx::utf8ToUtf16(s.c_str(), s.size() * 2).find(u'\uFFFD') == std::u16string::npos;
}

TEST(OutputNames, FitKeepsShortNamesAndShortensLongOnes)
{
    EXPECT_EQ(kx::fitComponent("a.txt"), "a.txt");
    EXPECT_EQ(kx::fitComponent("a.txt", 3), "a (3).txt");
    EXPECT_EQ(kx::fitComponent("a/b"), "a_b");
    EXPECT_EQ(kx::fitComponent(".."), "_..");
    const std::string longName = cjk(100) + ".docx";  // 305 bytes
    for (unsigned n : {1u, 2u, 12345u}) {
        const std::string fitted = kx::fitComponent(longName, n);
        EXPECT_LE(fitted.size(), kx::kMaxComponentBytes);
        EXPECT_GE(fitted.size(), kx::kMaxComponentBytes - 2);
        EXPECT_EQ(fitted.substr(fitted.size() - 5), ".docx");
        EXPECT_TRUE(validUtf8(fitted)) << fitted;
        if (n > 1) {
            EXPECT_NE(fitted.find(" (" + std::to_string(n) + ").docx"), std::string::npos);
        }
    }
    // An over-long "extension" is cut as part of the name.
    const std::string noExt = "x." + std::string(400, 'y');
    EXPECT_EQ(kx::fitComponent(noExt).size(), kx::kMaxComponentBytes);
}

TEST(OutputNames, LongNamesCanBeWrittenAndStayUnique)
{
    kx::test::TempDir dir;
    kx::OutputNamer namer;
    const std::string longName = cjk(100) + ".txt";
    const std::string a = namer.freeFilePath(dir.path(), longName);
    ASSERT_TRUE(kx::test::writeFile(a, std::string("1")));
    const std::string b = namer.freeFilePath(dir.path(), longName);
    ASSERT_NE(a, b);
    ASSERT_TRUE(kx::test::writeFile(b, std::string("2")));
    EXPECT_EQ(kx::test::readFile(a), std::vector<uint8_t>{'1'});
    // The stateless helper shortens too.
    const std::string c = kx::uniqueOutputPath(dir.path(), longName);
    EXPECT_NE(c, a);
    EXPECT_NE(c, b);
    EXPECT_TRUE(kx::test::writeFile(c, std::string("3")));
}

TEST(OutputNames, FileAndFolderOfOneNameBothGetAPlace)
{
    kx::test::TempDir dir;
    kx::OutputNamer namer;
    // A file first, then a folder of its name.
    const std::string file = namer.freeFilePath(dir.path(), "x");
    ASSERT_TRUE(kx::test::writeFile(file, std::string("f")));
    const std::string folder = namer.folderPath(dir.path(), "x");
    EXPECT_EQ(folder, dir.file("x (2)"));
    EXPECT_EQ(namer.folderPath(dir.path(), "x"), folder);  // the same folder every time
    // A folder first, then a file of its name.
    const std::string sub = namer.folderPath(dir.path(), "y");
    EXPECT_EQ(sub, dir.file("y"));
    EXPECT_EQ(namer.freeFilePath(dir.path(), "y"), dir.file("y (2)"));
    // A link in the way is never followed.
    ASSERT_EQ(symlink(dir.path().c_str(), dir.file("z").c_str()), 0);
    EXPECT_EQ(namer.folderPath(dir.path(), "z"), dir.file("z (2)"));
    EXPECT_EQ(namer.freeFilePath(dir.path(), "z"), dir.file("z (3)"));
}

TEST(OutputNames, ManyFindsOfOneNameCostOneLookEach)
{
    kx::test::TempDir dir;
    kx::OutputNamer namer;
    constexpr int kFiles = 3000;
    for (int i = 0; i < kFiles; ++i) {
        const std::string p = namer.freeFilePath(dir.path(), "same.dat");
        std::FILE* f = std::fopen(p.c_str(), "wbx");
        ASSERT_NE(f, nullptr) << p;
        std::fclose(f);
    }
    // The namer goes on from the number it gave last instead of probing from
    // the first one again (quadratic): names freed below it are not looked at.
    ASSERT_EQ(std::remove(dir.file("same.dat").c_str()), 0);
    ASSERT_EQ(std::remove(dir.file("same (2).dat").c_str()), 0);
    EXPECT_EQ(namer.freeFilePath(dir.path(), "same.dat"), dir.file("same (3001).dat"));
}

}  // namespace
