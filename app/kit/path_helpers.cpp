// Implementation notes: the split helpers are written once over both string
// widths. Narrow paths are the file system's bytes and go to POSIX calls as
// they are: Qt would replace a byte that is not UTF-8, and the path would then
// name another file. Wide ones go through Qt as UCS-4. The folder walk does
// not follow symbolic links to folders (a link back up the tree would recurse
// without end) and is bounded in depth.
#include "path_helpers.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <system_error>

namespace {

// The start folder has depth 0, so folders up to 128 levels below it are read.
constexpr int kMaxFolderDepth = 128;
constexpr qint64 kMsPerSecond = 1000;
constexpr qint64 kMsPerMinute = 60000;
constexpr qint64 kMsPerHour = 3600000;
constexpr qint64 kSecondsPerTenHours = 36000;
constexpr qint64 kSecondsPerHour = 3600;
constexpr qint64 kSecondsPerTenMinutes = 600;
constexpr qint64 kSecondsPerMinute = 60;
constexpr qint64 kTen = 10;
constexpr qint64 kHundred = 100;
constexpr double kKiB = 1024.0;
constexpr quint64 kKiBBytes = 1024ULL;
constexpr quint64 kMiBBytes = 1048576ULL;
constexpr quint64 kGiBBytes = 1073741824ULL;
constexpr const char* kBackupRootSetting = "KESTRIX_BACKUP_ROOT";
constexpr const char* kBackupBelowHome = "/Library/Application Support/MobileSync/Backup";
constexpr const char* kHomeParent = "/home/";
const char kRandomAlphabet[] = "0123456789_abcdefghijklmnopqrstuvwxyz";
// 37 characters: the subtraction drops the terminating null.
constexpr int kRandomAlphabetSize = int(sizeof(kRandomAlphabet)) - 1;

template <typename Ch>
bool isSeparator(Ch c)
{
    return c == Ch('/') || c == Ch('\\');
}

template <typename Ch>
bool inTrimSet(Ch c)
{
    return c == Ch(' ') || c == Ch('\n') || c == Ch('\r') || c == Ch('\t');
}

// A text of blanks only gives an empty string, since begin then reaches end and the second loop
// does not run.
template <typename Ch>
std::basic_string<Ch> trimText(const std::basic_string<Ch>& s)
{
    size_t begin = 0;
    size_t end = s.size();
    while (begin < end && inTrimSet(s[begin]))
        ++begin;
    while (end > begin && inTrimSet(s[end - 1]))
        --end;
    return s.substr(begin, end - begin);
}

// Position of the last separator, or npos.
template <typename Ch>
size_t lastSeparator(const std::basic_string<Ch>& s)
{
    // The index runs one above the position it tests, so the unsigned counter stops at 0 instead
    // of wrapping.
    for (size_t i = s.size(); i > 0; --i)
        if (isSeparator(s[i - 1]))
            return i - 1;
    return std::basic_string<Ch>::npos;
}

// Keeps the closing separator: "/a/b.txt" gives "/a/". A last separator at position 0 counts as
// none, so "/b.txt" gives an empty path.
template <typename Ch>
std::basic_string<Ch> filePath(const std::basic_string<Ch>& s)
{
    const size_t sep = lastSeparator(s);
    if (sep == std::basic_string<Ch>::npos || sep == 0)
        return {};
    return s.substr(0, sep + 1);
}

// The other half of filePath under the same rule, so the two results joined give the input again:
// "/a/b.txt" gives "b.txt", "/b.txt" comes back whole, and "/a/" gives an empty name.
template <typename Ch>
std::basic_string<Ch> fileName(const std::basic_string<Ch>& s)
{
    const size_t sep = lastSeparator(s);
    if (sep == std::basic_string<Ch>::npos || sep == 0)
        return s;
    return s.substr(sep + 1);
}

// Searches backwards and keeps the dot: "b.tar.gz" gives ".gz". A separator met first ends the
// search, so "a.d/b" has no extension. Position 0 is not looked at, so ".rc" alone has none
// either.
template <typename Ch>
std::basic_string<Ch> fileExt(const std::basic_string<Ch>& s)
{
    for (size_t i = s.size(); i > 1; --i) {
        const Ch c = s[i - 1];
        if (isSeparator(c))
            return {};
        if (c == Ch('.'))
            return s.substr(i - 1);
    }
    return {};
}

// A null pointer becomes an empty string here; building a std::string from null is undefined.
std::string narrow(const char* text)
{
    return text ? std::string(text) : std::string();
}

std::wstring wide(const wchar_t* text)
{
    return text ? std::wstring(text) : std::wstring();
}

QString fromWide(const wchar_t* text)
{
    return QString::fromStdWString(wide(text));
}

// Text from the last "." to the end; the whole text when it has none.
std::string lastDotPart(const std::string& s)
{
    const size_t dot = s.rfind('.');
    return dot == std::string::npos ? s : s.substr(dot);
}

// Byte-wise comparison that folds ASCII letters only: a name's other bytes
// need not be UTF-8.
bool equalFoldAscii(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    // The casts matter for bytes above 127: as a negative char they would be outside what tolower
    // accepts.
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Entries a plain listing shows: no hidden ones, no FIFO, socket or device,
// and a link only when it leads to a file.
void walkFolder(const std::string& folder, std::vector<std::string>& out, const std::string& filterExt, int depth)
{
    if (depth > kMaxFolderDepth)
        return;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    while (const dirent* d = ::readdir(dir)) {
        // This also passes over "." and "..", without which the walk would enter the same folder
        // again and climb to its parent.
        if (d->d_name[0] == '.')
            continue;
        // The folder must end in a separator; OverReadFiles and the recursive call below both see
        // to it.
        const std::string path = folder + d->d_name;
        struct stat st {};
        // lstat describes a link itself, so a link to a folder does not look like a folder and is
        // not entered.
        if (::lstat(path.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            // The current folder stays open during the call, so a deep tree holds one open
            // directory stream per level.
            walkFolder(path + '/', out, filterExt, depth + 1);
            continue;
        }
        // For a link, stat refills st with the target's data, so the regular-file test below
        // judges the target. A link that leads nowhere fails here and is skipped.
        if (S_ISLNK(st.st_mode) && (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)))
            continue;
        if (S_ISREG(st.st_mode) && equalFoldAscii(lastDotPart(path), filterExt))
            out.push_back(path);
    }
    ::closedir(dir);
}

// getlogin can fail in a process without a terminal; the password entry of the real user id then
// gives the name. Both calls may return shared storage, so the text is copied out at once.
std::string loginName()
{
    if (const char* name = getlogin(); name && name[0])
        return name;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_name)
        return pw->pw_name;
    return {};
}

// Takes the home folder from the password database and falls back on "/home/" plus the name when
// there is no entry or its folder is empty.
std::string homeOf(const std::string& name)
{
    if (!name.empty())
        if (const passwd* pw = getpwnam(name.c_str()); pw && pw->pw_dir && pw->pw_dir[0])
            return pw->pw_dir;
    return std::string(kHomeParent) + name;
}

// An empty or non-numeric field counts as 0, so String2Ms reads "1:xx" as one minute.
int numberOrZero(const QString& field)
{
    bool ok = false;
    const qint64 value = field.toLongLong(&ok, 10);
    return ok ? int(value) : 0;
}

}  // namespace

// ---- helpers with callers ----

void OverReadFiles(const char* folder, std::vector<std::string>& out, const char* filter, bool)
{
    const std::string trimmed = trim(folder ? folder : "");
    // A blank folder name must stop here: the separator added below would turn it into the root of
    // the file system.
    if (trimmed.empty())
        return;
    std::string start = trimmed;
    if (start.back() != '/' && start.back() != '\\')
        start += '/';
    // Only the filter's last dot part counts: "*.jpg" becomes ".jpg" and, as case is folded, also
    // finds "IMG.JPG". Results are added to the list without clearing it, in the order the
    // directory gives them.
    walkFolder(start, out, lastDotPart(filter ? filter : ""), 0);
}

std::string trim(const char* text)
{
    return trimText(narrow(text));
}

// True means equal; this is not an ordering. Upper-casing follows Unicode, so accented letters
// fold too, unlike in equalFoldAscii. Each text is read up to its first null byte.
bool CompareNoCase(std::string a, std::string b)
{
    return QString::fromUtf8(a.c_str()).toUpper() == QString::fromUtf8(b.c_str()).toUpper();
}

std::string ExtractFilePathA(const char* path)
{
    return filePath(narrow(path));
}

std::string ExtractFileNameA(const char* path)
{
    return fileName(narrow(path));
}

std::string ExtractFileExtA(const char* path)
{
    return fileExt(narrow(path));
}

bool FileExist(const char* path)
{
    if (!path || !path[0])
        return false;
    struct stat st {};
    // stat follows links, so a folder or a link to an existing file counts, and a dangling link
    // does not.
    return ::stat(path, &st) == 0;
}

// Cuts the time into single digits, dropping what is below the last one shown. 3725042 ms is 3725
// s: 1 hour with 125 s left, so 2 minutes and 5 seconds, giving "01:02:05.042" with milliseconds
// and "01:02:05" without. Zero and negative times give the zero text.
std::string Ms2String(qint64 ms, bool withMillis)
{
    if (ms <= 0)
        return withMillis ? "00:00:00.000" : "00:00:00";
    const qint64 s = ms / kMsPerSecond;
    // The tens are not limited to one digit: 100 hours gives 10 and 0, printed as "100:00:00".
    const qint64 hoursTens = s / kSecondsPerTenHours;
    const qint64 hoursUnits = s / kSecondsPerHour - kTen * hoursTens;
    const qint64 r = s % kSecondsPerHour;
    const qint64 minutesTens = r / kSecondsPerTenMinutes;
    const qint64 minutesUnits = (r / kSecondsPerMinute) % kTen;
    const qint64 secondsTens = (r % kSecondsPerMinute) / kTen;
    const qint64 secondsUnits = (r % kSecondsPerMinute) % kTen;
    char text[96];
    if (!withMillis) {
        std::snprintf(text, sizeof(text), "%lld%lld:%lld%lld:%lld%lld", (long long)hoursTens, (long long)hoursUnits,
                      (long long)minutesTens, (long long)minutesUnits, (long long)secondsTens,
                      (long long)secondsUnits);
    } else {
        const qint64 f = ms % kMsPerSecond;
        std::snprintf(text, sizeof(text), "%lld%lld:%lld%lld:%lld%lld.%lld%lld%lld", (long long)hoursTens,
                      (long long)hoursUnits, (long long)minutesTens, (long long)minutesUnits,
                      (long long)secondsTens, (long long)secondsUnits, (long long)(f / kHundred),
                      (long long)((f % kHundred) / kTen), (long long)(f % kTen));
    }
    return text;
}

// The comparisons are strict, so a size equal to a unit stays in the smaller one: 1024 gives
// "1024.00 B" and 1536 gives "1.50 KB".
std::wstring AdjustFileSize(quint64 bytes)
{
    const double b = double(bytes);
    char text[64];
    if (bytes > kGiBBytes)
        std::snprintf(text, sizeof(text), "%.2f GB", b / kKiB / kKiB / kKiB);
    else if (bytes > kMiBBytes)
        std::snprintf(text, sizeof(text), "%.2f MB", b / kKiB / kKiB);
    else if (bytes > kKiBBytes)
        std::snprintf(text, sizeof(text), "%.2f KB", b / kKiB);
    else
        std::snprintf(text, sizeof(text), "%.2f B", b);
    return QString::fromLatin1(text).toStdWString();
}

// A non-empty environment setting is returned as it stands, with nothing appended; otherwise the
// path is built below the login user's home.
std::string GetAppDataPath()
{
    if (const char* root = std::getenv(kBackupRootSetting); root && root[0])
        return root;
    return homeOf(loginName()) + kBackupBelowHome;
}

void createPathA(const char* path)
{
    if (!path || !path[0])
        return;
    // Taking an error code keeps the call from throwing on failure. The error is dropped, so a
    // caller that needs the folder has to check for it.
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(path), ignored);
}

// ---- the rest of the toolbox ----

std::wstring ExtractFilePathW(const wchar_t* path)
{
    return filePath(wide(path));
}

std::wstring ExtractFileNameW(const wchar_t* path)
{
    return fileName(wide(path));
}

std::wstring ExtractFileExt(const wchar_t* path)
{
    return fileExt(wide(path));
}

// Cuts after the first colon wherever it stands: "C:\x" gives "C:", and a path without a colon
// gives an empty string.
std::wstring ExtractFileDrive(const wchar_t* path)
{
    const std::wstring s = wide(path);
    const size_t colon = s.find(L':');
    return colon == std::wstring::npos ? std::wstring() : s.substr(0, colon + 1);
}

bool FileExistW(const wchar_t* path)
{
    if (!path || !path[0])
        return false;
    return QFileInfo::exists(fromWide(path));
}

bool DirectoryExist(const wchar_t* path)
{
    if (!path || !path[0])
        return false;
    return QFileInfo(fromWide(path)).isDir();
}

// Opens the file instead of reading permission bits, so the answer is what an open gives at that
// moment. The file closes again when the object goes out of scope.
bool FileReadable(const wchar_t* path)
{
    if (!path || !path[0])
        return false;
    QFile file(fromWide(path));
    return file.exists() && file.open(QIODevice::ReadOnly);
}

bool FileWritable(const wchar_t* path)
{
    if (!path || !path[0])
        return false;
    // Existence is tested before the open, because opening for writing would create a missing
    // file.
    QFile file(fromWide(path));
    // Append never truncates, so the test leaves the content as it was.
    return file.exists() && file.open(QIODevice::WriteOnly | QIODevice::Append);
}

quint64 GetFileSize(const wchar_t* path)
{
    if (!path || !path[0])
        return 0;
    const QFileInfo info(fromWide(path));
    // A folder and a missing file both give 0, so 0 alone does not mean an empty file.
    return info.exists() && info.isFile() ? quint64(info.size()) : 0;
}

void createPath(const wchar_t* path)
{
    if (!path || !path[0])
        return;
    QDir().mkpath(fromWide(path));
}

std::wstring GetAppCurPath()
{
    return QCoreApplication::applicationDirPath().toStdWString();
}

std::wstring ExpandFileName(const wchar_t* name)
{
    if (!name || !name[0])
        return {};
    const QString n = fromWide(name);
    if (QDir::isAbsolutePath(n))
        return n.toStdWString();
    // Relative names are resolved against the program's folder, not the working directory, and any
    // ".." in them is kept.
    return QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(n).toStdWString();
}

// Makes a path relative to the parent of the program's folder. With the program in "/opt/app/bin"
// the base is "/opt/app/". "/opt/data/x" shares "/opt/", one base folder is left to climb, and the
// result is "../data/x".
std::wstring CollapseFileName(const wchar_t* path)
{
    if (!path || !path[0])
        return {};
    QString base = QCoreApplication::applicationDirPath().replace(QLatin1Char('\\'), QLatin1Char('/'));
    base = base.left(base.lastIndexOf(QLatin1Char('/')) + 1);
    const QString p = fromWide(path).replace(QLatin1Char('\\'), QLatin1Char('/'));
    int common = 0;
    int lastShared = -1;
    while (common < p.size() && common < base.size() && p[common] == base[common]) {
        // Remembers the last shared separator, since a match may end inside a name: "/opt/apx"
        // shares "/opt/ap" with the base, but only "/opt/" is a common folder.
        if (p[common] == QLatin1Char('/'))
            lastShared = common;
        ++common;
    }
    // With nothing or only the root in common, the path is returned as it was given, backslashes
    // included.
    if (lastShared <= 0)
        return wide(path);
    // The base itself written without its closing separator; the code below would give "../app"
    // for it.
    if (p == base.left(base.size() - 1))
        return L".";
    QString rest = p.mid(lastShared + 1);
    const int ups = base.mid(common).count(QLatin1Char('/'));
    for (int i = 0; i < ups; ++i)
        rest.prepend(QStringLiteral("../"));
    return rest.isEmpty() ? std::wstring(L".") : rest.toStdWString();
}

// Accepts a whole path, separators included, and an empty text passes.
bool ValidFileName(const wchar_t* text)
{
    if (!text)
        return false;
    const std::wstring s(text);
    const size_t n = s.size();
    for (size_t i = 0; i < n; ++i) {
        const wchar_t c = s[i];
        if (c == L'"' || c == L'*' || c == L'<' || c == L'>' || c == L'?' || c == L'|')
            return false;
        // A colon is allowed only as the second character, where a drive letter's colon stands.
        if (c == L':' && i != 1)
            return false;
        // Blanks may stand inside a name but not at either end of the text or next to a separator:
        // "a b/c" passes, "a /b" does not.
        if (inTrimSet(c)) {
            const bool nextToSeparator = (i > 0 && isSeparator(s[i - 1])) || (i + 1 < n && isSeparator(s[i + 1]));
            if (i == 0 || i == n - 1 || nextToSeparator)
                return false;
        }
    }
    return true;
}

// Reads hours, minutes and seconds, minutes and seconds, or seconds alone, depending on how many
// colons split the text. "01:02:05.042" gives 3600000 + 120000 + 5000 + 42 = 3725042, the reverse
// of Ms2String.
qint64 String2Ms(const char* text)
{
    if (!text)
        return 0;
    const QString full = QString::fromUtf8(text);
    const int limit = full.size() - 1;
    // Splits `s` at the first `sep` when it lies inside (0, limit).
    auto split = [limit](const QString& s, QChar sep, QString& before, QString& after) {
        const int at = s.indexOf(sep);
        if (at <= 0 || at >= limit)
            return false;
        before = s.left(at);
        after = s.mid(at + 1);
        return true;
    };
    QString first, second, rest = full, after;
    const bool hasFirst = split(rest, QLatin1Char(':'), first, after);
    if (hasFirst)
        rest = after;
    const bool hasSecond = hasFirst && split(rest, QLatin1Char(':'), second, after);
    if (hasSecond)
        rest = after;
    // split writes its outputs only on success, so without a dot seconds stays the whole rest and
    // the fraction stays empty, which counts as 0.
    QString seconds = rest, fraction;
    if (split(rest, QLatin1Char('.'), seconds, after))
        fraction = after;
    qint64 ms = qint64(numberOrZero(seconds)) * kMsPerSecond;
    if (hasSecond)
        ms += qint64(numberOrZero(first)) * kMsPerHour + qint64(numberOrZero(second)) * kMsPerMinute;
    else if (hasFirst)
        ms += qint64(numberOrZero(first)) * kMsPerMinute;
    // The fraction is added as a count of milliseconds, which fits the three digits Ms2String
    // writes.
    return ms + numberOrZero(fraction);
}

std::wstring wcstrim(const wchar_t* text)
{
    return trimText(wide(text));
}

bool CompareNoCaseW(std::wstring a, std::wstring b)
{
    return QString::fromStdWString(a).toUpper() == QString::fromStdWString(b).toUpper();
}

std::wstring RandomStr(int n)
{
    // The fixed seed restarts the same sequence on each call, so a longer result begins with the
    // shorter one. It also reseeds qrand for the calling thread. A count of 0 or less gives an
    // empty string.
    std::wstring out;
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    qsrand(1);
    for (int i = 0; i < n; ++i)
        out.push_back(wchar_t(kRandomAlphabet[qrand() % kRandomAlphabetSize]));
    QT_WARNING_POP
    return out;
}

// Changes the caller's buffer in place, so it must be writable, and returns the same pointer. It
// stops at the first space: "AB CD" becomes "ab CD".
char* strlwr(char* text)
{
    if (!text)
        return text;
    for (char* p = text; *p && *p != ' '; ++p)
        *p = char(std::tolower(static_cast<unsigned char>(*p)));
    return text;
}
