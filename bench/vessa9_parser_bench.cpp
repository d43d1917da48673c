// Parsing speed: a generated 1 MB source text through the scanner, driver and
// parse engine; for scale, `php -l` on a PHP file of the same statements when
// a php program is on the PATH (the comparison is skipped otherwise).
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "parser/vessa9_parser.h"

namespace {

constexpr size_t kSourceBytes = 1 << 20;

// The same statements in both languages, repeated up to 1 MB of Vessa text.
struct Sources {
  std::string vessa;
  std::string php = "<?php\n";
  size_t statements = 0;
};

const Sources& sources() {
  static const Sources s = [] {
    Sources out;
    for (int i = 0; out.vessa.size() < kSourceBytes; ++i) {
      std::string n = std::to_string(i);
      out.vessa += "local(x" + n + " = (" + n + " + 3) * 2)\n";
      out.php += "$x" + n + " = (" + n + " + 3) * 2;\n";
      out.vessa += "#x" + n + " = foo(#x" + n + ", 'str" + n + "', " + n + ".5)\n";
      out.php += "$x" + n + " = foo($x" + n + ", 'str" + n + "', " + n + ".5);\n";
      out.vessa += "if(#x" + n + " > 10 && #x" + n + " < 100000) => { bar(#x" + n + ") }\n";
      out.php += "if ($x" + n + " > 10 && $x" + n + " < 100000) { bar($x" + n + "); }\n";
      out.vessa += "define f" + n + "(a, b = 2) => { return #a + #b * 3 }\n";
      out.php += "function f" + n + "($a, $b = 2) { return $a + $b * 3; }\n";
      out.statements += 4;
    }
    return out;
  }();
  return s;
}

void BM_ParseOneMegabyte(benchmark::State& state) {
  const Sources& s = sources();
  for (auto _ : state) {
    expr::Vessa9Parser parser;
    expr::expressionlist_t* tree = parser.parse("bench", s.vessa, 0);
    if (!tree || !parser.errors.empty()) {
      state.SkipWithError("the generated source did not parse");
      break;
    }
    benchmark::DoNotOptimize(tree);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.vessa.size()));
  state.counters["statements"] = double(s.statements);
}
BENCHMARK(BM_ParseOneMegabyte)->Unit(benchmark::kMillisecond);

bool havePhp() { return std::system("command -v php >/dev/null 2>&1") == 0; }

// Syntax check of the PHP twin, start-up of the php process included.
void BM_PhpLintSameStatements(benchmark::State& state) {
  if (!havePhp()) {
    state.SkipWithError("php is not installed");
    return;
  }
  const Sources& s = sources();
  char path[] = "/tmp/vessa9_parser_bench_XXXXXX.php";
  int fd = mkstemps(path, 4);
  if (fd < 0) {
    state.SkipWithError("cannot create the PHP file");
    return;
  }
  close(fd);
  std::ofstream(path, std::ios::binary) << s.php;
  std::string command = std::string("php -l ") + path + " >/dev/null 2>&1";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("php -l failed on the generated file");
      break;
    }
  }
  unlink(path);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(s.php.size()));
}
BENCHMARK(BM_PhpLintSameStatements)->Unit(benchmark::kMillisecond)->UseRealTime();

// php's own start-up, to tell it apart from its parse.
void BM_PhpStartOnly(benchmark::State& state) {
  if (!havePhp()) {
    state.SkipWithError("php is not installed");
    return;
  }
  for (auto _ : state) {
    if (std::system("php -r '' >/dev/null 2>&1") != 0) {
      state.SkipWithError("php failed");
      break;
    }
  }
}
BENCHMARK(BM_PhpStartOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
