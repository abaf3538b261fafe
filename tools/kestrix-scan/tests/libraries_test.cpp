// kestrix-scan loads no GUI and no Qt: its backup command runs in a program of
// its own over the engines and writers below the windows (Qt Core and SQLite),
// so neither needs a widget, painting or windowing library (each one costs
// start-up time and memory in every run the benchmarks time).
#include <gtest/gtest.h>

#include <string>

#include "kx/test_support.h"

namespace {

TEST(KestrixScanLibraries, NoGuiLibraryIsLoaded)
{
    KX_REQUIRE_TOOL("ldd");
    struct Case {
        const char* program;
        bool qtCore;  // the backup engines run on Qt Core
    };
    for (const Case c : {Case{"kestrix-scan", false}, Case{"kestrix-scan-backup", true}}) {
        const auto r = kx::test::run({"ldd", kx::test::builtTool(c.program)});
        ASSERT_EQ(r.status, 0) << c.program << " " << r.err;
        EXPECT_EQ(r.out.find("libQt5Core") != std::string::npos, c.qtCore) << c.program << ":\n" << r.out;
        for (const char* gui : {"libQt5Widgets", "libQt5Gui", "libQt5Network", "libGL", "libX11", "libxcb"})
            EXPECT_EQ(r.out.find(gui), std::string::npos) << c.program << " loads " << gui << ":\n" << r.out;
    }
}

}  // namespace
