#pragma once
// Peer checks for the engine tests: the sqlite3 program run read-only on the
// same files under TZ=UTC, and the process's own time zone pinned to UTC.
#include <cstdlib>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include "kx/test_support.h"

namespace kx::iosfix {

inline void pinUtc()
{
    setenv("TZ", "UTC", 1);
    tzset();
}

// Rows printed by the sqlite3 program, one text per row (columns joined by '|').
// The file is opened immutable, as the engines open it, so that the peer does
// not leave -wal or -shm files beside a database in WAL mode.
inline std::vector<std::string> sqliteRows(const std::string& db, const std::string& sql)
{
    const std::string uri = "file:" + db + "?immutable=1";
    const kx::test::RunResult r = kx::test::run({"sqlite3", "-readonly", "-batch", uri, sql}, {"TZ=UTC"});
    std::vector<std::string> rows;
    if (r.status != 0)
        return rows;
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line))
        rows.push_back(line);
    return rows;
}

inline long long sqliteCount(const std::string& db, const std::string& sql)
{
    const std::vector<std::string> rows = sqliteRows(db, sql);
    return rows.empty() ? -1 : std::atoll(rows.front().c_str());
}

}  // namespace kx::iosfix
