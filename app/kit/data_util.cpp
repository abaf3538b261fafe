// Implementation notes: each extension table is a function-static list filled
// on first use and compared entry by entry, in table order. The resource
// folder is the application directory without its last five characters
// ("MacOS" of the bundle) followed by "/Resources".
#include "data_util.h"

#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QStringList>
#include <QTextStream>

#include <cstdio>

#include "preview_widgets.h"

namespace {

// Sorts files by extension, turns codes and byte counts into display text, locates the resource
// folder and handles a small text file that holds a number. The class tests share one path:
// makeTable builds a list once, and inTable lowers the extension and scans it. The two size texts
// both use formatDouble but divide by different bases, 1000 and 1024. Between calls the code keeps
// those lists and s_resourcePath, which the first getResourcePath call fills if it is empty.
constexpr int kAppDirSuffixLength = 5;  // "MacOS"
constexpr int kMinImageSide = 2;
constexpr int kProbeSide = 64;
constexpr double kDecimalKilo = 1000.0;
constexpr unsigned long long kDecimalKiloBytes = 1000ULL;
constexpr unsigned long long kDecimalMegaBytes = 1000000ULL;
constexpr unsigned long long kDecimalGigaBytes = 1000000000ULL;
constexpr double kBinaryKilo = 1024.0;
constexpr unsigned long long kBinaryKiloBytes = 1024ULL;
constexpr unsigned long long kBinaryMegaBytes = 1048576ULL;
constexpr unsigned long long kBinaryGigaBytes = 1073741824ULL;

// Entries must be lower case and have no dot: inTable lowers the extension asked for, not these.
const char* const kPhotoExtensions[] = {"gif", "bmp", "rle", "dib", "tif",  "tiff", "jpeg",
                                        "jpg", "jpe", "png", "ico", "icon", "exif", "psd",
                                        "raw", "psp", "orf", "mrw", "indd", "x3f",  "emf"};
const char* const kMusicExtensions[] = {"mp1", "mp2",  "mp3", "wma", "wav",  "ogg",  "m4a", "m4r", "aac", "aa",
                                        "ape", "flac", "fla", "mpc", "mp+",  "aif",  "aifc", "aiff", "mid", "midi",
                                        "rmi", "snd",  "au",  "ra",  "ac3",  "a52",  "dts", "dtswav"};
// "wma" and "aiff" stand here and in the music table, so IsMusic and IsVideo both accept them and
// the order a caller asks in decides.
const char* const kVideoExtensions[] = {
    "asf",  "wm",   "wmp",  "wmv",    "wma",  "ram",  "rm",   "rmvb", "rpm",  "scm",  "realpix", "dat",
    "evo",  "mov",  "qt",   "air",    "aiff", "3g2",  "3gp",  "3gp2", "3gpp", "amr",  "amv",     "avi",
    "bik",  "csf",  "d2v",  "dsm",    "dsv",  "ivf",  "f4v",  "m1v",  "m2p",  "m2ts", "m2v",     "m4b",
    "m4p",  "m4v",  "mkv",  "mp4",    "mqv",  "mpe",  "mpeg", "mpg",  "mts",  "ogm",  "pmp",     "pmp2",
    "pss",  "pva",  "ratdvd", "smk",  "tp",   "tpr",  "ts",   "vg2",  "vid",  "vob",  "vp6",     "wv",
    "asm",  "avsts", "divx", "dv",    "moi",  "flv",  "flic", "fli",  "flc"};

template <size_t N>
QStringList makeTable(const char* const (&entries)[N])
{
    QStringList table;
    for (const char* e : entries)
        table.append(QString::fromLatin1(e));
    return table;
}

bool inTable(const QStringList& table, const QString& ext)
{
    // "JPG" is lowered and found; ".jpg" or an empty text matches no entry.
    const QString lower = ext.toLower();
    for (const QString& entry : table)
        if (entry == lower)
            return true;
    return false;
}

QString formatDouble(const char* format, double value)
{
    char text[64];
    std::snprintf(text, sizeof(text), format, value);
    return QString::fromLatin1(text);
}

}  // namespace

QString QIVorsalinUtil::s_resourcePath;

bool QDataUtilXXXXX::IsPhoto(QString ext)
{
    static const QStringList table = makeTable(kPhotoExtensions);
    return inTable(table, ext);
}

bool QDataUtilXXXXX::IsMusic(QString ext)
{
    static const QStringList table = makeTable(kMusicExtensions);
    return inTable(table, ext);
}

bool QDataUtilXXXXX::IsVideo(QString ext)
{
    static const QStringList table = makeTable(kVideoExtensions);
    return inTable(table, ext);
}

bool QDataUtilXXXXX::IsOther(QString ext)
{
    return !IsPhoto(ext) && !IsMusic(ext) && !IsVideo(ext);
}

QString QDataUtilXXXXX::PartitionTypeToString(unsigned int type)
{
    static const char* const kNames[] = {"Unknown", "Fat12", "Fat16", "Fat32", "Ntfs", "Exfat",
                                         "Ext2",    "Ext3",  "Ext4",  "Hfs",   "Hfs+"};
    // type is the index itself, so the order of the names must not change: 4 gives "Ntfs", 11 and
    // above "Unknown".
    if (type >= sizeof(kNames) / sizeof(kNames[0]))
        return QStringLiteral("Unknown");
    return QString::fromLatin1(kNames[type]);
}

QString QDataUtilXXXXX::MonthStringToInt(QString month)
{
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Case-sensitive, and the result is two-digit text: "Mar" at index 2 becomes "03". An unknown
    // month reads as "01".
    for (int i = 0; i < int(sizeof(kMonths) / sizeof(kMonths[0])); ++i)
        if (month == QLatin1String(kMonths[i]))
            return QStringLiteral("%1").arg(i + 1, 2, 10, QLatin1Char('0'));
    return QStringLiteral("01");
}

QString QDataUtilXXXXX::size2string(unsigned long long bytes)
{
    const double b = double(bytes);
    // Strictly greater, largest unit first: 1000 stays "1000 B", 1001 becomes "1.00 KB" and
    // 1500000 "1.50 MB".
    if (bytes > kDecimalGigaBytes)
        return formatDouble("%.2f GB", b / kDecimalKilo / kDecimalKilo / kDecimalKilo);
    if (bytes > kDecimalMegaBytes)
        return formatDouble("%.2f MB", b / kDecimalKilo / kDecimalKilo);
    if (bytes > kDecimalKiloBytes)
        return formatDouble("%.2f KB", b / kDecimalKilo);
    return QStringLiteral("%1 B").arg(bytes);
}

QString QIVorsalinUtil::getResourcePath()
{
    // applicationDirPath needs a QCoreApplication to exist by the first call. A path stored
    // beforehand is kept and shortened like the default.
    if (s_resourcePath.isEmpty())
        s_resourcePath = QCoreApplication::applicationDirPath();
    // Cut on a copy, or each call would shorten the stored path again. "/A.app/Contents/MacOS"
    // gives "/A.app/Contents//Resources", where the doubled slash counts as one.
    QString base = s_resourcePath;
    if (base.size() >= kAppDirSuffixLength)
        base.chop(kAppDirSuffixLength);
    return base + QStringLiteral("/Resources");
}

bool QIVorsalinUtil::isMusicFormatorNot(QString ext)
{
    static const char* const kFormats[] = {"wav", "mp3", "aac", "m4a", "ogg", "ape", "flac"};
    const QString lower = ext.toLower();
    for (const char* f : kFormats)
        if (lower == QLatin1String(f))
            return true;
    return false;
}

QString QIVorsalinUtil::intToString(int format)
{
    static const char* const kNames[] = {"wav", "Wma", "mp3", "AAC", "M4a", "OGG", "APE", "Flac"};
    // 2 gives "mp3"; -1 and 8 lie outside the table and give "None".
    if (format < 0 || format >= int(sizeof(kNames) / sizeof(kNames[0])))
        return QStringLiteral("None");
    return QString::fromLatin1(kNames[format]);
}

QString QIVorsalinUtil::size2String(unsigned long long bytes)
{
    // Steps of 1024, and decimals even for bytes: 1536 gives "1.50KB", exactly 1024 gives
    // "1024.00B".
    const double b = double(bytes);
    if (bytes > kBinaryGigaBytes)
        return formatDouble("%.2fGB", b / kBinaryKilo / kBinaryKilo / kBinaryKilo);
    if (bytes > kBinaryMegaBytes)
        return formatDouble("%.2fMB", b / kBinaryKilo / kBinaryKilo);
    if (bytes > kBinaryKiloBytes)
        return formatDouble("%.2fKB", b / kBinaryKilo);
    return formatDouble("%.2fB", b);
}

int QIVorsalinUtil::ReadFile(QString path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return 0;
    QTextStream in(&file);
    QString last;
    bool any = false;
    while (!in.atEnd()) {
        last = in.readLine();
        any = true;
    }
    if (!any)
        return 0;
    bool ok = false;
    const int value = last.toInt(&ok, 10);
    // 0 also stands for a missing, empty or non-numeric file, so callers cannot tell these from a
    // stored 0.
    return ok ? value : 0;
}

void QIVorsalinUtil::writefile(QString path, QString text)
{
    // Opening for writing would create the file; this check limits the method to files that
    // already exist.
    if (!QFile::exists(path))
        return;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        return;
    file.write((text + QStringLiteral("\n")).toUtf8());
}

// Decoded small and within the preview's bounds: a damaged find whose header
// claims a huge picture is refused instead of allocated.
bool QIVorsalinUtil::isImage(QString path)
{
    const QImage image = QPreviewImageCtrl::ReadPicture(path, kProbeSide);
    if (image.isNull())
        return false;
    // The header's size comes first because the decoded picture may be scaled down; a format that
    // reports no size falls back to the decoded one.
    QSize size = QImageReader(path).size();
    if (!size.isValid())
        size = image.size();
    // Both sides count: a picture of 500 by 1 is refused.
    return size.width() >= kMinImageSide && size.height() >= kMinImageSide;
}
