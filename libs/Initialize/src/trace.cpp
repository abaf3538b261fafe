/*
 * Prints printf-style trace lines, flushed one by one; KESTRIX_TRACE is read once, so later
 * changes have no effect.
 */
#include "trace.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace kx::dunmarrow {

void trace(const char* fmt, ...)
{
    static const bool enabled = std::getenv("KESTRIX_TRACE") != nullptr;
    if (!enabled)
        return;
    va_list ap;
    va_start(ap, fmt);
    std::vprintf(fmt, ap);
    va_end(ap);
    std::fflush(stdout);
}

}  // namespace kx::dunmarrow
