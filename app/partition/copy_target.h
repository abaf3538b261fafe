#pragma once
// Where a copy-out may write: a destination on the disk that holds the
// partition being recovered is refused (a write there can land on the very
// blocks being read), and every disk-derived name becomes one safe path
// component under a path that exists nowhere yet.
#include <QString>

struct Physics_Device_Struct;

// True when the folder (or its nearest existing ancestor) lies on the disk:
// on the block device itself, on one of its partitions, on a mapping stacked
// over them, or, for a disk image, on a loop device backed by that image.
bool DestinationOnDisk(const QString& destination, const Physics_Device_Struct* disk);
bool DestinationOnDiskPath(const QString& destination, const QString& diskPath);

// One path component made from a name read from a disk.
QString SafeComponent(const QString& name);
// folder + "/" + the safe name, or "stem (2).ext" and so on when taken;
// empty when no free name was found.
QString UniqueOutputFile(const QString& folder, const QString& name);
