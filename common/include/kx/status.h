#pragma once
// Outcome of an internal operation. A sweep counts and skips Corrupt items and
// stops on IoError or Cancelled; nothing turns a failure into success.
#include <utility>

namespace kx {

enum class Status { Ok, NotThisFs, Corrupt, IoError, NoMemory, Cancelled };

const char* statusName(Status s);

// A value or the reason there is none.
template <typename T>
class Expected {
public:
    Expected(T value) : m_value(std::move(value)), m_status(Status::Ok) {}  // NOLINT: implicit by design
    Expected(Status failure) : m_value(), m_status(failure) {}              // NOLINT
    bool ok() const { return m_status == Status::Ok; }
    explicit operator bool() const { return ok(); }
    Status status() const { return m_status; }
    const T& value() const { return m_value; }
    T& value() { return m_value; }
    const T& operator*() const { return m_value; }
    T& operator*() { return m_value; }
    const T* operator->() const { return &m_value; }
    T* operator->() { return &m_value; }

private:
    T m_value;
    Status m_status;
};

inline const char* statusName(Status s)
{
    switch (s) {
    case Status::Ok: return "ok";
    case Status::NotThisFs: return "not this file system";
    case Status::Corrupt: return "corrupt";
    case Status::IoError: return "i/o error";
    case Status::NoMemory: return "no memory";
    case Status::Cancelled: return "cancelled";
    }
    return "?";
}

}  // namespace kx
