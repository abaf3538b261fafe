// kestrix-scan loads no GUI: every command, the backup ones included, runs on
// the engines and writers below the windows, so the program needs no widget,
// painting or windowing library (each one costs start-up time and memory in
// every run the benchmarks time).
#include <gtest/gtest.h>

#include <string>

#include "kx/test_support.h"

namespace {

TEST(KestrixScanLibraries, NoGuiLibraryIsLoaded)
{
    KX_REQUIRE_TOOL("ldd");
    const std::string tool = kx::test::builtTool("kestrix-scan");
    const auto r = kx::test::run({"ldd", tool});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_NE(r.out.find("libQt5Core"), std::string::npos) << r.out;
    for (const char* gui : {"libQt5Widgets", "libQt5Gui", "libQt5Network", "libGL", "libX11", "libxcb"})
        EXPECT_EQ(r.out.find(gui), std::string::npos) << gui << " is loaded:\n" << r.out;
}

}  // namespace
