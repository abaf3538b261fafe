#pragma once
// Reading files out of a backup folder, which is untrusted like a disk: only
// regular files whose folder is a real folder (no symbolic link, FIFO or
// device), and property lists only once their expansion is known to be small.
#include <plist/plist.h>

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

// Bounds of a property list's expansion.
constexpr size_t kBackupPlistMaxNodes = 1000000;
constexpr int kBackupPlistMaxDepth = 128;

// Whether `path` is a regular file (not a link) inside a real folder. `why`
// receives the reason of a refusal.
bool IsPlainBackupFile(const std::string& path, std::string* why = nullptr);
// Read-only descriptor of a plain backup file, or -1. Opened without following
// a link and without blocking, then checked to be the file that was looked at.
int OpenPlainBackupFile(const std::string& path, std::string* why = nullptr);
// The same as a stdio stream ("rb"), or null.
std::FILE* OpenPlainBackupStream(const std::string& path, std::string* why = nullptr);
// The same, telling the thread's sink why a file that exists was refused.
std::FILE* OpenBackupStreamOrTell(const std::string& path);
// The whole file when it is plain and at most maxBytes long.
bool ReadPlainBackupFile(const std::string& path, size_t maxBytes, std::string& out, std::string* why = nullptr);
// Whether `folder` is a folder itself, not a link to one.
bool IsRealBackupFolder(const std::string& folder);
// The same as IsPlainBackupFile, telling the thread's sink why a file that
// exists was refused (an absent one is not a problem: records may name them).
bool IsPlainBackupFileOrTell(const std::string& path);

// Bound of one folder listing; a backup holds a few hundred thousand files.
constexpr size_t kBackupFolderMaxEntries = 4000000;

// One entry of a folder listing. Names and paths are the file system's bytes.
struct BackupFolderEntry {
    std::string name;
    std::string path;  // the folder as given, "/" when it lacks one, the name
    bool plain;        // a readable regular file (no link) inside a real folder
};
// The entries of `folder` that are neither folders nor hidden, in the order
// the file system gives; false when it cannot be listed. Every entry that is
// not plain is told to the thread's sink with its reason.
bool ListBackupFolder(const std::string& folder, std::vector<BackupFolderEntry>& out);

// Whether a property list in memory stays within the bounds once parsed: a
// binary one's object table is walked (shared references counted as often as
// they are reached, a cycle refused); an XML one is bounded in depth and nodes.
bool PlistWithinBounds(const char* data, size_t size, std::string* why = nullptr);
// The parsed property list of a plain backup file within the bounds, or null.
plist_t LoadBackupPlist(const std::string& path, size_t maxBytes, std::string* why = nullptr);

// Refusals of the calling thread are collected in `into` while it is set,
// so a worker can tell the user which files it skipped. Gives the previous one.
std::vector<std::string>* SetBackupProblemSink(std::vector<std::string>* into);
// Adds one text to the calling thread's sink (duplicates and overflow dropped).
void ReportBackupProblem(const std::string& text);
