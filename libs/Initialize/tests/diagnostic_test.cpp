/*
 * Tests the diagnostic hook: a callback, a level limit and a context pointer are installed with
 * SetDiagnosticCallBack, and messages within the limit reach listen, which appends them to the
 * Heard behind the context pointer. The hook is process-wide state, so each test removes it again
 * before its Heard goes out of scope.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Dunmarrow/Dunmarrow.h"
#include "Dunmarrow/recognise.h"

namespace {

struct Heard {
    std::vector<std::string> lines;
};

void listen(int level, const char* source, const char* message, void* context)
{
    static_cast<Heard*>(context)->lines.push_back(std::to_string(level) + " " + source + ": " + message);
}

TEST(Diagnostic, OffUntilACallbackIsInstalledThenFilteredByLevel)
{
    EXPECT_EQ(DiagnosticWanted(DIAGNOSTIC_ERROR), 0);
    Diagnostic(DIAGNOSTIC_ERROR, "test", "nobody hears %d", 1);

    Heard heard;
    SetDiagnosticCallBack(listen, DIAGNOSTIC_INFO, &heard);
    EXPECT_EQ(DiagnosticWanted(DIAGNOSTIC_INFO), 1);
    EXPECT_EQ(DiagnosticWanted(DIAGNOSTIC_DEBUG), 0);
    Diagnostic(DIAGNOSTIC_WARNING, "Orvelle", "record size %u past %u", 8192u, 4096u);
    Diagnostic(DIAGNOSTIC_DEBUG, "Orvelle", "too detailed");
    // A null callback switches messages off even though the level passed with it is the most
    // detailed one used here.
    SetDiagnosticCallBack(nullptr, DIAGNOSTIC_DEBUG, nullptr);
    Diagnostic(DIAGNOSTIC_ERROR, "test", "after the end");

    EXPECT_EQ(heard.lines, std::vector<std::string>{"1 Orvelle: record size 8192 past 4096"});
    EXPECT_EQ(DiagnosticWanted(DIAGNOSTIC_ERROR), 0);
}

TEST(Diagnostic, AGateSaysWhichValueBrokeWhichLimit)
{
    Heard heard;
    SetDiagnosticCallBack(listen, DIAGNOSTIC_DEBUG, &heard);
    // A FAT boot sector with three sectors per cluster, on a 512-byte device.
    uint8_t boot[512] = {0xEB, 0x3C, 0x90};
    boot[11] = 0x00, boot[12] = 0x02, boot[13] = 3, boot[14] = 1, boot[16] = 2, boot[17] = 224;
    boot[19] = 0x40, boot[20] = 0x0B, boot[21] = 0xF0, boot[22] = 9, boot[510] = 0x55, boot[511] = 0xAA;
    Physics_Device_Struct dev{};
    dev.sector_size = 512;
    Partiton_Struct part{};
    EXPECT_NE(test_FAT(&dev, boot, &part), 0);  // refused
    // Removed before the assertions, because a failing ASSERT returns at once and would leave the
    // hook pointing at a dead Heard.
    SetDiagnosticCallBack(nullptr, DIAGNOSTIC_DEBUG, nullptr);
    ASSERT_EQ(heard.lines.size(), 1u);
    EXPECT_NE(heard.lines[0].find("sectors per cluster"), std::string::npos) << heard.lines[0];
}

}  // namespace
