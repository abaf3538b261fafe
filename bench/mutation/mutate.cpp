// kx-mutation-mutate IMAGE SEED AREAS: changes 1 to 64 bytes of IMAGE in place,
// inside the metadata areas listed in the file AREAS ("<offset> <length>" per
// line, absolute in IMAGE). The same seed always gives the same changes. Prints
// one line per changed byte run: "<offset> <old hex> -> <new hex>".
#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr unsigned kMaxChanged = 64;

struct Area {
    uint64_t offset;
    uint64_t length;
};

// splitmix64: small, fast and the same everywhere.
class Rng {
public:
    explicit Rng(uint64_t seed) : m_state(seed) {}
    uint64_t next()
    {
        uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    uint64_t below(uint64_t n) { return n ? next() % n : 0; }

private:
    uint64_t m_state;
};

std::vector<Area> readAreas(const char* path)
{
    std::vector<Area> out;
    FILE* f = std::fopen(path, "r");
    if (!f)
        return out;
    unsigned long long off = 0, len = 0;
    while (std::fscanf(f, "%llu %llu", &off, &len) == 2)
        if (len > 0)
            out.push_back({off, len});
    std::fclose(f);
    return out;
}

// Values that tend to reach edge cases: zero, all ones, sign bits, small counts.
uint64_t edgeValue(Rng& rng)
{
    static const uint64_t kEdges[] = {0,          1,          2,          0x7F,       0x80,       0xFF,
                                      0x7FFF,     0x8000,     0xFFFF,     0x7FFFFFFF, 0x80000000, 0xFFFFFFFF,
                                      0x10000,    0x1000,     0x200,      ~0ull,      ~0ull >> 1, 1ull << 63};
    return kEdges[rng.below(sizeof kEdges / sizeof kEdges[0])];
}

struct Change {
    uint64_t offset;
    std::vector<uint8_t> bytes;
};

// One of three kinds: scattered random bytes, one run of random bytes, or
// edge values written over aligned 1/2/4/8-byte fields.
std::vector<Change> plan(Rng& rng, const std::vector<Area>& areas)
{
    std::vector<Change> out;
    const unsigned budget = 1 + static_cast<unsigned>(rng.below(kMaxChanged));
    const unsigned kind = static_cast<unsigned>(rng.below(3));
    unsigned used = 0;
    while (used < budget) {
        const Area& a = areas[rng.below(areas.size())];
        Change c;
        if (kind == 0) {
            c.offset = a.offset + rng.below(a.length);
            c.bytes.push_back(static_cast<uint8_t>(rng.next()));
        } else if (kind == 1) {
            const uint64_t len = std::min<uint64_t>(budget - used, a.length);
            c.offset = a.offset + rng.below(a.length - len + 1);
            for (uint64_t i = 0; i < len; ++i)
                c.bytes.push_back(static_cast<uint8_t>(rng.next()));
        } else {
            uint64_t width = uint64_t{1} << rng.below(4);
            width = std::min<uint64_t>({width, budget - used, a.length});
            const uint64_t slots = a.length / width;
            c.offset = a.offset + rng.below(slots) * width;
            const uint64_t v = edgeValue(rng);
            for (uint64_t i = 0; i < width; ++i)
                c.bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
        }
        used += static_cast<unsigned>(c.bytes.size());
        out.push_back(std::move(c));
    }
    return out;
}

bool apply(FILE* f, const Change& c)
{
    std::vector<uint8_t> old(c.bytes.size());
    if (fseeko(f, static_cast<off_t>(c.offset), SEEK_SET) != 0 || std::fread(old.data(), 1, old.size(), f) != old.size())
        return false;
    if (fseeko(f, static_cast<off_t>(c.offset), SEEK_SET) != 0 ||
        std::fwrite(c.bytes.data(), 1, c.bytes.size(), f) != c.bytes.size())
        return false;
    std::printf("%" PRIu64 " ", c.offset);
    for (uint8_t b : old)
        std::printf("%02x", b);
    std::printf(" -> ");
    for (uint8_t b : c.bytes)
        std::printf("%02x", b);
    std::printf("\n");
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s IMAGE SEED AREAS\n", argv[0]);
        return 2;
    }
    const std::vector<Area> areas = readAreas(argv[3]);
    if (areas.empty()) {
        std::fprintf(stderr, "no areas in %s\n", argv[3]);
        return 2;
    }
    Rng rng(std::strtoull(argv[2], nullptr, 0));
    FILE* f = std::fopen(argv[1], "r+b");
    if (!f) {
        std::perror(argv[1]);
        return 1;
    }
    bool ok = true;
    for (const Change& c : plan(rng, areas))
        ok = apply(f, c) && ok;
    ok = std::fclose(f) == 0 && ok;
    return ok ? 0 : 1;
}
