// The multipart reader streaming uploads to disk: a 64 MiB upload fed in
// 64 KiB chunks, and a 1 MiB one fed a byte at a time, which must stay
// linear (bytes per second close to the large chunks' rate, not falling
// with the size). The data holds CRs and CR LFs that do not end the part.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "runtime/web/POSTReader.h"

namespace {

std::string uploadBody(size_t size) {
  std::string data(size, 'd');
  for (size_t i = 0; i + 8 < size; i += 4093) data.replace(i, 8, "\r\n--BOx\r");
  return "--BOUNDARY\r\nContent-Disposition: form-data; name=\"f\"; filename=\"big\"\r\n\r\n" + data +
         "\r\n--BOUNDARY--\r\n";
}

struct Folder {
  std::string path;
  Folder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vessa_bench_XXXXXX").string();
    path = mkdtemp(pattern.data());
  }
  ~Folder() { std::filesystem::remove_all(path); }
};

void feed(benchmark::State& state, size_t size, size_t chunk) {
  const std::string body = uploadBody(size);
  Folder folder;
  for (auto _ : state) {
    VP9POSTReader reader("multipart/form-data; boundary=BOUNDARY", folder.path.c_str());
    for (size_t at = 0; at < body.size(); at += chunk)
      reader.AddToBuffer(body.data() + at, std::min(chunk, body.size() - at));
    if (reader.state != VP9POSTReader::state_closed || reader.parts.front().size != size)
      state.SkipWithError("misread");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}

void BM_Upload64MiBIn64KiBChunks(benchmark::State& state) { feed(state, 64 << 20, 64 << 10); }
void BM_UploadByteAtATime(benchmark::State& state) { feed(state, static_cast<size_t>(state.range(0)), 1); }

}  // namespace

BENCHMARK(BM_Upload64MiBIn64KiBChunks)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UploadByteAtATime)->Arg(256 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
