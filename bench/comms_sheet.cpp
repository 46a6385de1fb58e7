// A sheet store's InsertDocument of a page with 200 leaves (one prepared
// insert executed per leaf, one transaction) on an embedded database file,
// side by side with isql-fb running the same 201 inserts in one transaction
// (target: at most 2x isql-fb's time). Every iteration stores a new page (a
// new time), on both sides. isql-fb's time holds its process start and
// attachment, which IsqlFbEmpty (an empty transaction) shows alone.
//
//   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DNY_BUILD_BENCH=ON -DNY_BUILD_TESTS=OFF
//   cmake --build build/bench -j 3 --target bench_comms_sheet && build/bench/bench/bench_comms_sheet
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "comms/nyDbObjects.h"
#include "documents/nyDocuments.h"
#include "tests/comms/StoreSchema.h"
#include "tests/platform/db/FbTestEnv.h"

extern char** environ;

namespace {

constexpr int kLeaves = 200;

const std::string& Database() {
  static const std::string path = [] {
    const std::string p = ny::test::FbTestDatabase("bench_sheet");
    ny::test::CreateStoreDatabase(p);
    return p;
  }();
  return path;
}

std::string LeafText(int i) { return "value of leaf number " + std::to_string(i); }

void SheetInsertDocument(benchmark::State& State) {
  const std::string& path = Database();
  std::string xml = "<page>";
  for (int i = 0; i < kLeaves; ++i) xml += "<g" + std::to_string(i / 20) + "><v" + std::to_string(i) + ">" +
                                           LeafText(i) + "</v" + std::to_string(i) + "></g" + std::to_string(i / 20) + ">";
  xml += "</page>";
  ny::TNyDocument d(ny::NyUnownedOwner);
  d.SetXmlString(xml);
  ny::TNySheetObject sheet(ny::NyUnownedOwner);
  sheet.SetPath(path);
  sheet.SetUserName("SYSDBA");
  static double t = 45000;  // across the runs that size the iterations
  for (auto _ : State) {
    t += 1.0 / 24;
    if (sheet.InsertDocument('A', "bench", t, &d) == 0) State.SkipWithError("page not stored");
  }
  sheet.SetConnected(false);
  // The embedded engine lets go of the file for isql-fb.
  ny::DbEngine().DropAllConnections();
}

// isql-fb on Script, a new process each: its start and attachment count in
// its time (IsqlFbEmpty measures them alone, for a fairer reading).
bool RunIsql(const std::string& Script, const std::string& Path) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::string args[] = {"isql-fb", "-q", "-bail", "-user", "SYSDBA", "-i", Script, Path};
  char* argv[] = {args[0].data(), args[1].data(), args[2].data(), args[3].data(), args[4].data(),
                  args[5].data(), args[6].data(), args[7].data(), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "isql-fb", &fa, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  int status = 0;
  return rc == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void IsqlFbEmpty(benchmark::State& State) {
  const std::string& path = Database();
  ny::DbEngine().DropAllConnections();
  const std::string script = ny::test::FbTestDir() + "/empty.sql";
  std::ofstream(script) << "commit;\n";
  for (auto _ : State)
    if (!RunIsql(script, path)) {
      State.SkipWithError("isql-fb failed");
      break;
    }
}

void IsqlFb(benchmark::State& State) {
  const std::string& path = Database();
  ny::DbEngine().DropAllConnections();
  const std::string script = ny::test::FbTestDir() + "/sheet.sql";
  static int page = 1000000;  // across the runs that size the iterations
  for (auto _ : State) {
    State.PauseTiming();
    ++page;
    {
      std::ofstream out(script);
      out << "set autoddl off;\n";
      out << "insert into ShtPage (ShtPgIdNo,ShtPgBook,ShtPgKey,ShtPgRoot,ShtPgTime) values (" << page
          << ",'B','bench','page', cast('2030-01-01 00:00:00' as date) + " << page - 1000000 << "/24.0);\n";
      for (int i = 0; i < kLeaves; ++i)
        out << "insert into ShtValue (ShtValIdNo,ShtValPgNo,ShtValPath,ShtValValue,ShtValBlob) values (0," << page
            << ",'g" << i / 20 << "/v" << i << "','" << LeafText(i) << "',null);\n";
      out << "commit;\n";
    }
    State.ResumeTiming();
    if (!RunIsql(script, path)) {
      State.SkipWithError("isql-fb failed");
      break;
    }
  }
}

BENCHMARK(SheetInsertDocument)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(IsqlFb)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(IsqlFbEmpty)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
