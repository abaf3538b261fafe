#include "kx/images.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kx::test {
namespace {

const std::string kMtoolsEnv = "MTOOLS_SKIP_CHECK=1";

bool ok(const RunResult& r)
{
    return r.status == 0;
}

}  // namespace

bool mkfsFat(const std::string& path, uint64_t bytes, int fatBits, const std::string& label, int sectorsPerCluster)
{
    if (!makeSparseFile(path, bytes))
        return false;
    std::vector<std::string> argv = {"mkfs.fat", "-F", std::to_string(fatBits), "-i", "12345678"};
    if (!label.empty())
        argv.insert(argv.end(), {"-n", label});
    if (sectorsPerCluster > 0)
        argv.insert(argv.end(), {"-s", std::to_string(sectorsPerCluster)});
    argv.push_back(path);
    return ok(run(argv));
}

RunResult mtools(const std::string& tool, const std::string& image, const std::vector<std::string>& args, uint64_t offset)
{
    std::vector<std::string> argv = {tool, "-i", offset ? image + "@@" + std::to_string(offset) : image};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, {kMtoolsEnv});
}

RunResult mtoolsAt(uint64_t seconds, const std::string& tool, const std::string& image,
                   const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {tool, "-i", image};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, {kMtoolsEnv, "TZ=UTC", "SOURCE_DATE_EPOCH=" + std::to_string(seconds)});
}

bool mkntfs(const std::string& path, uint64_t bytes, int clusterSize, const std::string& label, uint64_t serial)
{
    if (!makeSparseFile(path, bytes))
        return false;
    std::vector<std::string> argv = {"mkntfs", "-F", "-Q", "-q", "-c", std::to_string(clusterSize)};
    if (!label.empty())
        argv.insert(argv.end(), {"-L", label});
    argv.push_back(path);
    return ok(run(argv)) && setNtfsSerial(path, serial);
}

bool setNtfsSerial(const std::string& image, uint64_t serial, uint64_t offset)
{
    constexpr size_t kBootBytes = 512, kOemAt = 3, kBytesPerSectorAt = 0x0B, kTotalSectorsAt = 0x28, kSerialAt = 0x48;
    const std::string kOem = "NTFS    ";
    std::vector<uint8_t> value(sizeof serial);
    for (size_t i = 0; i < value.size(); ++i)
        value[i] = static_cast<uint8_t>(serial >> (8 * i));
    const auto bootAt = [&](uint64_t at, std::vector<uint8_t>& boot) {
        boot.assign(kBootBytes, 0);
        const int fd = open(image.c_str(), O_RDONLY | O_CLOEXEC);
        const bool read = fd >= 0 && pread(fd, boot.data(), boot.size(), static_cast<off_t>(at)) == ssize_t(kBootBytes);
        if (fd >= 0)
            close(fd);
        return read && std::equal(kOem.begin(), kOem.end(), boot.begin() + kOemAt);
    };
    std::vector<uint8_t> boot;
    if (!bootAt(offset, boot) || !patchFile(image, offset + kSerialAt, value))
        return false;
    uint64_t sectors = 0;
    for (size_t i = 0; i < sizeof sectors; ++i)
        sectors |= uint64_t{boot[kTotalSectorsAt + i]} << (8 * i);
    const uint64_t sectorBytes = boot[kBytesPerSectorAt] | uint64_t{boot[kBytesPerSectorAt + 1]} << 8;
    // mkntfs keeps the copy in the sector after the volume's last.
    const uint64_t copyAt = offset + sectors * sectorBytes;
    std::vector<uint8_t> copy;
    return !bootAt(copyAt, copy) || patchFile(image, copyAt + kSerialAt, value);
}

RunResult ntfsFixture(const std::string& image, const std::vector<std::string>& ops)
{
    std::vector<std::string> argv = {builtTool("kx-ntfs-fixture"), image};
    argv.insert(argv.end(), ops.begin(), ops.end());
    return run(argv);
}

bool mke2fs(const std::string& path, const std::string& type, uint64_t bytes, int blockSize, int inodeSize,
            const std::string& fromDir, const std::string& label, const std::string& uuid)
{
    if (!makeSparseFile(path, bytes))
        return false;
    std::vector<std::string> argv = {"mke2fs", "-q", "-F", "-t", type, "-b", std::to_string(blockSize),
                                     "-I", std::to_string(inodeSize), "-E", "root_owner=0:0", "-U", uuid};
    if (!label.empty())
        argv.insert(argv.end(), {"-L", label});
    if (!fromDir.empty())
        argv.insert(argv.end(), {"-d", fromDir});
    argv.push_back(path);
    return ok(run(argv, {"E2FSPROGS_FAKE_TIME=1500000000"}));
}

RunResult debugfs(const std::string& image, const std::string& request, bool writable)
{
    std::vector<std::string> argv = {"debugfs"};
    if (writable)
        argv.push_back("-w");
    argv.insert(argv.end(), {"-R", request, image});
    return run(argv);
}

bool sfdisk(const std::string& path, const std::string& script)
{
    return ok(run({"sfdisk", "--no-reread", "--no-tell-kernel", "-q", path}, {}, script));
}

bool sgdisk(const std::string& path, const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {"sgdisk"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(path);
    return ok(run(argv));
}

bool embed(const std::string& disk, uint64_t offset, const std::string& fsImage)
{
    const int in = open(fsImage.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = open(disk.c_str(), O_WRONLY | O_CLOEXEC);
    bool good = in >= 0 && out >= 0;
    std::vector<uint8_t> buf(1 << 20);
    off_t pos = 0;
    while (good) {
        const ssize_t r = pread(in, buf.data(), buf.size(), pos);
        if (r < 0)
            good = false;
        if (r <= 0)
            break;
        // Keep holes as holes: all-zero blocks are skipped.
        bool zero = true;
        for (ssize_t i = 0; i < r && zero; ++i)
            zero = buf[static_cast<size_t>(i)] == 0;
        if (!zero && pwrite(out, buf.data(), static_cast<size_t>(r), static_cast<off_t>(offset) + pos) != r)
            good = false;
        pos += r;
    }
    if (in >= 0)
        close(in);
    if (out >= 0)
        close(out);
    return good;
}

bool dosDiskOf(const std::string& disk, const std::vector<DosSlot>& slots)
{
    constexpr uint64_t kSector = 512;
    std::string script = "label: dos\n";
    uint64_t end = 0;
    for (const DosSlot& s : slots) {
        struct stat st{};
        if (stat(s.fsImage.c_str(), &st) != 0 || st.st_size <= 0)
            return false;
        const uint64_t sectors = static_cast<uint64_t>(st.st_size) / kSector;
        char type[8];
        std::snprintf(type, sizeof type, "%x", s.type);
        script += "start=" + std::to_string(s.startSector) + ", size=" + std::to_string(sectors) + ", type=" + type + "\n";
        end = std::max(end, s.startSector + sectors);
    }
    if (!makeSparseFile(disk, (end + 2048) * kSector) || !sfdisk(disk, script))
        return false;
    for (const DosSlot& s : slots)
        if (!embed(disk, s.startSector * kSector, s.fsImage))
            return false;
    return true;
}

// Points every $FILE_NAME parent of the in-use record named `child` at the
// in-use record named `parent`, in place. False when a name is missing or a
// field would straddle a sector's fix-up bytes.
bool setNtfsParent(const std::string& image, const std::string& child, const std::string& parent)
{
    constexpr size_t kRecord = 1024, kFixupTail = 502;
    std::vector<uint8_t> b = kx::test::readFile(image);
    auto u16 = [&b](size_t at) { return uint32_t(b[at] | (b[at + 1] << 8)); };
    auto u32 = [&u16](size_t at) { return u16(at) | (u16(at + 2) << 16); };
    std::vector<size_t> childFields;
    uint64_t parentRef = 0;
    for (size_t rec = 0; rec + kRecord <= b.size(); rec += kRecord) {
        if (std::memcmp(&b[rec], "FILE", 4) != 0 || !(u16(rec + 0x16) & 1))
            continue;
        for (size_t a = rec + u16(rec + 0x14); a + 24 <= rec + kRecord;) {
            const uint32_t type = u32(a), len = u32(a + 4);
            if (type == 0xFFFFFFFFu || len < 24 || a + len > rec + kRecord)
                break;
            if (type == 0x30 && b[a + 8] == 0) {
                const size_t c = a + u16(a + 0x14);
                std::string name;
                for (int i = 0; i < b[c + 0x40]; ++i)
                    name += char(b[c + 0x42 + 2 * i]);
                if (name == child)
                    childFields.push_back(c);
                if (name == parent)
                    parentRef = u32(rec + 0x2C) | (uint64_t(u16(rec + 0x10)) << 48);
            }
            a += len;
        }
    }
    if (childFields.empty() || parentRef == 0)
        return false;
    for (size_t at : childFields) {
        if (at % 512 > kFixupTail)
            return false;
        for (int i = 0; i < 8; ++i)
            b[at + i] = uint8_t(parentRef >> (8 * i));
    }
    return kx::test::writeFile(image, b);
}

}  // namespace kx::test
