#pragma once
// Worker-to-GUI hand-over of found records in batches. The worker appends;
// the owner (an adapter on the GUI thread) posts one queued call when a batch
// is full and takes batches on its own tick, so the worker never waits for a
// record to be placed. A worker that runs far ahead of the GUI waits at the
// cap instead of growing the queue, unless the queue is held (a paused run
// places nothing and must not hold its engine here) or closed.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

template <typename Item>
class BatchHandOver {
public:
    static constexpr size_t kBatchItems = 4096;
    static constexpr size_t kCapItems = 4 * kBatchItems;

    // Worker thread. True when the caller must post one queued call: a full
    // batch waits and no earlier call is still on its way.
    bool append(Item item)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_room.wait(lock, [this] { return m_pending.size() < kCapItems || m_held || m_closed; });
        if (m_closed)
            return false;
        m_pending.push_back(std::move(item));
        ++m_appended;
        return claimCall(kBatchItems);
    }

    // Worker thread, at the end of a run: true when a call must carry the rest.
    bool flush()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return claimCall(1);
    }

    // GUI thread: at most limit items in arrival order; nothing while held
    // unless evenHeld (a stop places what was handed over).
    std::vector<Item> take(size_t limit, bool evenHeld = false)
    {
        std::vector<Item> out;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            if ((m_held && !evenHeld) || m_pending.empty())
                return out;
            if (m_pending.size() <= limit) {
                out.swap(m_pending);
            } else {
                out.assign(std::make_move_iterator(m_pending.begin()),
                           std::make_move_iterator(m_pending.begin() + static_cast<std::ptrdiff_t>(limit)));
                m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(limit));
            }
        }
        m_room.notify_all();
        return out;
    }

    // GUI thread, when the posted call arrives: later appends may post again.
    // True when a full batch is still waiting (the caller posts once more).
    bool callArrived()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_callPosted = false;
        return !m_held && claimCall(kBatchItems);
    }

    void setHeld(bool held)
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_held = held;
        }
        m_room.notify_all();
    }

    // Forgets what waits (the list it points into is rebuilt or released).
    void discard()
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_pending.clear();
        }
        m_room.notify_all();
    }

    // No more items are taken; a worker waiting at the cap goes on.
    void close()
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_closed = true;
            m_pending.clear();
        }
        m_room.notify_all();
    }

    void reopen()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_closed = false;
    }

    size_t pending() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_pending.size();
    }

    uint64_t appended() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_appended;
    }

private:
    bool claimCall(size_t atLeast)
    {
        if (m_callPosted || m_pending.size() < atLeast)
            return false;
        m_callPosted = true;
        return true;
    }

    mutable std::mutex m_lock;
    std::condition_variable m_room;
    std::vector<Item> m_pending;
    uint64_t m_appended = 0;
    bool m_callPosted = false;
    bool m_held = false;
    bool m_closed = false;
};
