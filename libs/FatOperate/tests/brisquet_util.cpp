#include "brisquet_util.h"

#include <algorithm>
#include <cctype>
#include <sstream>

namespace brisquet_test {

std::string nameOf(const tagStFatInfo* r)
{
    return kx::utf16ToUtf8(r->name, wcslen_l(r->name));
}

std::vector<Find> flatten(tagStLinkNode* first)
{
    // Path of a node: the chain of parent nodes, each named by the record that points at it.
    std::map<const tagStLinkNode*, std::string> paths;
    std::vector<Find> out;
    for (tagStLinkNode* n = first; n; n = n->next) {
        std::string base;
        if (n->parent && n->parent != n) {
            const auto it = paths.find(n->parent);
            base = it == paths.end() ? "?" : it->second;
            for (tagStFatInfo** e = n->parent->entries; *e; ++e)
                if ((*e)->is_dir && (*e)->start_cluster == n->start_cluster)
                    base += (base.empty() ? "" : "/") + nameOf(*e);
        }
        paths[n] = base;
        for (tagStFatInfo** e = n->entries; *e; ++e) {
            Find f;
            f.path = (base.empty() ? "" : base + "/") + nameOf(*e);
            f.size = (*e)->size;
            f.start = (*e)->start_cluster;
            f.isDir = (*e)->is_dir;
            f.rec = *e;
            out.push_back(f);
        }
    }
    return out;
}

std::vector<uint8_t> readAll(tagStFatInfo* r, uint32_t blockSize)
{
    std::vector<uint8_t> out;
    std::vector<uint8_t> buf(blockSize);
    uint64_t position = 0;
    uint32_t left = r->size;
    while (left) {
        const uint32_t n = std::min(left, blockSize);
        EXPECT_TRUE(fat_readfile(r, buf.data(), n, &position));
        out.insert(out.end(), buf.begin(), buf.begin() + n);
        left -= n;
    }
    return out;
}

std::vector<PeerEntry> flsDeleted(const std::string& image, bool withOrphans)
{
    const auto r = kx::test::run({"fls", "-r", "-d", "-l", "-p", image});
    std::vector<PeerEntry> out;
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> cols;
        std::stringstream ss(line);
        std::string c;
        while (std::getline(ss, c, '\t'))
            cols.push_back(c);
        if (cols.size() < 7)
            continue;
        PeerEntry e;
        // "d/d", or "-/d" for a folder the peer found by its content.
        e.isDir = cols[0].size() > 2 && cols[0][2] == 'd';
        const size_t star = cols[0].find("* ");
        if (star == std::string::npos)
            continue;
        e.inode = std::stoull(cols[0].substr(star + 2));
        e.path = cols[1];
        e.size = std::stoull(cols[6]);
        if (!withOrphans && e.path.rfind("$OrphanFiles", 0) == 0)
            continue;
        out.push_back(e);
    }
    return out;
}

uint32_t istatCluster(const std::string& image, uint64_t inode)
{
    const auto layout = kx::test::readFatLayout(image);
    const auto r = kx::test::run({"istat", image, std::to_string(inode)});
    const size_t at = r.out.find("Sectors:");
    if (!layout || at == std::string::npos)
        return 0;
    std::istringstream in(r.out.substr(at + 8));
    uint64_t sector = 0;
    if (!(in >> sector) || sector == 0)
        return 0;
    const uint64_t dataSector = layout->dataStart / layout->bytesPerSector;
    return static_cast<uint32_t>((sector - dataSector) / layout->sectorsPerCluster + 2);
}

bool sameName(const std::string& ours, const std::string& peer)
{
    std::string a = ours, b = peer;
    const std::string e5 = "\xC3\xA5";  // U+00E5 in UTF-8
    if (a.rfind(e5, 0) == 0 && !b.empty() && b[0] == '_')
        a = "_" + a.substr(e5.size());
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::string lastComponent(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void collectCallback(void* record, int kind, void* context)
{
    if (kind == SCAN_FAT)
        static_cast<Collected*>(context)->records.push_back(static_cast<tagStFatInfo*>(record));
}

}  // namespace brisquet_test
