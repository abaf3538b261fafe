/*
 * Exercises writeFileAtomically in a temporary folder, checking both the file's contents and the
 * folder's listing. The listing is what shows that no temporary file stays behind, after success
 * or failure.
 */
#include <gtest/gtest.h>

#include <dirent.h>

#include <string>
#include <vector>

#include "kx/saved_scan_file.h"
#include "kx/test_support.h"

namespace {

using kx::scanhead::writeFileAtomically;

// A folder that cannot be opened gives an empty list, just like an empty folder. Names come in
// readdir order, unsorted, so comparisons suit folders with a single entry.
std::vector<std::string> entries(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

bool putText(std::FILE* f, const std::string& text)
{
    return std::fwrite(text.data(), 1, text.size(), f) == text.size();
}

TEST(SavedScanFile, WritesTheWholeFileUnderItsNameAndLeavesNoTemporary)
{
    kx::test::TempDir dir;
    const std::string path = dir.file("scan.res");
    // The old file shows that a write replaces an existing target.
    ASSERT_TRUE(kx::test::writeFile(path, std::string("old")));
    EXPECT_TRUE(writeFileAtomically(path.c_str(), [](std::FILE* f) { return putText(f, "new contents"); }));
    const auto bytes = kx::test::readFile(path);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "new contents");
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"scan.res"});
}

TEST(SavedScanFile, AFailingWriteLeavesTheOldFileUntouched)
{
    kx::test::TempDir dir;
    const std::string path = dir.file("scan.res");
    ASSERT_TRUE(kx::test::writeFile(path, std::string("old")));
    // The callback really writes its bytes and then reports failure, so the temporary file has
    // content when it is dropped.
    EXPECT_FALSE(writeFileAtomically(path.c_str(), [](std::FILE* f) { return putText(f, "half") && false; }));
    const auto bytes = kx::test::readFile(path);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "old");
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"scan.res"});
}

TEST(SavedScanFile, AMissingFolderOrNoPathIsAFailure)
{
    kx::test::TempDir dir;
    // The temporary is created next to the target, so a missing folder makes the open fail at
    // once, before the callback can run.
    const std::string path = dir.file("absent/scan.res");
    EXPECT_FALSE(writeFileAtomically(path.c_str(), [](std::FILE*) { return true; }));
    EXPECT_FALSE(writeFileAtomically(nullptr, [](std::FILE*) { return true; }));
    EXPECT_FALSE(writeFileAtomically("", [](std::FILE*) { return true; }));
    EXPECT_TRUE(entries(dir.path()).empty());
}

}  // namespace
