#pragma once
// NTFS images whose deleted files are not laid out plainly: files of a
// compressed folder (several compression units: compressible, incompressible,
// all zeros, a short last one), and a file fragmented into so many runs that
// its file name and part of its data live in extension records reached
// through its attribute list. Built with mkntfs and the libntfs-3g fixture
// helper; the results are meant to be compared with the peer's icat.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kx::test {

constexpr uint64_t kCompressionUnitBytes = 65536;  // 16 clusters of 4 KiB

struct NtfsDataImage {
    std::string path;
    // Deleted files by name (they all sit in one folder) -> their bytes.
    std::map<std::string, std::vector<uint8_t>> deleted;
    // Files kept (live) by path -> their bytes.
    std::map<std::string, std::vector<uint8_t>> live;
    std::string error;  // why the image could not be built
};

// 16 MiB, 4 KiB clusters: folder /cz carries the compressed attribute and
// holds "units.txt" (text unit, random unit, zero unit, text unit, 10,000-byte
// compressed last unit), "plain-tail.bin" (two text units and an incompressible
// 20,000-byte last unit stored plain) and "small.txt" (resident), all deleted,
// and "kept.txt" (like units.txt, live).
NtfsDataImage makeNtfsCompressedImage(const std::string& path, const std::string& scratchDir);

// 16 MiB, 4 KiB clusters: deleted files whose initialized size is below their
// data size, their clusters past it holding bytes that are not the file's:
// "/vdl/ten.bin" (100,000 bytes, 10,000 written), "/vdl/none.bin" (42,595
// bytes, none written) and, written compressed, "/vdlc/packed.txt" (150,000
// bytes of text, 70,000 written: the cut falls inside the second unit).
// `deleted` holds what the file system gives: the written bytes, then zeros.
NtfsDataImage makeNtfsValidLengthImage(const std::string& path, const std::string& scratchDir);
// The written part of each of those files, then zeros: what a reader must give.
std::vector<uint8_t> validPrefix(const std::vector<uint8_t>& stored, uint64_t valid);

// Data sizes a record states against the 12,288 bytes (three 4 KiB clusters)
// allocated to a 12,000-byte file: below, at and one past the allocation,
// then damage as large as the field holds.
struct ClaimedSize {
    const char* name;  // the file's name in /sz
    uint64_t size;
};
constexpr uint64_t kClaimedAllocation = 12288;
const std::vector<ClaimedSize>& claimedSizes();
// 8 MiB, 4 KiB clusters: one 12,000-byte file per entry of claimedSizes() in
// /sz, its record then stating that data size (nothing else changed), and
// then deleted unless `live`. `deleted` (or `live`, by path) holds what a
// reader must give: up to the data size, never past the allocation; the
// bytes past the 12,000 written are zeros.
NtfsDataImage makeNtfsClaimedSizeImage(const std::string& path, const std::string& scratchDir, bool live = false);

// Byte offset in the image of a deleted file's first stored cluster of
// compression unit `unit` (the unit must hold stored clusters); 0 when not found.
uint64_t compressedUnitOffset(const std::string& image, uint64_t record, uint64_t unit);

// 16 MiB, 4 KiB clusters, filled with one-cluster files of which those on odd
// clusters were removed; then "frag.bin" (2,000,000 bytes written in 4 KiB
// pieces, about 490 runs) whose attribute list puts its file name and its
// data from some VCN on into extension records. The file is then deleted as
// the system does it, records kept whole: the base and its extension records
// are marked free and their sequence numbers advanced.
struct NtfsListImage {
    std::string path;
    std::vector<uint8_t> bytes;     // frag.bin
    uint64_t base = 0;              // its base record
    uint64_t nameRecord = 0;        // the extension record that holds its name
    uint64_t dataRecord = 0;        // the extension record that holds data from a VCN above 0
    std::string error;
};
NtfsListImage makeNtfsListImage(const std::string& path, const std::string& scratchDir);
// The same with the odd fill files emptied instead of removed (frag.bin is
// then the one deleted file), frag.bin 2,457,723 bytes, deleted by libntfs-3g
// as everyday use does: the deletion empties its extension records, its name
// with them, and drops the list entry of its last extent, so only what the
// base and its first extension map survives.
NtfsListImage makeNtfsEmptiedListImage(const std::string& path, const std::string& scratchDir);

// A nearly full volume whose MFT grew through single-cluster holes into so
// many runs that record 0's attribute list carries them on in an extension
// record: filled with one-cluster files of which those on odd clusters were
// emptied, then small files (a few hundred bytes each, all different) added
// to /many until the MFT went on. 4 KiB clusters: 16 MiB and 3,000 files;
// 64 KiB clusters: 40 MiB and up to 18,000. Of the files whose records lie
// past what record 0 maps itself, every fortieth is deleted (the only
// deleted files of the volume).
struct NtfsMftListImage {
    std::string path;
    uint64_t firstUnmapped = 0;  // records from here on are mapped only through the extension
    uint64_t folder = 0;         // the record of /many
    // Paths ("many/eN") of files past firstUnmapped -> their bytes and records.
    std::map<std::string, std::vector<uint8_t>> live, deleted;
    std::map<std::string, uint64_t> records;
    std::string error;
};
NtfsMftListImage makeNtfsMftListImage(const std::string& path, const std::string& scratchDir, int clusterSize = 4096);

// Deleted files whose base record keeps its data but neither a file name nor
// an attribute list, as libntfs-3g leaves them: a later name of the file did
// not fit its full base record and went to an extension record; once the
// names were removed, the emptied extension record was freed and the list
// dropped. Each shape is one such file on its own 8 MiB (16 MiB when
// compressed) volume of 4 KiB clusters.
struct NamelessShape {
    const char* name;
    bool peerLists;  // fls lists the record as an orphan (not the compressed one)
};
const std::vector<NamelessShape>& namelessShapes();
struct NtfsNamelessImage {
    std::string path;
    uint64_t record = 0;          // the base record
    std::vector<uint8_t> bytes;   // the file's bytes
    std::string error;
};
NtfsNamelessImage makeNtfsNamelessImage(const std::string& path, const std::string& scratchDir, const std::string& shape);

// Record 0's attribute list of an image whose MFT goes on in an extension
// record (makeNtfsMftListImage), resident or in a cluster of its own: where
// its entry for the MFT's data from a VCN above 0 lies in the image (type 0,
// length 4, lowest VCN 8, reference 16), where in record 0 the list's size
// and (non-resident) the low byte of its run's cluster lie, and the
// extension record the entry names; found false when there is none.
struct MftListPlace {
    bool found = false;
    uint64_t entryAt = 0;         // in the image
    size_t entryInList = 0;       // the entry's offset in the list's value
    size_t sizeField = 0;         // in record 0: the value length, or the data size
    size_t runClusterByte = 0;    // in record 0: 0 when the list is resident
    uint64_t extension = 0;
};
MftListPlace mftListPlace(const std::string& image);
// Writes one byte at an offset inside an MFT record as stored, wherever it
// lies: a byte under a sector's update-sequence word goes to the sequence
// array, so the record still reads back whole.
bool patchRecordByte(const std::string& image, uint64_t record, size_t offset, uint8_t value);
// The byte at an offset inside a record as read back (fixups applied).
uint8_t recordByte(const std::string& image, uint64_t record, size_t offset);

// Sets the attribute flags of the unnamed data attribute of a record (0x4000
// encrypted); false when the field cannot be patched in place.
bool setDataFlags(const std::string& image, uint64_t record, uint16_t flags);

// Marks MFT record `number` of an NTFS image in use (or free) and sets its
// sequence number: a record reused by another file since.
bool setRecordState(const std::string& image, uint64_t number, bool inUse, uint16_t sequence);
// The sequence number of a record; 0 when it cannot be read.
uint16_t recordSequence(const std::string& image, uint64_t number);

// Whether an image holds an MFT record (at a 1 KiB place, wherever it lies)
// whose bytes hold the name (given as ASCII, stored as UTF-16LE): the record
// of a file of a former volume that nothing wrote over.
bool hasRecordNamed(const std::vector<uint8_t>& image, const std::string& name);

}  // namespace kx::test
