// Loading the package of a start file with a 5 MB archive: cold (read the
// block, inflate, write the preload cache) and warm (read the cache, check its
// MD5 against the digest). With --fixture-dir=DIR it also leaves the zlib
// block (archive.z) and the inflated archive (archive.txt) in DIR, for the
// comparison with zlib-flate and md5sum in bench/package.sh.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "common/Crypto.h"
#include "documents/nyLfs.h"
#include "documents/nyZipFiles.h"

namespace {

namespace fs = std::filesystem;

// About 5 MB of archive: XML-like files, some random binary ones.
std::string MakeArchive() {
  std::mt19937 gen(42);
  std::string archive;
  int n = 0;
  while (archive.size() < 5u << 20) {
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

struct Setup {
  std::string Dir, Start, Archive, Block;
  Setup() {
    std::string tmpl = (fs::temp_directory_path() / "nybench-pkg-XXXXXX").string();
    Dir = ::mkdtemp(tmpl.data());
    Archive = MakeArchive();
    Block = ny::CompressString(Archive);
    std::string file(1 << 20, 'I');
    file += ny::AppendedBlockBytes(file.size(), ny::kPackageArchiveBlock, Block);
    file += ny::AppendedBlockBytes(file.size(), ny::kPackageDigestBlock, ny::nyMd5(Archive));
    Start = Dir + "/program";
    ny::SaveStringToFile(Start, file);
    fs::create_directory(Dir + "/tmp");
    ny::SetPackageTempFolder(Dir + "/tmp");
    ny::SetPackageStartFile(Start);
  }
  ~Setup() {
    std::error_code ec;
    fs::remove_all(Dir, ec);
  }
};

Setup& Get() {
  static Setup s;
  return s;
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

void BM_WarmEnsurePackage(benchmark::State& state) {
  Setup& s = Get();
  ny::ResetPackage();
  ny::EnsurePackage();  // writes the cache
  for (auto _ : state) {
    state.PauseTiming();
    ny::ResetPackage();
    state.ResumeTiming();
    ny::EnsurePackage();
    if (ny::PackageArchiveText().size() != s.Archive.size()) state.SkipWithError("package not loaded");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.Archive.size()));
}
BENCHMARK(BM_WarmEnsurePackage)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--fixture-dir=", 14) == 0) {
      const std::string dir = argv[i] + 14;
      ny::SaveStringToFile(dir + "/archive.z", Get().Block);
      ny::SaveStringToFile(dir + "/archive.txt", Get().Archive);
      for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
      --argc;
      --i;
    }
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
