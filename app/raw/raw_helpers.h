#pragma once
// Small helpers of the raw-scan pages: picture paths, size texts, output
// names.
#include <QIcon>
#include <QString>

#include <cstdint>

#include "scan_types.h"

class QWidget;

namespace raw {

// Bounds on what the engine hands back: a broken result set cannot loop us.
constexpr int kMaxTypes = 4096;
constexpr int kMaxFindsPerType = 10000000;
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

// The file loads as a picture of at least 2 x 2 pixels.
bool isPicture(const QString& path);

// A modal notice of a failure the user must know of.
void tellFailure(QWidget* parent, const QString& text);

}  // namespace raw
