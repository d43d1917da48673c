// Running SQL on a connection: the busy-attempt loop, a text of statements
// run one after the other, and the row state that hands column descriptions
// and rows to the request's result sets.
#pragma once

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/public/vessa9_capi.h"

namespace sqliteds {

// The busy settings of the process: the sleep after a busy attempt and the
// number of attempts (0 still makes one; a negative number never gives up).
// Tags write them while requests on other threads read them: atomic, so
// each read sees one whole value.
extern std::atomic<int32_t> gSQLiteSleepMillis;
extern std::atomic<int32_t> gSQLiteSleepTries;

// Runs attempt until it answers something other than SQLITE_BUSY or the
// attempts are spent, sleeping between busy attempts.
template <class Attempt>
int withAttempts(Attempt attempt);
void sleepAfterBusy(int32_t millis);

template <class Attempt>
int withAttempts(Attempt attempt) {
  int32_t tries = gSQLiteSleepTries.load(std::memory_order_relaxed);
  int32_t millis = std::max<int32_t>(gSQLiteSleepMillis.load(std::memory_order_relaxed), 0);
  if (tries == 0) tries = 1;
  for (;;) {
    int rc = attempt();
    if (rc != SQLITE_BUSY) return rc;
    if (tries > 0 && --tries == 0) return rc;
    sleepAfterBusy(millis);
  }
}

// The rows of one statement run into the request's last result set.
struct RowState {
  vessa_request_t_* request = nullptr;
  uint32_t added = 0;
  uint32_t seen = 0;
  int32_t skip = -1;  // -1: none
  int32_t max = -1;   // -1: none
  // Called for each row (hasRow) and once after the last step.
  void take(sqlite3_stmt* statement, bool hasRow);
  // Between statements of one text: the last set's found count, a new set.
  void startNewSet(sqlite3* db);

 private:
  // One row's fields, kept between rows so that a row allocates nothing.
  std::vector<const char*> fields_;
  std::vector<uint32_t> lengths_;
  std::vector<std::array<char, 32>> numbers_;  // the digits of number fields
};

// How a run ended: the SQLite code (SQLITE_OK when every statement ran),
// whether it failed stepping rather than compiling, and the error text.
struct RunResult {
  int code = SQLITE_OK;
  bool inStep = false;
  std::string message;
};

// The failure of an SQL text holding a NUL, which runs nothing: SQLite
// reads a text only up to its first NUL, so that a statement would run cut
// short there (a DELETE without its WHERE).
RunResult nulInSQL();

// Runs every statement of sql in order, in the attempt loop: a busy
// statement is tried again from where it stopped. With newSets each
// statement after the first starts a result set of its own. A transaction
// the text began is rolled back when the text fails.
RunResult runStatements(sqlite3* db, const std::string& sql, RowState& rows, bool newSets);

// Steps a compiled statement to its end in the attempt loop, handing its
// rows to the row state.
RunResult stepStatement(sqlite3* db, sqlite3_stmt* statement, RowState& rows);

}  // namespace sqliteds
