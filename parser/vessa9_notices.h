// Source positions and the notice tracker through which every compiler stage
// reports its errors and warnings.
#pragma once

#include <cstdint>

#include "parser/vessa9_gc_types.h"

// A 1-based line, the column of the token's first byte and the token's length
// in bytes; {0, 0, 0} by default.
class Position {
 public:
  Position() = default;
  Position(int32_t l, int32_t c, int32_t len) : line(l), column(c), length(len) {}
  virtual ~Position() = default;
  Position(const Position&) = default;
  Position& operator=(const Position&) = default;

  int32_t line = 0;
  int32_t column = 0;
  int32_t length = 0;
};

namespace expr {

// Notice codes of the stages.
constexpr int32_t kParserNoticeCode = -9951;
constexpr int32_t kImplicitConcatenationCode = -9938;
constexpr int32_t kStageNoticeCode = -1;

class NoticeTracker {
 public:
  enum Kind : int32_t { kError = 1, kWarning = 2 };

  struct info_t {
    int32_t kind;
    int32_t code;
    gcstring message;
    Position position;
  };

  NoticeTracker() = default;
  // Empties both lists so that the tracker can be reused.
  virtual void Reset();

  void AddError(int32_t code, const char* message, const Position& position);
  void AddWarning(int32_t code, const char* message, const Position& position);

  // Notices in the order reported; readable by the stage's owner. Other stages
  // may append records of the same shape directly. The tracker may live on the
  // ordinary heap: the lists are traced by the collector and freed with it.
  tracedvector<info_t> errors;
  tracedvector<info_t> warnings;

  // Not virtual: the stages that need polymorphic destruction add their own.
  ~NoticeTracker() = default;
};

}  // namespace expr
