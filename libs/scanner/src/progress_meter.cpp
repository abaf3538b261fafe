/*
 * Turns work done into points on the shared progress word, whose Advance and Poll results tell
 * callers about a stop.
 */
#include "kx/progress_meter.h"

#include <algorithm>

#include "Dunmarrow/Dunmarrow.h"

namespace kx {

int ProgressMeter::share(uint64_t done, uint64_t total, int span)
{
    if (total == 0 || span <= 0)
        return 0;
    done = std::min(done, total);
    // 128 bits keep the product from overflowing; 50 of 100 over 99 points is 4950 / 100 = 49.
    return static_cast<int>(static_cast<unsigned __int128>(done) * static_cast<unsigned>(span) / total);
}

bool ProgressMeter::advance(uint64_t done)
{
    m_points = std::max(m_points, share(done, m_total));
    return ExportsData_Advance(m_points) != 0;
}

bool ProgressMeter::creep(uint64_t done)
{
    if (share(done, m_total, kWholeSpan) > m_points)
        ++m_points;
    return ExportsData_Advance(m_points) != 0;
}

bool ProgressMeter::stopRequested()
{
    return ExportsData_Poll() > kSweepSpan;
}

}  // namespace kx
