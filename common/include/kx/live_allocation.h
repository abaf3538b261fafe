#pragma once
// Implementation notes: one view, per volume, of which allocation units
// (clusters or blocks) the live file system uses now, and of which units
// the deleted finds of a sweep or a reopened scan claim. Every road that
// hands out old data asks it: a deleted file's copy, a reopened scan's, and
// the format-recovery search. Its bytes come from the volume's own record of
// use (a cluster bitmap held whole, or a table read entry by entry); a unit
// whose use cannot be read is "unknown", never free.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kx {

// What a deleted find's claim on its units rests on, beyond the units.
struct ClaimEvidence {
    // When the file was deleted, where the file system records it (0: not recorded).
    uint64_t when = 0;
    // When its data was written, from its creation to its last write, in a
    // unit in which two equal values tell nothing apart (0: not recorded).
    uint64_t created = 0;
    uint64_t written = 0;
    // Units from its first on that the file system records as the file's;
    // the units after them are a guess (read on as contiguous).
    uint64_t recorded = UINT64_MAX;
};

// What a find's units are now.
struct UnitCount {
    uint64_t total = 0;    // units of the find that lie on the volume
    uint64_t inUse = 0;    // of those, used by the live file system
    uint64_t unknown = 0;  // of those, whose use could not be read
    uint64_t claimed = 0;  // of those, claimed by another deleted find that holds them
};

class LiveAllocation {
public:
    // Whether the live volume uses a unit; nothing when that cannot be read.
    using Probe = std::function<std::optional<bool>(uint64_t unit)>;
    enum class Use { Free, Used, Unknown };

    void clear();
    // A bitmap held in memory, bit u in byte u / 8 (least significant first)
    // set for a used unit; piece i stands for bytes [i * pieceBytes, (i + 1) *
    // pieceBytes) and is false when those bytes could not be read.
    void setBitmap(std::vector<uint8_t> bits, std::vector<bool> pieceRead, uint64_t pieceBytes, uint64_t units);
    // Units asked one by one (a table read entry by entry).
    void setProbe(uint64_t units, Probe probe);
    bool known() const { return m_units != 0; }
    uint64_t units() const { return m_units; }

    // Used when any unit of [first, first + count) is used, else Unknown when
    // the use of any cannot be read; units past the volume are no one's.
    Use use(uint64_t first, uint64_t count) const;
    // Adds the units of [first, first + count) that lie on the volume to into.
    void count(uint64_t first, uint64_t count, UnitCount& into) const;

    // Claims alone, over a volume of that many units whose live use is not
    // asked here (every unit's use is unknown).
    void setUnits(uint64_t units);

    // Deleted finds' claims: owner is the file (two finds of one file share
    // it), when its deletion time (0 when the file system does not record it).
    void claim(uint64_t owner, uint64_t first, uint64_t count, uint64_t when);
    void claim(uint64_t owner, uint64_t first, uint64_t count, const ClaimEvidence& evidence);
    // Sorts the claims; asked before the first claimedByOthers.
    void finishClaims();
    void clearClaims();
    size_t claimCount() const { return m_claims.size(); }
    // Units of [first, first + count) that another owner claims and holds.
    // A guess that runs into another file's recorded first unit is evidence
    // against the guess from there on: a unit one of the two claims only past
    // such a point is the other's, unless the times say the guesser was
    // written after it (then nothing settles it). Units both claim alike go to
    // the file created after the other's last write, else to the one deleted
    // later; where nothing says which, both hold them.
    uint64_t claimedByOthers(uint64_t owner, uint64_t first, uint64_t count, uint64_t when) const;
    uint64_t claimedByOthers(uint64_t owner, uint64_t first, uint64_t count, const ClaimEvidence& evidence) const;

    // The other owners' claims on [first, first + count), whoever holds the units.
    struct Rival {
        uint64_t shared = 0;    // units any other owner claims too
        uint64_t owner = 0;     // the other owner claiming the most of them (the lowest on a tie)
        bool sameSpan = false;  // that owner claims exactly these units
    };
    Rival rivalOf(uint64_t owner, uint64_t first, uint64_t count) const;

private:
    std::optional<bool> used(uint64_t unit) const;
    // Where a claim's units stop resting on evidence: at the first unit of
    // another owner's claim that its guessed units [guessFrom, end) reach.
    uint64_t evidenceEnd(uint64_t owner, uint64_t guessFrom, uint64_t end) const;

    struct Claim {
        uint64_t first;
        uint64_t end;
        uint64_t owner;
        ClaimEvidence evidence;
        uint64_t guessFrom;    // the first unit that is a guess (end when none)
        uint64_t evidenceEnd;  // see evidenceEnd(); set by finishClaims
    };
    uint64_t m_units = 0;
    std::vector<uint8_t> m_bits;
    std::vector<bool> m_pieceRead;
    uint64_t m_pieceBytes = 0;
    Probe m_probe;
    std::vector<Claim> m_claims;
    std::vector<uint64_t> m_maxEnd;  // highest end among the claims up to each index
};

// "may hold another file's data: N of M clusters are in use" and its
// companions; empty when nothing of the find is taken. unit names the units
// ("cluster", "block"); recordInUse tells that the find's own record belongs
// to a live file again.
// claimant, when given, names the one other find that shares the claimed
// units with it and nothing settles whose they are: "N of M clusters are
// also claimed by <claimant>".
std::string takenText(const UnitCount& c, bool recordInUse, const char* unit, const std::string& claimant = {});

}  // namespace kx
