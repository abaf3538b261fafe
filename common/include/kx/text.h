#pragma once
// Names read from disks and backups: conversion with explicit lengths, and the
// rules that make a name safe as one component of an output path.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "kx/byte_view.h"

namespace kx {

// UTF-16 code units to UTF-8; unpaired surrogates become U+FFFD. Stops at the
// first NUL unit when stopAtNul is set.
std::string utf16ToUtf8(const uint16_t* units, size_t count, bool stopAtNul = true);
// Little-endian UTF-16 bytes (size / 2 units) to UTF-8.
std::string utf16leToUtf8(ByteView bytes, bool stopAtNul = true);
// Big-endian UTF-16 bytes (HFS+ names) to UTF-8.
std::string utf16beToUtf8(ByteView bytes, bool stopAtNul = true);

// UTF-8 text (up to its NUL) to UTF-16 units, at most maxUnits of them;
// malformed sequences become U+FFFD.
std::u16string utf8ToUtf16(const char* text, size_t maxUnits);

// One output path component: '/', '\\', NUL and control characters become '_';
// "." and ".." (and an empty name) are prefixed with '_' so that no recovered
// name can climb out of, or stand for, the folder the user chose.
std::string sanitizeComponent(std::string_view name);

// dir + "/" + name, or "stem (2).ext", "stem (3).ext", ... when that exists:
// a copy-out never overwrites a file.
std::string uniqueOutputPath(const std::string& dir, const std::string& name);

}  // namespace kx
