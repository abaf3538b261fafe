#pragma once
// Helpers for tests: temporary folders, running tools without a shell, files,
// and the real-data folder.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kx::test {

// A private folder under $TMPDIR (or /tmp), removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

struct RunResult {
    int status = -1;  // exit status, or -1 when the program could not run
    std::string out;  // standard output
    std::string err;  // standard error
};

// Runs argv[0] (searched in PATH, /sbin and /usr/sbin) with the given extra
// environment entries ("NAME=value"); no shell is involved.
RunResult run(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
              const std::string& stdinText = {});
// True when the program can be found.
bool haveTool(const std::string& name);
// Full path of a helper built with the tests (kx-ntfs-fixture, kestrix-scan).
std::string builtTool(const std::string& name);

// The lines of a tool's output, without their line ends.
std::vector<std::string> textLines(const std::string& text);
// The columns of each line of a tool's tab-separated output; a line that ends
// in a tab has an empty last column.
std::vector<std::vector<std::string>> tabRows(const std::string& text);
// The driver's "<size>\t<path>\t<written>" rows, by path.
struct OutRow {
    uint64_t size = 0;
    std::string written;  // "-" when nothing was written
};
std::map<std::string, OutRow> outRowsByPath(const std::string& text);

// A loop device over an image for the life of the object, made by losetup
// with options (e.g. {"-r"}, {"-b", "4096"}) given before the image; path()
// is empty where loop devices cannot be made (not root, no losetup).
class LoopDevice {
public:
    LoopDevice(const std::string& image, const std::vector<std::string>& options);
    ~LoopDevice();
    LoopDevice(const LoopDevice&) = delete;
    LoopDevice& operator=(const LoopDevice&) = delete;
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

std::vector<uint8_t> readFile(const std::string& path);
bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes);
bool writeFile(const std::string& path, const std::string& text);
// Makes a sparse file of the given size.
bool makeSparseFile(const std::string& path, uint64_t size);
// Writes bytes into an existing file at an offset.
bool patchFile(const std::string& path, uint64_t offset, const std::vector<uint8_t>& bytes);
// Deterministic pseudo-random bytes.
std::vector<uint8_t> patternBytes(size_t size, uint32_t seed);

// Path inside ../shared/realdata, or empty when the folder is absent.
std::string realDataPath(const std::string& relative);

// The calling thread's kernel id, and the bytes a thread of this process
// has read so far (its rchar counter); -1 when the counter cannot be read.
long currentThreadId();
int64_t threadBytesRead(long tid);

}  // namespace kx::test

// Skips the current test with a clear message when a real-data file is absent.
#define KX_REQUIRE_REALDATA(var, rel)                                                        \
    const std::string var = ::kx::test::realDataPath(rel);                                   \
    if (var.empty())                                                                         \
    GTEST_SKIP() << "real data " << (rel) << " is absent (../shared/realdata not present)"

#define KX_REQUIRE_TOOL(name)                                                                \
    if (!::kx::test::haveTool(name))                                                         \
    GTEST_SKIP() << "tool " << (name) << " is not installed"
