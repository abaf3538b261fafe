// Implementation notes: a file is looked at with lstat, opened with
// O_NOFOLLOW|O_NONBLOCK (a FIFO cannot block the open) and compared with fstat,
// so a swap between the look and the open is refused too. The binary property
// list check reads only the trailer, the offset table and the container
// markers; expansion counts are memoised per object and saturate just above
// the bound, and the walk keeps its own stack (an 8 MB file can chain a
// million objects). Paths are the file system's bytes throughout: a folder is
// listed with readdir, never through a text type that would replace a byte
// that is not UTF-8 and so name another file.
#include "backup_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace {

constexpr size_t kMaxProblems = 32;
constexpr size_t kBinaryTrailer = 32;
constexpr size_t kBinaryHeader = 8;
thread_local std::vector<std::string>* t_sink = nullptr;

std::string withoutTrailingSlash(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

std::string parentOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

bool refuse(std::string* why, const std::string& text)
{
    if (why)
        *why = text;
    return false;
}

// lstat of the file and of its folder; the file's status in `st`.
bool lookAt(const std::string& path, struct stat& st, std::string* why)
{
    const std::string file = withoutTrailingSlash(path);
    struct stat folder {};
    if (::lstat(parentOf(file).c_str(), &folder) != 0)
        return refuse(why, std::strerror(errno));
    if (!S_ISDIR(folder.st_mode))
        return refuse(why, "its folder is a symbolic link or not a folder");
    if (::lstat(file.c_str(), &st) != 0)
        return refuse(why, std::strerror(errno));
    if (S_ISLNK(st.st_mode))
        return refuse(why, "it is a symbolic link");
    if (!S_ISREG(st.st_mode))
        return refuse(why, "it is not a regular file");
    return true;
}

uint64_t readBigEndian(const unsigned char* p, size_t n)
{
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i)
        v = (v << 8) | p[i];
    return v;
}

// The object table of a binary property list, checked as it is read.
class BinaryPlistWalk {
public:
    BinaryPlistWalk(const unsigned char* data, size_t size) : m_data(data), m_size(size) {}

    bool run(std::string* why)
    {
        if (m_size < kBinaryHeader + kBinaryTrailer)
            return refuse(why, "binary property list too short");
        const unsigned char* trailer = m_data + m_size - kBinaryTrailer;
        m_offsetSize = trailer[6];
        m_refSize = trailer[7];
        const uint64_t count = readBigEndian(trailer + 8, 8);
        const uint64_t top = readBigEndian(trailer + 16, 8);
        const uint64_t table = readBigEndian(trailer + 24, 8);
        const uint64_t end = m_size - kBinaryTrailer;
        if (m_offsetSize < 1 || m_offsetSize > 8 || m_refSize < 1 || m_refSize > 8)
            return refuse(why, "binary property list with a bad trailer");
        if (count == 0 || count > end || top >= count || table < kBinaryHeader || table > end ||
            (end - table) / m_offsetSize < count)
            return refuse(why, "binary property list with a bad object table");
        m_count = size_t(count);
        m_table = size_t(table);
        return expand(size_t(top), why);
    }

private:
    struct Frame {
        size_t object;
        size_t refs;     // position of the first reference
        uint64_t total;  // references to walk
        uint64_t next = 0;
        uint64_t sum = 1;
    };

    // The references of a container object: their position and number; 0 for a leaf.
    bool references(size_t object, size_t& at, uint64_t& n, std::string* why)
    {
        n = 0;
        const uint64_t offset = readBigEndian(m_data + m_table + object * m_offsetSize, m_offsetSize);
        if (offset < kBinaryHeader || offset >= m_table)
            return refuse(why, "binary property list with an object outside its table");
        size_t p = size_t(offset);
        const unsigned marker = m_data[p++];
        const unsigned kind = marker >> 4;
        if (kind != 0xA && kind != 0xC && kind != 0xD)
            return true;
        uint64_t items = marker & 0xF;
        if (items == 0xF) {
            if (p >= m_table || (m_data[p] >> 4) != 0x1 || (m_data[p] & 0xF) > 3)
                return refuse(why, "binary property list with a bad length");
            const size_t width = size_t(1) << (m_data[p] & 0xF);
            ++p;
            if (m_table - p < width)
                return refuse(why, "binary property list with a bad length");
            items = readBigEndian(m_data + p, width);
            p += width;
        }
        const uint64_t refs = kind == 0xD ? items * 2 : items;
        if (items > m_table || refs > (m_table - p) / m_refSize)
            return refuse(why, "binary property list with a container past its end");
        at = p;
        n = refs;
        return true;
    }

    bool expand(size_t top, std::string* why)
    {
        constexpr uint64_t kOver = kBackupPlistMaxNodes + 1;
        std::vector<uint64_t> expanded(m_count, 0);  // 0: not yet known
        std::vector<unsigned char> onPath(m_count, 0);
        std::vector<Frame> stack;
        auto push = [&](size_t object) -> bool {
            Frame f{object, 0, 0};
            if (!references(object, f.refs, f.total, why))
                return false;
            onPath[object] = 1;
            stack.push_back(f);
            return true;
        };
        if (!push(top))
            return false;
        while (!stack.empty()) {
            Frame& f = stack.back();
            if (f.next == f.total || f.sum >= kOver) {
                const uint64_t sum = f.sum >= kOver ? kOver : f.sum;
                expanded[f.object] = sum;
                onPath[f.object] = 0;
                stack.pop_back();
                if (stack.empty()) {
                    if (sum > kBackupPlistMaxNodes)
                        return refuse(why, "property list expands beyond a million nodes");
                    return true;
                }
                stack.back().sum += sum;
                continue;
            }
            const uint64_t child = readBigEndian(m_data + f.refs + f.next * m_refSize, m_refSize);
            ++f.next;
            if (child >= m_count)
                return refuse(why, "binary property list with a reference past its table");
            if (onPath[child])
                return refuse(why, "property list refers to itself");
            if (expanded[child] != 0) {
                f.sum += expanded[child];
                continue;
            }
            if (!push(size_t(child)))
                return false;
        }
        return true;
    }

    const unsigned char* m_data;
    size_t m_size;
    size_t m_offsetSize = 0;
    size_t m_refSize = 0;
    size_t m_count = 0;
    size_t m_table = 0;
};

bool xmlWithinBounds(const char* data, size_t size, std::string* why)
{
    size_t nodes = 0;
    int depth = 0;
    for (size_t i = 0; i + 1 < size; ++i) {
        if (data[i] != '<')
            continue;
        const char next = data[i + 1];
        if (next == '!') {
            if (size - i >= 9 && std::memcmp(data + i, "<!ENTITY", 8) == 0)
                return refuse(why, "XML property list defines entities");
            continue;
        }
        if (next == '?')
            continue;
        if (next == '/') {
            --depth;
            continue;
        }
        const void* close = std::memchr(data + i, '>', size - i);
        if (!close)
            break;
        const size_t gt = size_t(static_cast<const char*>(close) - data);
        if (++nodes > kBackupPlistMaxNodes)
            return refuse(why, "property list has more than a million nodes");
        if (data[gt - 1] != '/' && ++depth > kBackupPlistMaxDepth)
            return refuse(why, "property list nested too deeply");
        i = gt;
    }
    return true;
}

}  // namespace

bool IsPlainBackupFile(const std::string& path, std::string* why)
{
    if (path.empty())
        return refuse(why, "no file");
    struct stat st {};
    return lookAt(path, st, why);
}

int OpenPlainBackupFile(const std::string& path, std::string* why)
{
    if (path.empty()) {
        refuse(why, "no file");
        return -1;
    }
    struct stat seen {};
    if (!lookAt(path, seen, why))
        return -1;
    const int fd = ::open(withoutTrailingSlash(path).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        refuse(why, std::strerror(errno));
        return -1;
    }
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_ino != seen.st_ino ||
        opened.st_dev != seen.st_dev) {
        ::close(fd);
        refuse(why, "it changed while it was opened");
        return -1;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

std::FILE* OpenPlainBackupStream(const std::string& path, std::string* why)
{
    const int fd = OpenPlainBackupFile(path, why);
    if (fd < 0)
        return nullptr;
    std::FILE* f = ::fdopen(fd, "rb");
    if (!f) {
        refuse(why, std::strerror(errno));
        ::close(fd);
    }
    return f;
}

std::FILE* OpenBackupStreamOrTell(const std::string& path)
{
    std::string why;
    std::FILE* f = OpenPlainBackupStream(path, &why);
    struct stat st {};
    if (!f && ::lstat(path.c_str(), &st) == 0)
        ReportBackupProblem("Skipped " + path + ": " + why + ".");
    return f;
}

bool ReadPlainBackupFile(const std::string& path, size_t maxBytes, std::string& out, std::string* why)
{
    out.clear();
    const int fd = OpenPlainBackupFile(path, why);
    if (fd < 0)
        return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size < 0 || uint64_t(st.st_size) > maxBytes) {
        ::close(fd);
        return refuse(why, "it is larger than any real one (" + std::to_string(st.st_size) + " bytes, at most " +
                               std::to_string(maxBytes) + ")");
    }
    out.resize(size_t(st.st_size));
    size_t got = 0;
    while (got < out.size()) {
        const ssize_t n = ::read(fd, &out[got], out.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += size_t(n);
    }
    ::close(fd);
    out.resize(got);
    return true;
}

bool IsRealBackupFolder(const std::string& folder)
{
    struct stat st {};
    return !folder.empty() && ::lstat(withoutTrailingSlash(folder).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool PlistWithinBounds(const char* data, size_t size, std::string* why)
{
    if (!data || size == 0)
        return refuse(why, "empty property list");
    if (size >= 6 && std::memcmp(data, "bplist", 6) == 0)
        return BinaryPlistWalk(reinterpret_cast<const unsigned char*>(data), size).run(why);
    return xmlWithinBounds(data, size, why);
}

bool IsPlainBackupFileOrTell(const std::string& path)
{
    std::string why;
    if (IsPlainBackupFile(path, &why))
        return true;
    struct stat st {};
    if (!path.empty() && ::lstat(withoutTrailingSlash(path).c_str(), &st) == 0)
        ReportBackupProblem("Skipped " + path + ": " + why + ".");
    return false;
}

bool ListBackupFolder(const std::string& folder, std::vector<BackupFolderEntry>& out)
{
    out.clear();
    if (folder.empty())
        return false;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return false;
    const std::string prefix = folder.back() == '/' ? folder : folder + '/';
    // Hidden entries stay out, as a plain listing leaves them out; folders are
    // not descended into.
    while (const dirent* d = ::readdir(dir)) {
        if (d->d_name[0] == '.')
            continue;
        if (out.size() >= kBackupFolderMaxEntries) {
            ReportBackupProblem("Skipped the files of " + folder + " past the first " +
                                std::to_string(kBackupFolderMaxEntries) + ".");
            break;
        }
        BackupFolderEntry e{d->d_name, prefix + d->d_name, false};
        bool folderEntry = d->d_type == DT_DIR;
        if (d->d_type == DT_UNKNOWN) {
            struct stat st {};
            folderEntry = ::lstat(e.path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        }
        if (folderEntry)
            continue;
        std::string why;
        if (!IsPlainBackupFile(e.path, &why))
            ReportBackupProblem("Skipped " + e.path + ": " + why + ".");
        else if (::access(e.path.c_str(), R_OK) != 0)
            ReportBackupProblem("Skipped " + e.path + ": " + std::strerror(errno) + ".");
        else
            e.plain = true;
        out.push_back(std::move(e));
    }
    ::closedir(dir);
    return true;
}

plist_t LoadBackupPlist(const std::string& path, size_t maxBytes, std::string* why)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return nullptr;  // absent: nothing to tell
    std::string bytes;
    std::string reason;
    if (!ReadPlainBackupFile(path, maxBytes, bytes, &reason) || bytes.empty() ||
        !PlistWithinBounds(bytes.data(), bytes.size(), &reason)) {
        if (reason.empty())
            reason = "empty file";
        ReportBackupProblem("Skipped " + path + ": " + reason + ".");
        refuse(why, reason);
        return nullptr;
    }
    plist_t root = nullptr;
    plist_from_memory(bytes.data(), uint32_t(bytes.size()), &root);
    return root;
}

std::vector<std::string>* SetBackupProblemSink(std::vector<std::string>* into)
{
    std::vector<std::string>* previous = t_sink;
    t_sink = into;
    return previous;
}

void ReportBackupProblem(const std::string& text)
{
    if (!t_sink || t_sink->size() >= kMaxProblems)
        return;
    for (const std::string& known : *t_sink)
        if (known == text)
            return;
    t_sink->push_back(text);
}
