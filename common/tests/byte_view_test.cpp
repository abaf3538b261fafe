#include <gtest/gtest.h>

#include "kx/byte_view.h"
#include "kx/visited.h"

namespace {

TEST(ByteView, ReadsBothOrdersAndRefusesOutOfRange)
{
    const uint8_t bytes[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
    const kx::ByteView v(bytes, sizeof bytes);
    EXPECT_EQ(*v.le16(0), 0x0201);
    EXPECT_EQ(*v.be16(0), 0x0102);
    EXPECT_EQ(*v.le32(4), 0x08070605u);
    EXPECT_EQ(*v.be32(4), 0x05060708u);
    EXPECT_EQ(*v.le64(0), 0x0807060504030201ull);
    EXPECT_EQ(*v.leN(1, 3), 0x040302u);
    struct Case {
        size_t off;
        size_t width;
        bool ok;
    } cases[] = {{6, 2, true}, {7, 2, false}, {8, 1, false}, {SIZE_MAX, 2, false}, {0, 9, false}, {0, 0, false}};
    for (const Case& c : cases)
        EXPECT_EQ(v.leN(c.off, c.width).has_value(), c.ok) << "off " << c.off << " width " << c.width;
    EXPECT_FALSE(v.sub(4, 5).has_value());
    EXPECT_TRUE(v.sub(4, 4).has_value());
    EXPECT_FALSE(v.sub(SIZE_MAX, 2).has_value());
}

TEST(ByteView, SignExtendsNarrowValues)
{
    const uint8_t bytes[] = {0xFF, 0x7F, 0x80};
    const kx::ByteView v(bytes, sizeof bytes);
    EXPECT_EQ(*v.leSignedN(0, 1), -1);
    EXPECT_EQ(*v.leSignedN(0, 2), 0x7FFF);
    EXPECT_EQ(*v.leSignedN(1, 2), static_cast<int16_t>(0x807F));
}

TEST(MutableByteView, WritesWhatViewReads)
{
    uint8_t buf[16] = {};
    kx::MutableByteView w(buf, sizeof buf);
    EXPECT_TRUE(w.putLe32(0, 0xDEADBEEF));
    EXPECT_TRUE(w.putBe16(4, 0x1234));
    EXPECT_TRUE(w.putLe64(8, 0x1122334455667788ull));
    EXPECT_FALSE(w.putLe64(9, 1));
    EXPECT_EQ(*w.view().le32(0), 0xDEADBEEFu);
    EXPECT_EQ(*w.view().be16(4), 0x1234);
    EXPECT_EQ(*w.view().le64(8), 0x1122334455667788ull);
}

TEST(VisitedSet, RefusesRepeatsAndOutOfRange)
{
    kx::VisitedSet s(130);
    EXPECT_TRUE(s.visit(0));
    EXPECT_FALSE(s.visit(0));
    EXPECT_TRUE(s.visit(129));
    EXPECT_FALSE(s.visit(130));
    EXPECT_TRUE(s.contains(129));
    EXPECT_FALSE(s.contains(64));
}

}  // namespace
