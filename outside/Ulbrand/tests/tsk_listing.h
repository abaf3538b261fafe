#pragma once
// One folder of an HFS+ image as The Sleuth Kit's fls lists it (TSK's own
// "$" metadata entries left out).
#include <cstdint>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kx/test_support.h"

namespace kx::test {

struct TskEntry {
    bool folder = false;
    uint32_t id = 0;
    std::string name;
};

inline std::vector<TskEntry> tskListing(const std::string& image, uint32_t folderId, uint64_t sectorOffset = 0)
{
    std::vector<std::string> argv = {"fls", "-f", "hfs"};
    if (sectorOffset)
        argv.insert(argv.end(), {"-o", std::to_string(sectorOffset)});
    argv.insert(argv.end(), {image, std::to_string(folderId)});
    const RunResult r = run(argv);
    std::vector<TskEntry> out;
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
        // "r/r 18:\tname" or "d/d 17:\tname"
        const size_t colon = line.find(":\t");
        const size_t space = line.find(' ');
        if (colon == std::string::npos || space == std::string::npos || space > colon)
            continue;
        TskEntry e;
        e.folder = line[0] == 'd';
        std::string num = line.substr(space + 1, colon - space - 1);
        if (!num.empty() && num[0] == '*')
            continue;  // deleted names are not live entries
        e.id = static_cast<uint32_t>(std::stoul(num));
        e.name = line.substr(colon + 2);
        if (e.name.empty() || e.name[0] == '$')
            continue;
        out.push_back(e);
    }
    return out;
}

inline std::set<std::string> namesOf(const std::vector<TskEntry>& v)
{
    std::set<std::string> s;
    for (const auto& e : v)
        s.insert(e.name);
    return s;
}

}  // namespace kx::test
