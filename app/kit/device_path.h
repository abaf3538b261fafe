#pragma once
// The file a device record was opened from. The record's path field holds at
// most 99 characters, so a long image path comes back cut; the open
// descriptor names the file whole.
#include <QString>

#include <Dunmarrow/Dunmarrow.h>

QString DeviceFilePath(const Physics_Device_Struct* device);
// The last component of it: "sda" for a disk, the file name of an image.
QString DeviceFileName(const Physics_Device_Struct* device);
