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

class mbdbcodec {
public:
    // Walks every record of the manifest; the file is only ever read.
    void ParseMbdb(const char* mbdbPath, MbdbCallback callback, void* user);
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
