#pragma once
// Manifest.mbdb, the file index of a backup, and the hashed names under which
// the backed-up files lie in the backup folder.
#include <QtGlobal>

#include <cstdio>
#include <string>

// One record of the walk: the file position just after the record, the
// manifest's size, the record's domain and path (valid during the call only),
// and the caller's pointer. A non-zero result ends the walk.
typedef int (*MbdbCallback)(quint64 position, quint64 fileSize, const char* domain, const char* path, void* user);

// One whole record of a checked walk, with what its fixed block says.
struct MbdbRecord {
    quint64 position = 0;  // just after the record
    quint64 fileSize = 0;  // of the manifest
    std::string domain;
    std::string path;
    quint16 mode = 0;
    quint64 size = 0;  // of the backed-up file, as the record gives it
    bool IsRegularFile() const;
};
typedef int (*MbdbRecordCallback)(const MbdbRecord& record, void* user);
// A record as the plain walk's callback gives it (mode and size unknown, 0).
MbdbRecord MbdbRecordOf(quint64 position, quint64 fileSize, const char* domain, const char* path);

// How much of the manifest a checked walk could read.
struct MbdbWalkResult {
    enum class State { Whole, Partial, Unreadable };
    State state = State::Whole;
    quint64 records = 0;  // whole records read, repeats included
    quint64 repeats = 0;  // records whose domain and path came before
    bool stopped = false; // the callback asked to stop
    std::string reason;   // why the manifest could not be read whole
};

class mbdbcodec {
public:
    // Walks every record of the manifest; the file is only ever read. A
    // record cut short is still handed over as far as it was read.
    void ParseMbdb(const char* mbdbPath, MbdbCallback callback, void* user);
    // The walk checked against the file: the header must be there, and a
    // record whose lengths run past the end ends the walk unreported; with
    // `once`, a domain and path that came before are passed over.
    MbdbWalkResult WalkMbdb(const char* mbdbPath, MbdbRecordCallback callback, void* user, bool once);
    // One length-prefixed string (big-endian u16; 0 and 0xFFFF are empty).
    std::string ReadString(FILE* file);
    // Swaps `count` bytes in place unless the host is big-endian.
    static void ReverseBytes(void* data, int count);
};

// SHA-1 (FIPS 180-1) of `length` bytes into the 20 bytes at `hash`.
void calc_sha1(const void* src, int length, unsigned char* hash);
// One 64-byte block: expands `w` (80 words, the first 16 filled) and adds the
// result to the 5-word state.
void innerHash(unsigned* state, unsigned* w);
unsigned rol(unsigned value, unsigned steps);
void clearWBuffert(unsigned* w);

// The 40 lower-case hexadecimal digits of SHA-1(domain + "-" + path).
std::string MbdbContentName(const std::string& domain, const std::string& path);
// The folder part of the manifest's path followed by that name.
std::string MbdbContentPath(const char* mbdbPath, const std::string& domain, const std::string& path);
// Tells the thread's sink why the manifest at `mbdbPath` was not read whole
// ("Skipped" when nothing was read, "Read only part of" otherwise).
void TellMbdbWalk(const std::string& mbdbPath, const MbdbWalkResult& walk);
