// Output of finds shared by the sweep, raw and lost commands.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "driver.h"
#include "kx/found_copy.h"

namespace kx::scan {
namespace {

// A find's path with the name its copy was written under: of two finds of
// one path, the second's copy is "NAME (2)".
std::string writtenName(const std::string& path, const std::string& written)
{
    const size_t folder = path.rfind('/'), leaf = written.rfind('/');
    return path.substr(0, folder == std::string::npos ? 0 : folder + 1) +
           written.substr(leaf == std::string::npos ? 0 : leaf + 1);
}

}  // namespace

bool parseNumber(const std::string& text, unsigned long& out)
{
    // Eighteen digits always fit 64 bits; more is no index anyone means.
    constexpr size_t kMaxDigits = 18;
    if (text.empty() || text.size() > kMaxDigits || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    out = std::stoul(text);
    return true;
}

bool parsePartitionArgs(const Args& args, PartitionArgs& out)
{
    if (args.empty() || !parseNumber(args[0], out.index))
        return false;
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--out" && i + 1 < args.size() && !args[i + 1].empty())
            out.outDir = args[++i];
        else
            return false;
    }
    return true;
}

Partiton_Struct* openListedPartition(const PartitionArgs& args)
{
    FullDevStruct();
    FullPartitionBlock();
    Partiton_Struct* part = partitionAt(args.index);
    const char* why = nullptr;
    if (!part)
        why = "no partition at that index";
    else if (!args.outDir.empty() && !makeDirs(args.outDir))
        why = "cannot use the output folder";
    if (why) {
        if (part)
            std::fprintf(stderr, "%s %s: %s\n", why, args.outDir.c_str(), std::strerror(errno));
        else
            std::fprintf(stderr, "%s (%lu)\n", why, args.index);
        FullDevStruct_exit();
        return nullptr;
    }
    return part;
}

bool makeDirs(const std::string& path)
{
    std::string cur;
    size_t pos = 0;
    while (pos != std::string::npos) {
        pos = path.find('/', pos + 1);
        cur = path.substr(0, pos);
        if (!cur.empty() && mkdir(cur.c_str(), 0755) != 0 && errno != EEXIST)
            return false;
    }
    // The user's own path may be a link to a folder; a file there is refused.
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return false;
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    return true;
}

void SweepReport::sweepDone()
{
    if (!m_done) {
        m_end = Clock::now();
        m_done = true;
    }
}

double SweepReport::seconds() const
{
    const auto end = m_done ? m_end : Clock::now();
    return std::chrono::duration<double>(end - m_start).count();
}

void SweepReport::emit(uint64_t size, const std::string& path, uint32_t blockSize, const BlockReader& read)
{
    ++m_count;
    if (!copying()) {
        std::printf("%" PRIu64 "\t%s\n", size, path.c_str());
        return;
    }
    const std::string written = copy(path, size, blockSize, read);
    std::printf("%" PRIu64 "\t%s\t%s\n", size, path.c_str(), written.c_str());
}

void SweepReport::emit(const kx::found::Find& f)
{
    ++m_count;
    if (!copying()) {
        std::printf("%" PRIu64 "\t%s\n", f.size, f.path.c_str());
        return;
    }
    const std::string written = copy(f.path, f.size, f.blockSize, f.read, f.taken);
    std::printf("%" PRIu64 "\t%s\t%s\n", f.size, f.path.c_str(), written.c_str());
}

void SweepReport::notWritten(uint64_t size, const std::string& path, const std::string& why)
{
    ++m_count;
    ++m_unwritten;
    std::printf("%" PRIu64 "\t%s\t-\n", size, path.c_str());
    std::fflush(stdout);
    std::fprintf(stderr, "not written: %s: %s\n", path.c_str(), why.c_str());
}

std::string SweepReport::copy(const std::string& path, uint64_t size, uint32_t blockSize, const BlockReader& read,
                              const kx::found::TakenCheck& taken)
{
    const CopyResult r = copyFind(m_namer, m_outDir, path, size, blockSize, read);
    // What was written may be another file's bytes: told like a copy not whole.
    const std::string other = !r.path.empty() ? kx::found::takenOfCopy(taken, r.path) : std::string();
    if (!r.problem.empty() || !other.empty()) {
        ++m_unwritten;
        std::fflush(stdout);
    }
    // Told by the path written: of two finds of one path, the second went to "NAME (2)".
    const std::string told = r.path.empty() ? path : writtenName(path, r.path);
    if (!r.problem.empty())
        std::fprintf(stderr, "%s: %s: %s\n", r.path.empty() ? "not written" : "not written whole", told.c_str(),
                     r.problem.c_str());
    if (!other.empty())
        std::fprintf(stderr, "not written whole: %s: %s\n", told.c_str(), other.c_str());
    return r.path.empty() ? "-" : r.path;
}

std::string SweepReport::unwrittenNote() const
{
    return m_unwritten ? ", " + std::to_string(m_unwritten) + " not written" : std::string();
}

bool SweepReport::finish(const char* noun)
{
    sweepDone();
    std::printf("found %zu %s in %.3f s%s\n", m_count, noun, seconds(), unwrittenNote().c_str());
    return m_unwritten == 0;
}

namespace {

std::string errnoText(const char* what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

}  // namespace

CopyResult copyFind(kx::OutputNamer& namer, const std::string& dir, const std::string& relPath, uint64_t size,
                    uint32_t blockSize, const BlockReader& read)
{
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= relPath.size()) {
        const size_t slash = relPath.find('/', start);
        std::string comp = relPath.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (!comp.empty())
            parts.push_back(std::move(comp));
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    if (parts.empty())
        parts.emplace_back();
    CopyResult result;
    std::string folder = dir;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        folder = namer.folderPath(folder, parts[i]);
        if (folder.empty()) {
            result.problem = errnoText("cannot make its folder");
            return result;
        }
    }
    // A name taken between the look and the open costs another look.
    int fd = -1;
    std::string target;
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        target = namer.freeFilePath(folder, parts.back());
        if (target.empty())
            break;
        fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        result.problem = target.empty() ? std::string("no free name") : errnoText("cannot create it");
        return result;
    }
    result.path = target;
    if (blockSize == 0 && size > 0) {
        ::close(fd);
        result.problem = "no block size to read it with";
        return result;
    }
    thread_local std::vector<uint8_t> buffer;
    const kx::found::BlockCopy copied = kx::found::copyBlocks(fd, size, blockSize, read, {}, buffer);
    if (copied.kind == kx::found::BlockCopy::WriteFailed) {
        errno = copied.error;
        result.problem = errnoText("write failed");
        ::close(fd);
        return result;
    }
    if (::close(fd) != 0) {
        result.problem = errnoText("write failed");
        return result;
    }
    if (copied.failedBlocks)
        result.problem = "read failed in " + std::to_string(copied.failedBlocks) + " of " +
                         std::to_string(copied.blocks) + " blocks (first at byte " +
                         std::to_string(copied.firstFailure) + "); they are zeros";
    return result;
}

}  // namespace kx::scan
