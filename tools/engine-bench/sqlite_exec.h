// The benchmarks' SQLite statements that return no rows; a failure ends the run.
#pragma once

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>

namespace bench {

inline void Exec(sqlite3* db, const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::fprintf(stderr, "sqlite: %s: %s\n", sql, err ? err : "?");
    std::exit(1);
  }
}

}  // namespace bench
