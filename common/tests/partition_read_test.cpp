#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "kx/partition_read.h"

namespace {

// An image file of `size` bytes, each byte its offset's low 8 bits + 1.
class Image {
public:
    explicit Image(size_t size)
    {
        char path[] = "/tmp/kx-partition-read-XXXXXX";
        m_fd = mkstemp(path);
        unlink(path);
        std::vector<uint8_t> bytes(size);
        for (size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<uint8_t>(i + 1);
        if (m_fd >= 0 && write(m_fd, bytes.data(), size) != static_cast<ssize_t>(size)) {
            close(m_fd);
            m_fd = -1;
        }
    }
    ~Image()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    kx::ChunkRead reader() const
    {
        return [fd = m_fd](uint8_t* dst, uint32_t n, uint64_t off) {
            return static_cast<int32_t>(pread(fd, dst, n, static_cast<off_t>(off)));
        };
    }
    bool ok() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

TEST(PartitionRead, AnImageEndingInsideASectorGivesAPartialReadWithZerosAfter)
{
    const Image image(1000);  // ends 24 bytes into the second sector
    ASSERT_TRUE(image.ok());
    std::vector<uint8_t> buf(1024, 0xEE);
    const auto r = kx::readAll(image.reader(), buf.data(), buf.size(), 0, 512);
    EXPECT_EQ(r.outcome, kx::ReadOutcome::Partial);
    EXPECT_EQ(r.delivered, 1000u);
    EXPECT_EQ(r.prefix, 1000u);
    EXPECT_EQ(buf[999], static_cast<uint8_t>(1000));
    for (size_t i = 1000; i < buf.size(); ++i)
        ASSERT_EQ(buf[i], 0) << i;
}

TEST(PartitionRead, AReadPastTheEndDeliversNothingAndZeros)
{
    const Image image(1000);
    ASSERT_TRUE(image.ok());
    std::vector<uint8_t> buf(512, 0xEE);
    const auto r = kx::readAll(image.reader(), buf.data(), buf.size(), 4096);
    EXPECT_EQ(r.outcome, kx::ReadOutcome::Nothing);
    EXPECT_EQ(r.delivered, 0u);
    EXPECT_EQ(buf, std::vector<uint8_t>(512, 0));
}

TEST(PartitionRead, AWholeReadIsComplete)
{
    const Image image(4096);
    ASSERT_TRUE(image.ok());
    std::vector<uint8_t> buf(3000);
    const auto r = kx::readAll(image.reader(), buf.data(), buf.size(), 100, 512);
    EXPECT_TRUE(r.complete());
    EXPECT_EQ(r.delivered, 3000u);
    EXPECT_EQ(buf[0], static_cast<uint8_t>(101));
}

TEST(PartitionRead, AFailedChunkCostsOnlyItsOwnBytes)
{
    std::vector<uint8_t> buf(3 * 512, 0xEE);
    // The middle chunk is a bad stretch: the device refuses it.
    const kx::ChunkRead read = [](uint8_t* dst, uint32_t n, uint64_t off) -> int32_t {
        if (off == 512)
            return -1;
        for (uint32_t i = 0; i < n; ++i)
            dst[i] = 7;
        return static_cast<int32_t>(n);
    };
    const auto r = kx::readAll(read, buf.data(), buf.size(), 0, 512);
    EXPECT_EQ(r.outcome, kx::ReadOutcome::Partial);
    EXPECT_EQ(r.delivered, 1024u);
    EXPECT_EQ(r.prefix, 512u);
    EXPECT_EQ(buf[511], 7);
    EXPECT_EQ(buf[512], 0);
    EXPECT_EQ(buf[1023], 0);
    EXPECT_EQ(buf[1024], 7);
}

TEST(PartitionRead, AnOffsetPastSixtyFourBitsDeliversNothing)
{
    std::vector<uint8_t> buf(1024, 0xEE);
    const kx::ChunkRead read = [](uint8_t*, uint32_t n, uint64_t) { return static_cast<int32_t>(n); };
    const auto r = kx::readAll(read, buf.data(), buf.size(), UINT64_MAX - 100, 512);
    EXPECT_NE(r.outcome, kx::ReadOutcome::Complete);
    EXPECT_EQ(buf[1023], 0);
}

}  // namespace
