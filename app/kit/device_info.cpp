#include "device_info.h"

QDeviceInfo::QDeviceInfo() : locked(false) {}

QDeviceInfo::~QDeviceInfo() = default;
