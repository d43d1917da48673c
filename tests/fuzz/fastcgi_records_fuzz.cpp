// libFuzzer target: a FastCGI stream read in pieces the input chooses gives
// the pairs that the unsplit stream gives (raw-body chunks joined) and ends
// the same way, reading nothing outside a record.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/web/fastcgi_record.h"
#include "tests/fuzz/split_points.h"

namespace {

// Answers EAGAIN once at the end of each piece but the last, then closes.
class PieceSource final : public FastCGISource {
 public:
  explicit PieceSource(std::vector<std::string_view> pieces) : pieces_(std::move(pieces)) {}
  ssize_t read(uint8_t* into, uint32_t n, int& error) override {
    while (at_ < pieces_.size() && pieces_[at_].empty() && at_ + 1 < pieces_.size()) {
      ++at_;
      error = EAGAIN;
      return -1;
    }
    if (at_ >= pieces_.size() || pieces_[at_].empty()) return 0;
    std::string_view& piece = pieces_[at_];
    size_t take = std::min<size_t>(n, piece.size());
    std::memcpy(into, piece.data(), take);
    piece.remove_prefix(take);
    return static_cast<ssize_t>(take);
  }

 private:
  std::vector<std::string_view> pieces_;
  size_t at_ = 0;
};

struct Pair {
  std::string name;
  bool isInteger;
  int64_t integer;
  std::string bytes;
};

class VectorSink final : public FastCGISink {
 public:
  std::vector<Pair> pairs;
  size_t count() const override { return pairs.size(); }
  void text(std::string_view name, const uint8_t* value, size_t n) override {
    pairs.push_back({std::string(name), false, 0, std::string(reinterpret_cast<const char*>(value), n)});
  }
  void integer(std::string_view name, int64_t value) override { pairs.push_back({std::string(name), true, value, {}}); }
  size_t extendLast(const uint8_t* value, size_t n) override {
    pairs.back().bytes.append(reinterpret_cast<const char*>(value), n);
    return pairs.back().bytes.size();
  }
};

// The pairs of every invocation in one list, neighbouring STDIN values
// joined, and how reading ended.
std::string readAll(std::vector<std::string_view> stream) {
  PieceSource source(std::move(stream));
  fastcgi_record* state = fastcgi_record::make();
  std::vector<Pair> all;
  FastCGIOutcome outcome;
  for (;;) {
    VectorSink sink;
    int error = 0;
    outcome = state->run(source, sink, error);
    all.insert(all.end(), sink.pairs.begin(), sink.pairs.end());
    // Only the end of a piece blocks, and the next read goes on with the
    // next piece.
    if (outcome == FastCGIOutcome::wouldBlock) continue;
    if (outcome != FastCGIOutcome::delivered && outcome != FastCGIOutcome::rawChunk &&
        outcome != FastCGIOutcome::rawEnd)
      break;
  }
  fastcgi_record::dtor(state);
  std::string text = std::to_string(static_cast<int>(outcome));
  std::string previous;
  for (const Pair& p : all) {
    if (p.name == "V_FCGI_STDIN" && previous == p.name) {
      text += p.bytes;
      continue;
    }
    previous = p.name;
    text += "\n" + p.name + "=" + (p.isInteger ? "#" + std::to_string(p.integer) : p.bytes);
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  SplitInput in = splitInput(data, size);
  if (readAll(pieces(in, false)) != readAll(pieces(in, true))) std::abort();
  return 0;
}
