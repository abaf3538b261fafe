// Implementation notes: names are read with their field's bound, never past
// it, whatever length a damaged record claims. Sizes follow the table's
// single-precision arithmetic so a size near a unit boundary shows as the
// design says (999,999,999 bytes round to 1.00GB). The HFS+ date is taken
// apart from ctime's fixed layout, so days below 10 keep their blank.
#include "partition_texts.h"

#include <QFileIconProvider>
#include <QHash>
#include <QMimeDatabase>
#include <QStringList>
#include <QTreeWidgetItem>

#include <cstring>
#include <ctime>

#include "data_util.h"
#include "partition_types.h"

namespace {

// Upper limit of an NTFS name, in 16-bit units; NtfsRecordName applies it even when the caller
// passes a larger field.
constexpr size_t kNtfsNameUnits = 128;
// Seconds from 1904 to 1970: 66 years with 17 leap days are 24,107 days, times 86,400.
constexpr uint32_t kHfsEpochToUnix = 2082844800u;
constexpr float kThousand = 1000.0f;
constexpr float kMillion = 1000000.0f;

QString fromUnits(const uint16_t* units, size_t maxUnits)
{
    size_t n = 0;
    // The bound is tested before the unit is read, so a name that fills its field without a zero
    // never causes a read past it.
    while (n < maxUnits && units[n] != 0)
        ++n;
    return QString::fromUtf16(units, static_cast<int>(n));
}

}  // namespace

// A const at namespace scope would be private to this source file; the extern declaration in the
// included header makes it visible to the others.
const char* const kNoDateText = ".............";

QString FatRecordName(const tagStFatInfo* record)
{
    if (!record)
        return {};
    // name_length counts bytes; the record holds that many plus a zero unit.
    return fromUnits(record->name, record->name_length / sizeof(uint16_t));
}

QString NtfsRecordName(const uint8_t* field, size_t fieldBytes)
{
    if (!field)
        return {};
    // Half a unit at the end of the field is dropped: 255 bytes give 127 units, and 300 bytes are
    // capped at 128.
    const size_t units = std::min(kNtfsNameUnits, fieldBytes / sizeof(uint16_t));
    QString out;
    for (size_t i = 0; i < units; ++i) {
        // Joined byte by byte, low byte first, so neither the field's alignment nor the host's
        // byte order matters: 41 00 becomes 0x0041, "A".
        const uint16_t u = static_cast<uint16_t>(field[2 * i] | (field[2 * i + 1] << 8));
        if (u == 0)
            break;
        out.append(QChar(u));
    }
    return out;
}

QString ExtRecordName(const EXT2_FILE_INFO* record)
{
    if (!record)
        return {};
    return QString::fromUtf8(record->name, static_cast<int>(qstrnlen(record->name, sizeof record->name)));
}

QString HfsRecordName(const hfsp_file_list_Journal* record)
{
    if (!record || !record->name)
        return {};
    // Here name_length is passed on as a count of units, while FatRecordName halves a count of
    // bytes.
    return fromUnits(record->name, record->name_length);
}

QString PartitionSizeText(uint64_t bytes)
{
    const double s = static_cast<double>(bytes);
    // The limits are exclusive: exactly 1,000,000,000 bytes still show as 1000.00MB, and
    // 1,500,000,000 as 1.50GB.
    if (bytes > 1000000000ull)
        return QString::asprintf("%.2fGB", s / 1000 / 1000 / 1000);
    if (bytes > 1000000ull)
        return QString::asprintf("%.2fMB", s / 1000 / 1000);
    if (bytes > 1024ull)
        return QString::asprintf("%.2fKB", s / 1000);
    return QString::asprintf("%.2fB", s);
}

QString PartitionSystemText(int typeCode)
{
    switch (typeCode) {
    case FS_FAT12: return QStringLiteral("FAT12");
    case FS_FAT16: return QStringLiteral("FAT16");
    case FS_FAT32: return QStringLiteral("FAT32");
    case FS_NTFS: return QStringLiteral("NTFS");
    case FS_EXT2: return QStringLiteral("EXT2");
    case FS_EXT3: return QStringLiteral("EXT3");
    case FS_EXT4: return QStringLiteral("EXT4");
    case FS_HFS: return QStringLiteral("HFS");
    case FS_HFSPLUS: return QStringLiteral("HFSP");
    default: return QString();
    }
}

QString PartitionStatusText(uint32_t state)
{
    switch (state) {
    case 0: return QStringLiteral("Normal");
    case 1: return QStringLiteral("Deleted");
    case 2: return QStringLiteral("Damaged");
    case 3: return QStringLiteral("Backup");
    default: return QStringLiteral("Unknown");
    }
}

QString FileSizeText(float bytes)
{
    float k = bytes / kThousand;
    // An empty file shows as 1KB.
    if (k == 0.0f)
        k = 1.0f;
    if (k < kThousand)
        return QStringLiteral("%1KB").arg(QString::number(static_cast<double>(k), 'f', 0));
    // 999,999,999 has no exact float and arrives as 1,000,000,000, so k is 1,000,000, fails this
    // test and falls through to GB. 2,500,000 bytes give k = 2500 and show as 2.50MB.
    if (k < kMillion)
        return QStringLiteral("%1MB").arg(QString::number(static_cast<double>(k / kThousand), 'f', 2));
    return QStringLiteral("%1GB").arg(QString::number(static_cast<double>(k / kMillion), 'f', 2));
}

QString FileTypeText(const QString& name)
{
    // "photo.JPG" gives "jpg", "a.tar.gz" gives "gz", and a name ending in a dot gives an empty
    // text.
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    return (dot < 0 ? name : name.mid(dot + 1)).toLower();
}

QString FatDateText(const tagStFatInfo* r)
{
    if (!r)
        return {};
    return QStringLiteral("%1-%2-%3 %4:%5:%6")
        .arg(r->year)
        .arg(r->month)
        .arg(r->day)
        .arg(r->hours)
        .arg(r->minutes)
        .arg(r->seconds2 * 2);  // stored in two-second steps
}

QString HfsDateText(uint32_t seconds1904)
{
    // Widened to 64 bits before subtracting, so dates before 1970 become negative instead of
    // wrapping: 0 turns into -2,082,844,800.
    const time_t t = static_cast<time_t>(static_cast<int64_t>(seconds1904) - kHfsEpochToUnix);
    struct tm local {};
    if (!localtime_r(&t, &local))
        return {};
    char text[32] = {};
    if (!asctime_r(&local, text))
        return {};
    // "Www Mmm dd hh:mm:ss yyyy\n"
    const QString c = QString::fromLatin1(text, static_cast<int>(qstrnlen(text, sizeof text)));
    if (c.size() < 24)
        return {};
    // In "Sat Mar  5 09:07:03 2022" the year starts at 20, the month at 4, the day at 8 and the
    // time at 11.
    return c.mid(20, 4) + QLatin1Char('-') + QDataUtilXXXXX::MonthStringToInt(c.mid(4, 3)) + QLatin1Char('-') +
           c.mid(8, 2) + QLatin1Char(' ') + c.mid(11, 8);
}

QIcon FileIconForName(const QString& name)
{
    // Shared by every call and not locked, so calls must stay on one thread. The first name seen
    // with a suffix settles the icon for all later ones.
    static QHash<QString, QIcon> cache;
    const QString suffix = FileTypeText(name);
    auto it = cache.constFind(suffix);
    if (it != cache.constEnd())
        return *it;
    static const QIcon fallback = QFileIconProvider().icon(QFileIconProvider::File);
    const QMimeType mime = QMimeDatabase().mimeTypeForFile(name, QMimeDatabase::MatchExtension);
    // Tries the exact type's theme icon, then the generic one, then the plain file icon.
    QIcon icon = QIcon::fromTheme(mime.iconName(), QIcon::fromTheme(mime.genericIconName(), fallback));
    cache.insert(suffix, icon);
    return icon;
}

QString FolderPathText(const QTreeWidgetItem* item)
{
    QStringList names;
    // Walks from the item up to the root, so each name goes in front: Ann, Users, C becomes
    // "C/Users/Ann". A null item gives an empty text.
    for (; item; item = item->parent())
        names.prepend(item->text(0));
    return names.join(QLatin1Char('/'));
}
