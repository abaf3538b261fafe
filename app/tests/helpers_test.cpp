// File-class tests, partition names, size and month texts, the resource
// folder rule and the path and string helpers, as tables.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cstdlib>

#include "data_util.h"
#include "path_helpers.h"

// Checks the helpers with fixed inputs and expected texts, sizes and flags. QtTest runs the
// private slots in the order they are declared. A slot whose name ends in _data fills a table
// first, and its partner then runs once per row; the other table tests loop over a local array.
// The class has no fields, and tests that need files make their own temporary folder. What the
// tests do share is process-wide: resourceFolder rewrites a static path and backupRoot sets and
// unsets an environment variable.
class KestrixKitHelpersTest : public QObject {
    Q_OBJECT
private slots:
    void fileClasses_data();
    void fileClasses();
    void partitionTypeNames();
    void monthNames();
    void sizeTexts();
    void resourceFolder();
    void smallUtilities();
    void splitHelpers_data();
    void splitHelpers();
    void trimAndCase();
    void durations();
    void adjustFileSize();
    void validFileName_data();
    void validFileName();
    void string2Ms();
    void overReadFiles();
    void fileTests();
    void backupRoot();
    void collapseAndExpand();
    void randomAndLower();
};

// The flags are not exclusive: an extension may be both music and video, while "other" is expected
// exactly when the remaining three are false. Rows marked "last" probe the end of a class's list,
// where a loop that stops one short would miss them.
void KestrixKitHelpersTest::fileClasses_data()
{
    QTest::addColumn<QString>("ext");
    QTest::addColumn<bool>("photo");
    QTest::addColumn<bool>("music");
    QTest::addColumn<bool>("video");
    QTest::addColumn<bool>("other");
    QTest::newRow("JPG") << "JPG" << true << false << false << false;
    QTest::newRow("jpg") << "jpg" << true << false << false << false;
    // Extensions are passed without their dot. With it, even a known one matches no class and
    // counts as other, so a result of ExtractFileExtA cannot be passed on as it is.
    QTest::newRow(".jpg") << ".jpg" << false << false << false << true;
    QTest::newRow("emf (last photo)") << "emf" << true << false << false << false;
    QTest::newRow("wma (music and video)") << "wma" << false << true << true << false;
    QTest::newRow("aiff (music and video)") << "aiff" << false << true << true << false;
    QTest::newRow("dtswav (last music)") << "dtswav" << false << true << false << false;
    QTest::newRow("mp+") << "mp+" << false << true << false << false;
    QTest::newRow("flc (last video)") << "flc" << false << false << true << false;
    QTest::newRow("MKV") << "MKV" << false << false << true << false;
    QTest::newRow("empty") << "" << false << false << false << true;
    QTest::newRow("txt") << "txt" << false << false << false << true;
    QTest::newRow("docx") << "docx" << false << false << false << true;
}

void KestrixKitHelpersTest::fileClasses()
{
    QFETCH(QString, ext);
    QFETCH(bool, photo);
    QFETCH(bool, music);
    QFETCH(bool, video);
    QFETCH(bool, other);
    QCOMPARE(QDataUtilXXXXX::IsPhoto(ext), photo);
    QCOMPARE(QDataUtilXXXXX::IsMusic(ext), music);
    QCOMPARE(QDataUtilXXXXX::IsVideo(ext), video);
    QCOMPARE(QDataUtilXXXXX::IsOther(ext), other);
}

void KestrixKitHelpersTest::partitionTypeNames()
{
    const char* expected[] = {"Unknown", "Fat12", "Fat16", "Fat32", "Ntfs", "Exfat",
                              "Ext2",    "Ext3",  "Ext4",  "Hfs",   "Hfs+"};
    // The position in the array is the type code, so 4 must give "Ntfs" and 10 "Hfs+". A new name
    // has to go in at its code, and the loop bound must grow with it.
    for (unsigned code = 0; code < 11; ++code)
        QCOMPARE(QDataUtilXXXXX::PartitionTypeToString(code), QString::fromLatin1(expected[code]));
    // Codes past the table share the text of code 0. The largest value is tried too, because it
    // would turn into -1 if the code were handled as a signed int and could slip past an upper
    // bound check.
    QCOMPARE(QDataUtilXXXXX::PartitionTypeToString(11), QStringLiteral("Unknown"));
    QCOMPARE(QDataUtilXXXXX::PartitionTypeToString(12), QStringLiteral("Unknown"));
    QCOMPARE(QDataUtilXXXXX::PartitionTypeToString(0xFFFFFFFFu), QStringLiteral("Unknown"));
}

void KestrixKitHelpersTest::monthNames()
{
    // Only the exact three-letter form counts, and everything else falls back to "01". The "dec"
    // row proves that case matters, since it gives "01" and not "12"; "jan" could not show this,
    // as its fallback equals its real number.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {{"Jan", "01"}, {"Feb", "02"}, {"Sep", "09"}, {"Oct", "10"},
                 {"Dec", "12"}, {"jan", "01"}, {"dec", "01"}, {"", "01"}, {"December", "01"}};
    for (const auto& c : cases)
        QVERIFY2(QDataUtilXXXXX::MonthStringToInt(QString::fromLatin1(c.in)) == QLatin1String(c.out), c.in);
}

// Two formatters are held side by side: size2string steps by 1000 and puts a blank before the
// unit, size2String steps by 1024 and puts none. Both change unit only above the limit, not at it:
// 1000 stays "1000 B" and 1001 becomes "1.00 KB", while 1024 stays "1024.00B" and 1025 becomes
// "1.00KB". For 1000000 the binary text is 1000000 / 1024 = 976.56KB.
void KestrixKitHelpersTest::sizeTexts()
{
    const struct {
        unsigned long long bytes;
        const char* decimal;
        const char* binary;
    } cases[] = {
        {0, "0 B", "0.00B"},
        {1000, "1000 B", "1000.00B"},
        {1001, "1.00 KB", "1001.00B"},
        {1024, "1.02 KB", "1024.00B"},
        {1025, "1.02 KB", "1.00KB"},
        {1000000, "1000.00 KB", "976.56KB"},
        {1000001, "1.00 MB", "976.56KB"},
        {1048577, "1.05 MB", "1.00MB"},
        {1000000001, "1.00 GB", "953.67MB"},
        {1073741825, "1.07 GB", "1.00GB"},
    };
    for (const auto& c : cases) {
        QCOMPARE(QDataUtilXXXXX::size2string(c.bytes), QString::fromLatin1(c.decimal));
        QCOMPARE(QIVorsalinUtil::size2String(c.bytes), QString::fromLatin1(c.binary));
    }
}

void KestrixKitHelpersTest::resourceFolder()
{
    const QString saved = QIVorsalinUtil::s_resourcePath;
    QIVorsalinUtil::s_resourcePath = QStringLiteral("/Applications/Tool.app/Contents/MacOS");
    // Dropping the five letters of "MacOS" leaves the slash before them, and "/Resources" brings
    // its own, hence the double slash. The file system treats it as one, but a plain text
    // comparison of such paths does not.
    QCOMPARE(QIVorsalinUtil::getResourcePath(), QStringLiteral("/Applications/Tool.app/Contents//Resources"));
    QIVorsalinUtil::s_resourcePath = QStringLiteral("/abc");
    // A path of only four characters is kept whole and just extended.
    QCOMPARE(QIVorsalinUtil::getResourcePath(), QStringLiteral("/abc/Resources"));
    QIVorsalinUtil::s_resourcePath = saved;
    QIVorsalinUtil::s_resourcePath.clear();
    // With no path set, the folder comes from the program's own location, again less its last five
    // characters.
    QCOMPARE(QIVorsalinUtil::getResourcePath(), QCoreApplication::applicationDirPath().chopped(5) + "/Resources");
    // This needs the resources to be laid out for the test program as well: the picture must lie
    // where the shortened program folder plus "/Resources" points.
    QVERIFY(QFile::exists(QIVorsalinUtil::getResourcePath() + "/image/main_bg.png"));
}

void KestrixKitHelpersTest::smallUtilities()
{
    QVERIFY(QIVorsalinUtil::isMusicFormatorNot("FLAC"));
    QVERIFY(QIVorsalinUtil::isMusicFormatorNot("mp3"));
    // This list is narrower than the one behind IsMusic, which accepts wma. The two checks cannot
    // stand in for each other.
    QVERIFY(!QIVorsalinUtil::isMusicFormatorNot("wma"));
    // The spelling is compared exactly, mixed case included, so tidying a name such as "Wma" or
    // "Flac" in the helper fails here.
    const char* names[] = {"wav", "Wma", "mp3", "AAC", "M4a", "OGG", "APE", "Flac"};
    for (int i = 0; i < 8; ++i)
        QCOMPARE(QIVorsalinUtil::intToString(i), QString::fromLatin1(names[i]));
    QCOMPARE(QIVorsalinUtil::intToString(8), QStringLiteral("None"));
    QCOMPARE(QIVorsalinUtil::intToString(-1), QStringLiteral("None"));

    QTemporaryDir dir;
    const QString numbers = dir.filePath("numbers.txt");
    QIVorsalinUtil::writefile(numbers, "1");  // no file yet: nothing is created
    QVERIFY(!QFile::exists(numbers));
    QCOMPARE(QIVorsalinUtil::ReadFile(numbers), 0);
    QFile f(numbers);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("3\n17\n");
    f.close();
    // With several lines in the file the last number wins, 17 and not 3, and the closing line
    // break does not reset it to 0.
    QCOMPARE(QIVorsalinUtil::ReadFile(numbers), 17);
    QIVorsalinUtil::writefile(numbers, "42");
    QCOMPARE(QIVorsalinUtil::ReadFile(numbers), 42);
    QIVorsalinUtil::writefile(numbers, "x");
    // Text that is no number reads as 0, the same answer a missing file gave above, so a caller
    // cannot tell the two apart.
    QCOMPARE(QIVorsalinUtil::ReadFile(numbers), 0);

    // The two pictures differ only in size, so the results below show that a readable picture of 1
    // by 1 pixel is refused and one of 2 by 2 is accepted.
    QImage one(1, 1, QImage::Format_RGB32), two(2, 2, QImage::Format_RGB32);
    one.fill(Qt::red);
    two.fill(Qt::red);
    QVERIFY(one.save(dir.filePath("one.png")));
    QVERIFY(two.save(dir.filePath("two.png")));
    QVERIFY(!QIVorsalinUtil::isImage(dir.filePath("one.png")));
    QVERIFY(QIVorsalinUtil::isImage(dir.filePath("two.png")));
    QVERIFY(!QIVorsalinUtil::isImage(numbers));
}

// In each row dir and name joined give the path back, as dir keeps its closing separator. A slash
// or dot at position 0 of the whole path does not split it: "/b" is all name and ".profile" has no
// extension. Further in, the dot does count, so "/x/y/.hidden" has the extension ".hidden". Only
// the last dot after the last separator matters, and a backslash separates like a slash.
void KestrixKitHelpersTest::splitHelpers_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("dir");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("ext");
    QTest::newRow("a/b.txt") << "a/b.txt" << "a/" << "b.txt" << ".txt";
    QTest::newRow("a.d/b") << "a.d/b" << "a.d/" << "b" << "";
    QTest::newRow(".profile") << ".profile" << "" << ".profile" << "";
    QTest::newRow("lone slash") << "/" << "" << "/" << "";
    QTest::newRow("/b") << "/b" << "" << "/b" << "";
    QTest::newRow("a/") << "a/" << "a/" << "" << "";
    QTest::newRow("b") << "b" << "" << "b" << "";
    QTest::newRow("a\\b.tar.gz") << "a\\b.tar.gz" << "a\\" << "b.tar.gz" << ".gz";
    QTest::newRow("/x/y/.hidden") << "/x/y/.hidden" << "/x/y/" << ".hidden" << ".hidden";
    QTest::newRow("empty") << "" << "" << "" << "";
}

void KestrixKitHelpersTest::splitHelpers()
{
    QFETCH(QString, path);
    QFETCH(QString, dir);
    QFETCH(QString, name);
    QFETCH(QString, ext);
    const std::string p = path.toStdString();
    QCOMPARE(QString::fromStdString(ExtractFilePathA(p.c_str())), dir);
    QCOMPARE(QString::fromStdString(ExtractFileNameA(p.c_str())), name);
    QCOMPARE(QString::fromStdString(ExtractFileExtA(p.c_str())), ext);
    // The wide versions must agree with the narrow ones on every row, so a change to one family
    // has to be made in the other too.
    const std::wstring w = path.toStdWString();
    QCOMPARE(QString::fromStdWString(ExtractFilePathW(w.c_str())), dir);
    QCOMPARE(QString::fromStdWString(ExtractFileNameW(w.c_str())), name);
    QCOMPARE(QString::fromStdWString(ExtractFileExt(w.c_str())), ext);
}

void KestrixKitHelpersTest::trimAndCase()
{
    QCOMPARE(QString::fromStdString(trim(" \t\r\n a b \n")), QStringLiteral("a b"));
    QCOMPARE(QString::fromStdString(trim(" \t\r\n")), QString());
    QCOMPARE(QString::fromStdString(trim("")), QString());
    // A vertical tab stays, so the trimmed set is narrower than what isspace accepts.
    QCOMPARE(QString::fromStdString(trim("\va\v")), QStringLiteral("\va\v"));
    QCOMPARE(QString::fromStdWString(wcstrim(L"  x\ty  ")), QStringLiteral("x\ty"));
    QVERIFY(CompareNoCase("Info.PLIST", "info.plist"));
    QVERIFY(!CompareNoCase("abc", "abd"));
    QVERIFY(CompareNoCaseW(L"ÉTÉ", L"été"));
    QVERIFY(!FileExist(nullptr));
    QVERIFY(!FileExist(""));
    // A folder counts as existing here, unlike a test for regular files.
    QVERIFY(FileExist("/"));
    QCOMPARE(QString::fromStdWString(ExtractFileDrive(L"C:\\x")), QStringLiteral("C:"));
    QCOMPARE(QString::fromStdWString(ExtractFileDrive(L"/x")), QString());
    QCOMPARE(QString::fromStdWString(ExtractFileDrive(nullptr)), QString());
}

// Milliseconds are cut off, not rounded: 359999999 without them is still "99:59:59". Negative
// input shows as zero, and hours grow past two digits, as 360000000 / 3600000 = 100. The row
// 3723004 is 3600000 + 120000 + 3000 + 4, so one hour, two minutes, three seconds and 4 ms.
void KestrixKitHelpersTest::durations()
{
    const struct {
        qint64 ms;
        bool millis;
        const char* text;
    } cases[] = {
        {0, true, "00:00:00.000"},          {-5, false, "00:00:00"},       {59999, true, "00:00:59.999"},
        {3723004, false, "01:02:03"},       {3723004, true, "01:02:03.004"}, {3725000, true, "01:02:05.000"},
        {359999999, false, "99:59:59"},     {360000000, false, "100:00:00"},
    };
    for (const auto& c : cases)
        QCOMPARE(QString::fromStdString(Ms2String(c.ms, c.millis)), QString::fromLatin1(c.text));
}

// The same above-the-limit rule as size2String, but with a blank before the unit: 1048576 is still
// "1024.00 KB", and one byte more gives "1.00 MB".
void KestrixKitHelpersTest::adjustFileSize()
{
    const struct {
        quint64 bytes;
        const char* text;
    } cases[] = {{0, "0.00 B"},           {1024, "1024.00 B"},        {1025, "1.00 KB"},
                 {1048576, "1024.00 KB"}, {1048577, "1.00 MB"},       {1073741824, "1024.00 MB"},
                 {1073741825, "1.00 GB"}, {5368709120ULL, "5.00 GB"}};
    for (const auto& c : cases)
        QCOMPARE(QString::fromStdWString(AdjustFileSize(c.bytes)), QString::fromLatin1(c.text));
}

// A colon is accepted only as the second character, where a drive letter puts it. Blanks and tabs
// are refused at both ends of the text and also next to a separator, so each part of a path is
// held to the rule. Empty text passes; a caller that needs a name must check for that itself.
void KestrixKitHelpersTest::validFileName_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::newRow("empty") << "" << true;
    QTest::newRow("plain") << "photo 1.jpg" << true;
    QTest::newRow("drive colon") << "C:\\photo.jpg" << true;
    QTest::newRow("colon third") << "ab:c" << false;
    QTest::newRow("colon first") << ":abc" << false;
    QTest::newRow("leading blank") << " a" << false;
    QTest::newRow("trailing tab") << "a\t" << false;
    QTest::newRow("blank after slash") << "a/ b" << false;
    QTest::newRow("blank before backslash") << "a \\b" << false;
    QTest::newRow("question mark") << "a?b" << false;
    QTest::newRow("quote") << "a\"b" << false;
    QTest::newRow("pipe") << "a|b" << false;
    QTest::newRow("angle") << "a<b" << false;
    QTest::newRow("star") << "*" << false;
}

void KestrixKitHelpersTest::validFileName()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    const std::wstring w = text.toStdWString();
    QCOMPARE(ValidFileName(w.c_str()), valid);
}

void KestrixKitHelpersTest::string2Ms()
{
    // Parts are counted from the right, so "02:03" is 2 * 60000 + 3 * 1000 = 123000. The digits
    // after the dot are a plain count of milliseconds, not a decimal fraction: "1.5" is 1000 + 5,
    // and "1.500" is 1000 + 500. An unreadable part counts as 0, but an empty first part makes the
    // whole result 0.
    const struct {
        const char* text;
        qint64 ms;
    } cases[] = {{"01:02:03.004", 3723004}, {"02:03", 123000}, {"5", 5000},  {"1.5", 1005},
                 {"1.500", 1500},           {"x:03", 3000},    {":5", 0},    {"", 0}};
    for (const auto& c : cases)
        QVERIFY2(String2Ms(c.text) == c.ms, c.text);
    QCOMPARE(String2Ms(nullptr), qint64(0));
}

void KestrixKitHelpersTest::overReadFiles()
{
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath("a/b/c"));
    // Three of these must be found, at different depths and whatever their case. "a/plist" lacks
    // the dot of the pattern, and ".hidden.plist" matches the pattern but is left out as a hidden
    // file.
    const char* files[] = {"Info.PLIST", "a/Manifest.plist", "a/b/c/deep.plist", "a/plist", "a/b/notes.txt",
                           ".hidden.plist"};
    for (const char* f : files) {
        QFile file(dir.filePath(f));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    // A link back up the tree would recurse without end.
    QVERIFY(QFile::link(dir.path(), dir.filePath("a/b/loop")));
    std::vector<std::string> out;
    // The blanks around the folder check that the helper trims its argument before it opens
    // anything.
    const std::string folder = "  " + dir.path().toStdString() + "  ";
    OverReadFiles(folder.c_str(), out, "*.plist", false);
    // Folder listings come in no fixed order. Sorting is by byte value, so capitals come first and
    // expected must be written in that order.
    std::sort(out.begin(), out.end());
    const std::vector<std::string> expected = {dir.filePath("Info.PLIST").toStdString(),
                                               dir.filePath("a/Manifest.plist").toStdString(),
                                               dir.filePath("a/b/c/deep.plist").toStdString()};
    QCOMPARE(out, expected);
    std::vector<std::string> none;
    OverReadFiles("   ", none, "*.plist", false);
    OverReadFiles(dir.filePath("missing").toUtf8().constData(), none, "*.plist", false);
    QVERIFY(none.empty());
}

void KestrixKitHelpersTest::fileTests()
{
    QTemporaryDir dir;
    const QString file = dir.filePath("f.bin");
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("12345");
    f.close();
    const std::wstring wf = file.toStdWString();
    const std::wstring wd = dir.path().toStdWString();
    QVERIFY(FileExistW(wf.c_str()));
    QVERIFY(!DirectoryExist(wf.c_str()));
    QVERIFY(DirectoryExist(wd.c_str()));
    QVERIFY(FileReadable(wf.c_str()));
    QVERIFY(FileWritable(wf.c_str()));
    QCOMPARE(GetFileSize(wf.c_str()), quint64(5));  // the writable test changed nothing
    QCOMPARE(GetFileSize(wd.c_str()), quint64(0));
    const std::wstring missing = dir.filePath("none").toStdWString();
    QVERIFY(!FileWritable(missing.c_str()));
    // Asked after the writable test on purpose: had that test created the missing file, this line
    // would fail.
    QVERIFY(!FileReadable(missing.c_str()));
    QVERIFY(!FileExistW(nullptr));
    const QString nested = dir.filePath("x/y/z");
    createPathA(nested.toUtf8().constData());
    QVERIFY(QFileInfo(nested).isDir());
    const std::wstring nested2 = dir.filePath("p/q").toStdWString();
    createPath(nested2.c_str());
    QVERIFY(QFileInfo(dir.filePath("p/q")).isDir());
    // Neither call has a result to compare; the test only has to get past them without a crash.
    createPathA(nullptr);
    createPathA("");
}

void KestrixKitHelpersTest::backupRoot()
{
    qputenv("KESTRIX_BACKUP_ROOT", "/srv/backups");
    QCOMPARE(QString::fromStdString(GetAppDataPath()), QStringLiteral("/srv/backups"));
    // The variable takes priority, so it must be gone before the default location can be seen.
    qunsetenv("KESTRIX_BACKUP_ROOT");
    const QString path = QString::fromStdString(GetAppDataPath());
    QVERIFY2(path.endsWith("/Library/Application Support/MobileSync/Backup"), qPrintable(path));
    // The path must be longer than the fixed ending, which proves that something, such as a home
    // folder, stands before it.
    QVERIFY(path.size() > int(strlen("/Library/Application Support/MobileSync/Backup")));
}

// Collapsing is relative to the parent of the program folder, while expanding starts at the
// program folder itself, so the two do not undo each other. With the program in /w/build/bin,
// /w/build/bin/x/y collapses to "bin/x/y", but expanding that gives /w/build/bin/bin/x/y.
void KestrixKitHelpersTest::collapseAndExpand()
{
    const QString app = QCoreApplication::applicationDirPath();
    const QString parent = app.left(app.lastIndexOf('/') + 1);
    const std::wstring inApp = (app + "/x/y").toStdWString();
    const QString appName = app.mid(app.lastIndexOf('/') + 1);
    QCOMPARE(QString::fromStdWString(CollapseFileName(inApp.c_str())), appName + "/x/y");
    const std::wstring sibling = (parent + "Other/f").toStdWString();
    QCOMPARE(QString::fromStdWString(CollapseFileName(sibling.c_str())), QStringLiteral("Other/f"));
    // The closing slash is taken off first, or the search would find that one again and stay at
    // the same level: "/w/build/" becomes "/w/build" and then "/w/".
    const QString grand = parent.left(parent.left(parent.size() - 1).lastIndexOf('/') + 1);
    const std::wstring cousin = (grand + "Zzz/f").toStdWString();
    QCOMPARE(QString::fromStdWString(CollapseFileName(cousin.c_str())), QStringLiteral("../Zzz/f"));
    const std::wstring parentItself = parent.left(parent.size() - 1).toStdWString();
    QCOMPARE(QString::fromStdWString(CollapseFileName(parentItself.c_str())), QStringLiteral("."));
    QCOMPARE(QString::fromStdWString(CollapseFileName(L"relative/x")), QStringLiteral("relative/x"));
    QCOMPARE(QString::fromStdWString(CollapseFileName(nullptr)), QString());
    QCOMPARE(QString::fromStdWString(ExpandFileName(L"a/b")), app + "/a/b");
    QCOMPARE(QString::fromStdWString(ExpandFileName(L"/abs")), QStringLiteral("/abs"));
    QCOMPARE(QString::fromStdWString(ExpandFileName(L"")), QString());
    QCOMPARE(QString::fromStdWString(GetAppCurPath()), app);
}

void KestrixKitHelpersTest::randomAndLower()
{
    const std::wstring a = RandomStr(12);
    QCOMPARE(int(a.size()), 12);
    // Two calls in a row must give the same text, so the result depends on the length and not on
    // chance.
    QCOMPARE(RandomStr(12), a);
    for (wchar_t c : a)
        QVERIFY(std::wstring(L"0123456789_abcdefghijklmnopqrstuvwxyz").find(c) != std::wstring::npos);
    // A writable array, not a pointer to a literal, because strlwr takes a pointer to characters
    // it may change. Lowering stops at the first blank, so "DEF" keeps its capitals.
    char text[] = "ABC DEF";
    QCOMPARE(QString(strlwr(text)), QStringLiteral("abc DEF"));
    char noBlank[] = "XyZ";
    QCOMPARE(QString(strlwr(noBlank)), QStringLiteral("xyz"));
    QVERIFY(strlwr(nullptr) == nullptr);
}

// A core application without a GUI is enough here, and applicationDirPath needs one to exist. The
// moc file is included below because the class with Q_OBJECT is defined in this source and not in
// a header.
QTEST_GUILESS_MAIN(KestrixKitHelpersTest)
#include "helpers_test.moc"
