// The image, sound and video recognisers over files with every signature and
// with near misses.
#include <gtest/gtest.h>

#include <QFile>

#include <string>
#include <vector>

#include "ios_backup_fixture.h"
#include "kx/test_support.h"
#include "media_type.h"

using namespace kx::iosfix;

namespace {

// Pads the given start with spaces up to size and never cuts it: xBM becomes 32 bytes, while GIF
// with size 3 stays at exactly 3.
std::vector<uint8_t> bytesOf(const std::string& head, size_t size = 32)
{
    std::vector<uint8_t> out(head.begin(), head.end());
    out.resize(std::max(size, out.size()), 0x20);
    return out;
}

}  // namespace

TEST(MediaType, ImageSignatures)
{
    kx::test::TempDir dir;
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int type;
        const char* ext;
    };
    // The type is the row in the signature table and -1 means not recognised. The near misses hold
    // known letters in the wrong place: BM at offset 1 instead of 0, and PNG at offset 0 where a
    // real file has it at 1. The short GIF shows that three bytes are enough.
    const Case cases[] = {
        {"png", pngImage(), 1, ".png"},
        {"bmp", bmpImage(), 0, ".bmp"},
        {"gif", gifImage(), 2, ".gif"},
        {"jfif", jpegJfif(), 3, ".jpg"},
        {"exif", jpegExif(), 4, ".jpeg"},
        {"tif-ii", tiffImage(false), 6, ".tif"},
        {"tif-mm", tiffImage(true), 7, ".tif"},
        {"jfif-early", bytesOf("xxJFIFJFIF"), -1, ""},
        {"bm-late", bytesOf("xBM"), -1, ""},
        {"png-at-0", bytesOf("PNGxxxxxxx"), -1, ""},
        {"sound", m4aSound(), -1, ""},
        {"empty", {}, -1, ""},
        {"short-gif", bytesOf("GIF", 3), 2, ".gif"},
    };
    for (const Case& c : cases) {
        const std::string path = dir.file(c.name);
        ASSERT_TRUE(kx::test::writeFile(path, c.bytes));
        const int t = CPhotoResponsibility::Receive(path.c_str());
        EXPECT_EQ(t, c.type) << c.name;
        // The result goes straight into GetExt, so -1 has to give an empty extension and not read
        // outside the table.
        EXPECT_EQ(CPhotoResponsibility::GetExt(t), c.ext) << c.name;
    }
    // A missing file, a folder and a null path all count as not recognised.
    EXPECT_EQ(CPhotoResponsibility::Receive(dir.file("missing").c_str()), -1);
    EXPECT_EQ(CPhotoResponsibility::Receive(dir.path().c_str()), -1);
    EXPECT_EQ(CPhotoResponsibility::Receive(nullptr), -1);
}

TEST(MediaType, SignatureTableAndExtensions)
{
    const char* const signatures[] = {"BM", "PNG", "GIF", "JFIF", "Exif", "", "II", "MM", "", ""};
    const char* const exts[] = {".bmp", ".png", ".gif", ".jpg", ".jpeg", ".", ".tif", ".tif", ".", "."};
    // Each row's type must equal its index, because the recogniser's result is used as an index.
    // Reordering the table would change every extension after the moved row.
    for (int i = 0; i < kPhotoSignatureCount; ++i) {
        EXPECT_EQ(static_cast<int>(g_PhotoSignatures[i].type), i);
        EXPECT_EQ(g_PhotoSignatures[i].signature, signatures[i]);
        EXPECT_EQ(g_PhotoSignatures[i].extension, exts[i]);
        EXPECT_EQ(CPhotoResponsibility::GetExt(i), exts[i]);
    }
    // The table has ten rows, so -1 and 10 are the nearest values outside it on either side.
    EXPECT_EQ(CPhotoResponsibility::GetExt(-1), "");
    EXPECT_EQ(CPhotoResponsibility::GetExt(10), "");
    EXPECT_EQ(CSoundResponsibility::GetExt(0), ".mp4");
    EXPECT_EQ(CSoundResponsibility::GetExt(1), "");
    EXPECT_EQ(CVideoResponsibility::GetExt(0), ".mov");
    EXPECT_EQ(CVideoResponsibility::GetExt(-1), "");
}

TEST(MediaType, SoundAndVideoBrand)
{
    kx::test::TempDir dir;
    ASSERT_TRUE(kx::test::writeFile(dir.file("m4a"), m4aSound()));
    ASSERT_TRUE(kx::test::writeFile(dir.file("mp42"), mp42Movie()));
    // Sound and video agree on both files: the first brand is accepted as type 0 and the other
    // refused. The video engine still takes a .MOV file with the refused content, because it goes
    // by name.
    EXPECT_EQ(CSoundResponsibility::Receive(dir.file("m4a").c_str()), 0);
    EXPECT_EQ(CVideoResponsibility::Receive(dir.file("m4a").c_str()), 0);
    EXPECT_EQ(CSoundResponsibility::Receive(dir.file("mp42").c_str()), -1);
    EXPECT_EQ(CVideoResponsibility::Receive(dir.file("mp42").c_str()), -1);
    EXPECT_EQ(CSoundResponsibility::Receive(dir.file("none").c_str()), -1);
}

TEST(MediaType, ReadOnlyFilesAreRecognisedAndLeftAlone)
{
    kx::test::TempDir dir;
    ASSERT_TRUE(kx::test::writeFile(dir.file("ro.png"), pngImage()));
    ASSERT_TRUE(kx::test::writeFile(dir.file("ro.m4a"), m4aSound()));
    // Without write permission, a recogniser that opened the file for writing would normally fail
    // here. The permissions are set before the first digest so that they cannot account for a
    // difference.
    QFile::setPermissions(QString::fromStdString(dir.file("ro.png")), QFile::ReadOwner);
    QFile::setPermissions(QString::fromStdString(dir.file("ro.m4a")), QFile::ReadOwner);
    const std::string before = folderDigest(dir.path());
    EXPECT_EQ(CPhotoResponsibility::Receive(dir.file("ro.png").c_str()), 1);
    EXPECT_EQ(CSoundResponsibility::Receive(dir.file("ro.m4a").c_str()), 0);
    EXPECT_EQ(folderDigest(dir.path()), before);
}
