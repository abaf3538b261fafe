#pragma once
// Debug trace lines of the base library. They go to standard output only when
// KESTRIX_TRACE is set, so tools that print results on standard output (the
// bench driver) stay parseable.
namespace kx::dunmarrow {
void trace(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
}
