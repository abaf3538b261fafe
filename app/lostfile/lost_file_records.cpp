// Implementation notes: every name is read with a bound taken from the
// record itself (FAT's byte length, NTFS's 128 stored units, HFS+'s unit
// count), since the records come from a damaged or hostile disk. Time texts
// follow the file table's fixed formats; HFS+ and NTFS times are converted
// with 64-bit arithmetic so no value can overflow.
#include "lost_file_records.h"

#include <QDate>
#include <QDateTime>

#include <cstring>
#include <ctime>

#include <Halvric/Halvric.h>

#include "data_util.h"
#include "path_helpers.h"

namespace lostfile {

namespace {

constexpr int kNtfsStoredUnits = 128;
constexpr int64_t kHfsToUnixSeconds = 2082844800;
constexpr int64_t kNtfsTicksPerDay = 864000000000LL;
constexpr int kCtimeYear = 20;
constexpr int kCtimeMonth = 4;
constexpr int kCtimeDay = 8;
constexpr int kCtimeClock = 11;
constexpr int kCtimeClockLength = 8;
constexpr double kKilo = 1000.0;
constexpr int kExtInodeMtime = 16;  // i_mtime in the inode's first 128 bytes
const char* const kExt2NoExtension = "lostfile";

// Seconds since 1970 of an ext2 find's modification, or -1 when its inode was not kept.
qint64 ext2Mtime(const EXT2_FILE_INFO* record)
{
    if (!record || !record->inode)
        return -1;
    const uint8_t* t = record->inode + kExtInodeMtime;
    return static_cast<qint64>(uint32_t{t[0]} | uint32_t{t[1]} << 8 | uint32_t{t[2]} << 16 | uint32_t{t[3]} << 24);
}

QString fromUnits(const uint16_t* units, int maxUnits)
{
    int n = 0;
    while (n < maxUnits && units[n] != 0)
        ++n;
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(units), n);
}

QString twoDigits(int v)
{
    return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0'));
}

}  // namespace

Fs fsOfTypeName(const QString& typeName)
{
    if (typeName.isEmpty())
        return Fs::None;
    switch (typeName.at(0).unicode()) {
    case 'F':
        return Fs::Fat;
    case 'N':
        return Fs::Ntfs;
    case 'H':
        return Fs::Hfs;
    default:
        return typeName == QLatin1String("Ext2") ? Fs::Ext2 : Fs::None;
    }
}

bool canSave(Fs fs)
{
    return fs == Fs::Fat || fs == Fs::Ntfs || fs == Fs::Hfs;
}

QString fatName(const tagStFatInfo* record)
{
    if (!record)
        return {};
    // name_length counts bytes; the record holds that many plus a zero unit.
    return fromUnits(record->name, record->name_length / 2);
}

QString ntfsName(const NTFS_DEL_FILEINFO_t* record)
{
    if (!record)
        return {};
    uint16_t units[kNtfsStoredUnits];
    for (int i = 0; i < kNtfsStoredUnits; ++i)
        units[i] = static_cast<uint16_t>(record->name[2 * i] | (record->name[2 * i + 1] << 8));
    return fromUnits(units, kNtfsStoredUnits);
}

QString hfsName(const hfsp_file_list_Journal* record)
{
    if (!record || !record->name)
        return {};
    return fromUnits(record->name, record->name_length);
}

QString ext2Name(const EXT2_FILE_INFO* record)
{
    if (!record)
        return {};
    return QString::fromUtf8(record->name, static_cast<int>(strnlen(record->name, sizeof record->name)));
}

QString ext2Extension(const EXT2_FILE_INFO* record)
{
    const QString name = ext2Name(record);
    return hasDot(name) ? extensionOf(name) : QLatin1String(kExt2NoExtension);
}

QString recordName(Fs fs, const void* record)
{
    switch (fs) {
    case Fs::Fat:
        return fatName(static_cast<const tagStFatInfo*>(record));
    case Fs::Ntfs:
        return ntfsName(static_cast<const NTFS_DEL_FILEINFO_t*>(record));
    case Fs::Hfs:
        return hfsName(static_cast<const hfsp_file_list_Journal*>(record));
    case Fs::Ext2:
        return ext2Name(static_cast<const EXT2_FILE_INFO*>(record));
    default:
        return {};
    }
}

quint64 recordSize(Fs fs, const void* record)
{
    if (!record)
        return 0;
    switch (fs) {
    case Fs::Fat:
        return static_cast<const tagStFatInfo*>(record)->size;
    case Fs::Ntfs:
        return static_cast<const NTFS_DEL_FILEINFO_t*>(record)->size;
    case Fs::Hfs: {
        // A size past what the file's extents map (a damaged journal copy) is
        // shown as what a copy gives: the extents' bytes.
        const auto* r = static_cast<const hfsp_file_list_Journal*>(record);
        const uint64_t mapped = hfsp_record_mapped_size(r);
        return mapped != 0 && mapped < r->size ? mapped : r->size;
    }
    case Fs::Ext2:
        return static_cast<const EXT2_FILE_INFO*>(record)->size;
    default:
        return 0;
    }
}

QString extensionOf(const QString& name)
{
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    return (dot < 0 ? name : name.mid(dot + 1)).toLower();
}

QString ntfsExtension(const NTFS_DEL_FILEINFO_t* record)
{
    if (!record)
        return {};
    uint16_t units[kNtfsStoredUnits];
    int n = 0;
    int dot = -1;
    for (; n < kNtfsStoredUnits; ++n) {
        units[n] = static_cast<uint16_t>(record->name[2 * n] | (record->name[2 * n + 1] << 8));
        if (units[n] == 0)
            break;
        if (units[n] == '.')
            dot = n;
    }
    const int from = dot + 1;
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(units + from), n - from).toLower();
}

bool hasDot(const QString& name)
{
    return name.contains(QLatin1Char('.'));
}

QString fatDateKey(const tagStFatInfo* record)
{
    return QString::number(record->year) + QLatin1Char('-') + twoDigits(record->month) + QLatin1Char('-') +
           twoDigits(record->day);
}

QString hfsDateKey(uint32_t hfsSeconds)
{
    const qint64 unix = static_cast<qint64>(hfsSeconds) - kHfsToUnixSeconds;
    return QDateTime::fromSecsSinceEpoch(unix, Qt::LocalTime).date().toString(QStringLiteral("yyyy-MM-dd"));
}

QString ext2DateKey(const EXT2_FILE_INFO* record)
{
    const qint64 t = ext2Mtime(record);
    return t < 0 ? QString() : QDateTime::fromSecsSinceEpoch(t, Qt::LocalTime).date().toString(QStringLiteral("yyyy-MM-dd"));
}

QString decimalSizeText(quint64 bytes)
{
    float k = static_cast<float>(bytes) / static_cast<float>(kKilo);
    if (bytes == 0)
        k = 1.0f;
    if (k < kKilo)
        return QStringLiteral("%1KB").arg(QString::number(static_cast<double>(k), 'f', 0));
    if (k < kKilo * kKilo)
        return QStringLiteral("%1MB").arg(QString::number(static_cast<double>(k) / kKilo, 'f', 2));
    return QStringLiteral("%1GB").arg(QString::number(static_cast<double>(k) / (kKilo * kKilo), 'f', 2));
}

QString binarySizeText(quint64 bytes)
{
    return QString::fromStdWString(AdjustFileSize(static_cast<uint32_t>(bytes)));
}

QString fatTimeText(const tagStFatInfo* record)
{
    return QStringLiteral("%1-%2-%3 %4:%5:%6")
        .arg(record->year)
        .arg(record->month)
        .arg(record->day)
        .arg(record->hours)
        .arg(record->minutes)
        .arg(record->seconds2 * 2);  // stored in two-second steps
}

QString ntfsTimeText(uint64_t ntfsTime)
{
    const qint64 days = static_cast<qint64>(ntfsTime) / kNtfsTicksPerDay;
    return QDate(1601, 1, 1).addDays(days).toString(QStringLiteral("yyyy-MM-dd"));
}

QString hfsTimeText(uint32_t hfsSeconds)
{
    const time_t unix = static_cast<time_t>(static_cast<int64_t>(hfsSeconds) - kHfsToUnixSeconds);
    struct tm local {};
    char text[32] = {};
    if (!localtime_r(&unix, &local) || !asctime_r(&local, text))
        return {};
    const QString t = QString::fromLatin1(text);
    if (t.size() < kCtimeYear + 4)
        return {};
    return t.mid(kCtimeYear, 4) + QLatin1Char('-') + QDataUtilXXXXX::MonthStringToInt(t.mid(kCtimeMonth, 3)) +
           QLatin1Char('-') + t.mid(kCtimeDay, 2) + QLatin1Char(' ') + t.mid(kCtimeClock, kCtimeClockLength);
}

QString ext2TimeText(const EXT2_FILE_INFO* record)
{
    const qint64 t = ext2Mtime(record);
    return t < 0 ? QString()
                 : QDateTime::fromSecsSinceEpoch(t, Qt::LocalTime).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

QString recordTimeText(Fs fs, const void* record)
{
    switch (fs) {
    case Fs::Fat:
        return fatTimeText(static_cast<const tagStFatInfo*>(record));
    case Fs::Ntfs:
        return ntfsTimeText(static_cast<const NTFS_DEL_FILEINFO_t*>(record)->creation_time);
    case Fs::Hfs:
        return hfsTimeText(static_cast<const hfsp_file_list_Journal*>(record)->create_date);
    case Fs::Ext2:
        return ext2TimeText(static_cast<const EXT2_FILE_INFO*>(record));
    default:
        return {};
    }
}

}  // namespace lostfile
