#pragma once
// Small helpers of the raw-scan pages: picture paths, size texts, output
// names, the private preview folder, and the test that a destination lies on
// the partition being recovered.
#include <QIcon>
#include <QString>

#include <cstdint>

#include "scan_types.h"

class QWidget;

namespace raw {

// Bounds on what the engine hands back: a broken result set cannot loop us.
constexpr int kMaxTypes = 4096;
constexpr int kMaxFindsPerType = 10000000;
// Previews and thumbnails copy on the GUI thread: larger finds are not read there.
constexpr uint64_t kPreviewLimit = 31457280;  // 30 MiB
// Copy block when the partition has none of its own, and the largest one used.
constexpr uint64_t kDefaultBlock = 65536;
constexpr uint64_t kMaxBlock = 4u << 20;

QString res(const char* name);

// "%1KB" below 1,000,000 bytes, "%1MB" and "%1GB" with two decimals (decimal units).
QString sizeText(uint64_t bytes);

// The icon of a file type, from its name's suffix (the desktop's theme, else our own).
QIcon iconForType(const QString& type);

// One output path component made safe: no separators, controls, "." or "..".
QString safeName(const QString& name);
// dir/name, or "stem (2).ext" ... when that exists; empty when none is free.
QString uniquePath(const QString& dir, const QString& name);

// A folder of this process only (mode 0700), removed at exit; empty when it
// cannot be made.
QString previewFolder();
// Removes every entry of the folder; the folder stays. Ends after a round that
// removed nothing (an entry that cannot go stays).
bool removeFolderContent(const QString& path);
// The file loads as a picture of at least 2 x 2 pixels.
bool isPicture(const QString& path);

// A modal notice of a failure the user must know of.
void tellFailure(QWidget* parent, const QString& text);

// True when the folder (or its nearest existing parent) lies on the file
// system of this partition: the file system's block device is the
// partition's own (a partition of the partition's disk at its start, the
// whole disk, or a loop device over the disk image at that offset).
// sysRoot is "/sys" outside tests.
bool onScannedPartition(const QString& folder, const Partiton_Struct* part, const QString& sysRoot = QStringLiteral("/sys"));

}  // namespace raw
