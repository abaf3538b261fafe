/*
 * Converts between the native partition record and its fixed little-endian image, and writes or
 * reads the complete head around it. Writing builds the head in memory first and puts it out with
 * one call. Reading takes the file size first, then checks the magic, then the extra length, and
 * fills the partition only after those checks pass.
 */
#include "kx/scan_head.h"

#include <sys/stat.h>

#include <cstring>

namespace kx::scanhead {

void serializePartition(const Partiton_Struct& p, uint8_t (&out)[kPartitionImageSize])
{
    // Zeroing first gives the pointer slots and the unused bytes after the one-byte fields a fixed
    // value.
    std::memset(out, 0, sizeof out);
    MutableByteView w(out, sizeof out);
    w.putLe32(part::kDeviceNumber, p.device_number);
    w.putBytes(part::kLabel, p.label, part::kLabelSize);
    w.putBytes(part::kFsName, p.fs_name, part::kFsNameSize);
    w.putLe64(part::kSize, p.size);
    w.putLe32(part::kType, static_cast<uint32_t>(p.type));
    w.putLe64(part::kStart, p.start);
    w.putU8(part::kBoot, p.boot);
    w.putU8(part::kLink, p.link);
    // Name block, device and probe pointers mean nothing in a file: left 0.
}

bool parsePartition(ByteView image, Partiton_Struct& p)
{
    if (image.size() < kPartitionImageSize)
        return false;
    // The reset is what makes the pointer fields null, since the image's pointer slots are never
    // read.
    p = Partiton_Struct{};
    p.device_number = *image.le32(part::kDeviceNumber);
    image.copyTo(part::kLabel, p.label, part::kLabelSize);
    image.copyTo(part::kFsName, p.fs_name, part::kFsNameSize);
    // The image may hold 32 label bytes with no NUL, so the last one is given up to end the text.
    p.label[part::kLabelSize - 1] = '\0';
    p.fs_name[part::kFsNameSize - 1] = '\0';
    p.size = *image.le64(part::kSize);
    p.type = static_cast<int32_t>(*image.le32(part::kType));
    p.start = *image.le64(part::kStart);
    p.boot = *image.u8(part::kBoot);
    p.link = *image.u8(part::kLink);
    return true;
}

void serializeSaveInfo(uint32_t extraLength, uint8_t (&out)[kSaveInfoSize])
{
    std::memset(out, 0, sizeof out);
    MutableByteView(out, sizeof out).putLe32(0, extraLength);
}

std::vector<uint8_t> scanHeadImage(std::string_view magic, const uint8_t (&identity)[kIdentitySize],
                                   const Partiton_Struct& partition, ByteView extra)
{
    // The descriptor holds the length in 32 bits; a longer block would be recorded with a
    // truncated length.
    if (extra.size() > UINT32_MAX)
        return {};
    uint8_t info[kSaveInfoSize];
    serializeSaveInfo(static_cast<uint32_t>(extra.size()), info);
    uint8_t image[kPartitionImageSize];
    serializePartition(partition, image);
    std::vector<uint8_t> out;
    out.reserve(magic.size() + sizeof info + kIdentitySize + sizeof image + extra.size());
    out.insert(out.end(), magic.begin(), magic.end());
    out.insert(out.end(), info, info + sizeof info);
    out.insert(out.end(), identity, identity + kIdentitySize);
    out.insert(out.end(), image, image + sizeof image);
    if (!extra.empty())
        out.insert(out.end(), extra.data(), extra.data() + extra.size());
    return out;
}

bool writeScanHead(std::FILE* f, std::string_view magic, const uint8_t (&identity)[kIdentitySize],
                   const Partiton_Struct& partition, ByteView extra)
{
    // The length is tested here too because an empty image would write 0 of 0 bytes and count as
    // success.
    if (!f || extra.size() > UINT32_MAX)
        return false;
    const std::vector<uint8_t> head = scanHeadImage(magic, identity, partition, extra);
    return std::fwrite(head.data(), 1, head.size(), f) == head.size();
}

std::optional<uint64_t> fileSize(std::FILE* f)
{
    // fstat reports what has reached the file, so bytes still in the stdio buffer are not counted.
    struct stat st {};
    if (!f || fstat(fileno(f), &st) != 0 || st.st_size < 0)
        return std::nullopt;
    return static_cast<uint64_t>(st.st_size);
}

Status readScanHead(std::FILE* f, std::string_view magic, uint32_t maxExtra, ScanHead& out)
{
    const auto size = fileSize(f);
    const size_t headSize = magic.size() + kSaveInfoSize + kIdentitySize + kPartitionImageSize;
    if (!size || *size < headSize)
        return Status::Corrupt;
    // Leaves room for a magic of up to 64 bytes; a longer one is refused below before anything is
    // read.
    uint8_t head[64 + kSaveInfoSize + kIdentitySize + kPartitionImageSize];
    if (headSize > sizeof head)
        return Status::Corrupt;
    if (std::fseek(f, 0, SEEK_SET) != 0 || std::fread(head, 1, headSize, f) != headSize)
        return Status::IoError;
    const ByteView v(head, headSize);
    if (!v.equals(0, magic))
        return Status::NotThisFs;
    // From here on out is modified, even when the length is then refused.
    out.extraLength = *v.le32(magic.size());
    // The subtraction cannot wrap, because the size was found to be at least headSize above.
    if (out.extraLength > maxExtra || out.extraLength > *size - headSize)
        return Status::Corrupt;
    v.copyTo(magic.size() + kSaveInfoSize, out.identity, kIdentitySize);
    // The tail is exactly one partition image long, so the parse cannot fail on size.
    parsePartition(v.tail(magic.size() + kSaveInfoSize + kIdentitySize), out.partition);
    out.extraOffset = headSize;
    return Status::Ok;
}

}  // namespace kx::scanhead
