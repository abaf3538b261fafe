#pragma once
// The one progress meter of the sweeps and engines, over the progress word:
// the work done moves the word from 0 to 99 (never back, never over a stop
// request); 100 is left to the normal end (ExportsData_Finish).
#include <cstdint>

namespace kx {

class ProgressMeter {
public:
    static constexpr int kSweepSpan = 99;

    static constexpr int kWholeSpan = 100;

    explicit ProgressMeter(uint64_t total = 0) : m_total(total) {}
    void reset(uint64_t total)
    {
        m_total = total;
        m_points = 0;
    }
    // For a sweep whose total grows as it goes: the points already shown stay.
    void setTotal(uint64_t total) { m_total = total; }
    // Raises the word to done's share of the total; false once a stop is
    // requested (the sweep should end).
    bool advance(uint64_t done);
    // Raises the word by at most one point, while done's share in hundredths
    // is ahead of it: a walk whose share jumps (one root entry holding a
    // large subtree) catches up one point per entry. False once a stop is
    // requested.
    bool creep(uint64_t done);
    int points() const { return m_points; }

    // done's share of total in points 0..span; 0 for an empty total.
    static int share(uint64_t done, uint64_t total, int span = kSweepSpan);

    // True when the word holds a stop request (or a finished sweep's 100);
    // a paused sweep waits here (and in advance, creep) until it goes on.
    static bool stopRequested();

private:
    uint64_t m_total = 0;
    int m_points = 0;
};

}  // namespace kx
