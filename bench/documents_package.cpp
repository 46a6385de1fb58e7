// Loading the package of a start file with a 5 MB archive: cold (read the
// block, inflate, write the preload cache) and warm (read the cache, check its
// MD5 against the digest). With --fixture-dir=DIR it also leaves the zlib
// block (archive.z) and the inflated archive (archive.txt) in DIR, for the
// comparison with zlib-flate and md5sum in bench/package.sh.
//
// The check every start makes before it trusts the preload cache: the
// archive block read from the start file and its CRC-32 taken (the cache's
// first line names the block it was made from), on archives of 5 and 50 MB
//   BM_PreloadCheck/MB        the check alone
//   BM_WarmEnsurePackage/MB   the whole warm load, the check included
// With --start-file=FILE both run on FILE's package too (named "/file"):
// the program as built, build/<type>/app/razorure, carries the demo package.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>

#include "common/Crypto.h"
#include "documents/nyLfs.h"
#include "documents/nyZipFiles.h"

namespace {

namespace fs = std::filesystem;

// About Bytes of archive: XML-like files, some random binary ones.
std::string MakeArchive(std::size_t Bytes) {
  std::mt19937 gen(42);
  std::string archive;
  int n = 0;
  while (archive.size() < Bytes) {
    std::string content;
    if (n % 7 == 0) {
      content.resize(20000);
      for (char& c : content) c = static_cast<char>(gen());
    } else {
      for (int i = 0; i < 400; ++i)
        content += "<row id=\"" + std::to_string(gen() % 100000) + "\"><name>Pacient " + std::to_string(gen() % 997) +
                   "</name><value>" + std::to_string(gen()) + "</value></row>\r\n";
    }
    const std::string name = "file" + std::to_string(n++) + ".xml";
    archive += "[" + name + "|" + std::to_string(content.size()) + "|" + content + "]";
  }
  return "{data|" + std::to_string(archive.size()) + "|" + archive + "}";
}

// A start file in a temporary folder of its own, with its preload cache
// folder: one made with an archive of about Mb megabytes, or a given one.
struct Setup {
  std::string Dir, Start, Archive, Block;
  explicit Setup(int Mb, const std::string& File = {}) {
    std::string tmpl = (fs::temp_directory_path() / "nybench-pkg-XXXXXX").string();
    Dir = ::mkdtemp(tmpl.data());
    fs::create_directory(Dir + "/tmp");
    if (!File.empty()) {
      Start = File;
      return;
    }
    Archive = MakeArchive(static_cast<std::size_t>(Mb) << 20);
    Block = ny::CompressString(Archive);
    std::string file(1 << 20, 'I');
    file += ny::AppendedBlockBytes(file.size(), ny::kPackageArchiveBlock, Block);
    file += ny::AppendedBlockBytes(file.size(), ny::kPackageDigestBlock, ny::nyMd5(Archive));
    Start = Dir + "/program";
    ny::SaveStringToFile(Start, file);
  }
  ~Setup() {
    std::error_code ec;
    fs::remove_all(Dir, ec);
  }
  // Makes this the program's start file, its package not loaded yet.
  void Use() {
    ny::SetPackageTempFolder(Dir + "/tmp");
    ny::SetPackageStartFile(Start);
    ny::ResetPackage();
  }
};

std::string& StartFileOption() {
  static std::string file;
  return file;
}

// The made start files by archive megabytes; 0: the one of --start-file.
Setup& Get(int Mb = 5) {
  static std::map<int, std::unique_ptr<Setup>> made;
  auto& s = made[Mb];
  if (!s) s = std::make_unique<Setup>(Mb, Mb == 0 ? StartFileOption() : std::string());
  s->Use();
  return *s;
}

void BM_ColdEnsurePackage(benchmark::State& state) {
  Setup& s = Get();
  for (auto _ : state) {
    state.PauseTiming();
    ny::ResetPackage();
    fs::remove(ny::PackageCacheFile());
    state.ResumeTiming();
    ny::EnsurePackage();
    if (ny::PackageArchiveText().size() != s.Archive.size()) state.SkipWithError("package not loaded");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.Archive.size()));
}
BENCHMARK(BM_ColdEnsurePackage)->Unit(benchmark::kMillisecond);

// "What N.N MB" (a label, not a counter: the CSV output wants the same
// counters in every row).
std::string MbLabel(const char* What, std::size_t Bytes) {
  char text[64];
  std::snprintf(text, sizeof text, "%s %.1f MB", What, static_cast<double>(Bytes) / (1 << 20));
  return text;
}

// The package of the start file in use, loaded again from its cache.
void WarmEnsurePackage(benchmark::State& state) {
  ny::EnsurePackage();  // writes the cache
  const std::size_t size = ny::PackageArchiveText().size();
  if (size == 0) return state.SkipWithError(("no package: " + ny::PackageLoadError()).c_str());
  for (auto _ : state) {
    state.PauseTiming();
    ny::ResetPackage();
    state.ResumeTiming();
    ny::EnsurePackage();
    if (ny::PackageArchiveText().size() != size) state.SkipWithError("package not loaded");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
  state.SetLabel(MbLabel("archive", size));
}
void BM_WarmEnsurePackage(benchmark::State& state) {
  Get(static_cast<int>(state.range(0)));
  WarmEnsurePackage(state);
}
BENCHMARK(BM_WarmEnsurePackage)->Arg(5)->Arg(50)->Unit(benchmark::kMillisecond);

// The start's check of the cache of s: the archive block read and its CRC-32.
void PreloadCheck(benchmark::State& state, const Setup& s) {
  std::string block;
  for (auto _ : state) {
    block.clear();
    if (!ny::ReadAppendedBlock(s.Start, std::string(ny::kPackageArchiveBlock), block))
      return state.SkipWithError("no archive block");
    benchmark::DoNotOptimize(ny::Crc32Of(block));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * block.size()));
  state.SetLabel(MbLabel("block", block.size()));
}
void BM_PreloadCheck(benchmark::State& state) { PreloadCheck(state, Get(static_cast<int>(state.range(0)))); }
BENCHMARK(BM_PreloadCheck)->Arg(5)->Arg(50)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const bool fixture = std::strncmp(argv[i], "--fixture-dir=", 14) == 0;
    const bool start = std::strncmp(argv[i], "--start-file=", 13) == 0;
    if (!fixture && !start) continue;
    if (fixture) {
      const std::string dir = argv[i] + 14;
      ny::SaveStringToFile(dir + "/archive.z", Get().Block);
      ny::SaveStringToFile(dir + "/archive.txt", Get().Archive);
    } else {
      StartFileOption() = argv[i] + 13;
      benchmark::RegisterBenchmark("BM_PreloadCheck/file", [](benchmark::State& state) {
        PreloadCheck(state, Get(0));
      })->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark("BM_WarmEnsurePackage/file", [](benchmark::State& state) {
        Get(0);
        WarmEnsurePackage(state);
      })->Unit(benchmark::kMillisecond);
    }
    for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
    --argc;
    --i;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
