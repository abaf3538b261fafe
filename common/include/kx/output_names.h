#pragma once
// Names of recovered files and folders in the folder the user chose. Disk
// names may be longer than the host allows (255 UTF-8 bytes: 100 CJK
// characters are legal on FAT, NTFS and HFS+), repeat thousands of times, or
// name a file and a folder alike; none of that may lose a find.
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>

namespace kx {

// Longest component the host file systems take, in bytes.
constexpr size_t kMaxComponentBytes = 255;

// The name sanitised and shortened to maxBytes of UTF-8 (cut at a character
// boundary) keeping its extension; `number` > 1 adds " (number)" before the
// extension, inside the same limit.
std::string fitComponent(std::string_view name, unsigned number = 1, size_t maxBytes = kMaxComponentBytes);

// Picks the output names of one copy-out. Remembers, per folder and name, the
// next number to try, so many finds of one name cost one look each; looks
// never follow symbolic links (a link in the way is a taken name).
class OutputNamer {
public:
    explicit OutputNamer(size_t maxBytes = kMaxComponentBytes) : m_max(maxBytes) {}

    // A path in dir for a new file named `name` that nothing occupies now:
    // "name.ext", "name (2).ext", ... Empty when no free name is left. The
    // caller creates it exclusively (O_EXCL) and asks again if it lost a race.
    std::string freeFilePath(const std::string& dir, std::string_view name);

    // The folder `name` inside dir, made when missing: the folder already
    // given for that name in this copy-out, an existing real folder, or
    // "name (2)", ... when a file, a link or anything else holds the name.
    // Empty when it cannot be made.
    std::string folderPath(const std::string& dir, std::string_view name);

private:
    std::string candidate(const std::string& dir, std::string_view name, unsigned number) const;
    size_t m_max;
    std::unordered_map<std::string, unsigned> m_nextFree;     // dir + '\0' + name -> number
    std::unordered_map<std::string, std::string> m_folders;   // dir + '\0' + name -> folder path
};

}  // namespace kx
