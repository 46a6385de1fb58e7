// A data set's GetAsXml of 100 000 rows of five columns from an embedded
// database file, side by side with isql-fb running the same select with its
// output to /dev/null (target: at most 2x isql-fb's time); the rows of a
// database server read through the program's runner and without it. The counter
// row_buffer_bytes is the memory of the rows kept on the client side.
//
//   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DNY_BUILD_BENCH=ON -DNY_BUILD_TESTS=OFF
//   cmake --build build/bench -j 3 --target bench_comms_dataset && build/bench/bench/bench_comms_dataset
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "comms/nyDbs.h"
#include "documents/nyDocuments.h"
#include "platform/loop/HeadlessLoop.h"
#include "tests/comms/FbServer.h"
#include "tests/platform/db/FbTestEnv.h"

extern char** environ;

namespace {

constexpr int kRows = 100000;
constexpr const char* kSelect = "select id, name, weight, admitted, note from t";

// The database, made once per run.
const std::string& Database() {
  static const std::string path = [] {
    const std::string p = ny::test::FbTestDatabase("bench_rows");
    ny::FbAttachment a;
    a.Create({p, "SYSDBA", "", ""});
    a.Execute(
        "create table t (id integer, name varchar(40), weight double precision, admitted date, "
        "note varchar(80))");
    a.Commit();
    ny::FbStatement ins(a);
    ins.Prepare("insert into t (id, name, weight, admitted, note) values (?, ?, ?, ?, ?)");
    for (int i = 0; i < kRows; ++i) {
      ins.SetParamText(0, std::to_string(i));
      ins.SetParamText(1, "Patient " + std::to_string(i));
      ins.SetParamText(2, std::to_string(50 + i % 50) + ".5");
      ins.SetParamDateTime(3, 45000.25 + i % 1000);
      ins.SetParamText(4, "a note of some length for row " + std::to_string(i));
      ins.Execute();
    }
    a.Commit();
    return p;
  }();
  return path;
}

void GetAsXml(benchmark::State& State) {
  const std::string& path = Database();
  std::size_t bytes = 0;
  for (auto _ : State) {
    ny::TNyDataSet ds(ny::NyUnownedOwner);
    ds.SetPath(path);
    ds.SetUserName("SYSDBA");
    ds.SetSql(kSelect);
    ny::TNyDocument d(ny::NyUnownedOwner);
    ds.GetAsXml("row", &d);
    bytes = ds.Rows().MemoryBytes();
    if (ds.Rows().Count() != static_cast<std::size_t>(kRows)) State.SkipWithError("rows missing");
  }
  State.counters["row_buffer_bytes"] = static_cast<double>(bytes);
  State.counters["bytes_per_row"] = static_cast<double>(bytes) / kRows;
  // The embedded engine lets go of the file for isql-fb.
  ny::DbEngine().DropAllConnections();
}

void IsqlFb(benchmark::State& State) {
  const std::string& path = Database();
  ny::DbEngine().DropAllConnections();
  const std::string script = ny::test::FbTestDir() + "/select.sql";
  std::ofstream(script) << "set heading off;\n" << kSelect << ";\n";
  for (auto _ : State) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    std::string args[] = {"isql-fb", "-q", "-user", "SYSDBA", "-i", script, path};
    char* argv[] = {args[0].data(), args[1].data(), args[2].data(), args[3].data(),
                    args[4].data(), args[5].data(), args[6].data(), nullptr};
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, "isql-fb", &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    int status = 0;
    if (rc != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      State.SkipWithError("isql-fb failed");
      break;
    }
  }
}

// One short data set (open, one row, close) after another on one connection,
// with the calls run at once (0) and with the program's runner installed
// (1), which hands every call to its worker thread, the embedded engine's
// too (a row another program holds must not freeze the window): the
// difference is the price of the hand-overs.
void OneRowDataSets(benchmark::State& State) {
  const std::string& path = Database();
  ny::HeadlessLoop loop;
  ny::SetMainEventLoop(&loop);
  ny::FbSetCallRunner(State.range(0) ? ny::FbCallRunner(&ny::nyDbRunCall) : ny::FbCallRunner());
  int id = 0;
  for (auto _ : State) {
    ny::TNyDataSet ds(ny::NyUnownedOwner);
    ds.SetPath(path);
    ds.SetUserName("SYSDBA");
    ds.SetSql("select name from t where id = " + std::to_string(id++ % kRows));
    if (ds.Values("name").empty()) State.SkipWithError("row missing");
  }
  ny::FbSetCallRunner(nullptr);
  ny::DbEngine().DropAllConnections();
  ny::SetMainEventLoop(nullptr);
}

// The rows of a database server: 90 000 rows of two columns (a join of 300
// rows with themselves) read whole by a data set over a private server on
// 127.0.0.1, with the calls run at once (0) and with the program's runner
// installed (1), which runs each call that waits for the server on its
// worker thread: the fetches go there a batch of rows at a time.
void ServerRows(benchmark::State& State) {
  static ny::test::FbServer server;
  static const bool started = [] {
    std::string why;
    if (!server.Start(why)) return false;
    ny::FbAttachment a;
    a.Attach({server.Database(), ny::test::FbServer::kUser, ny::test::FbServer::kPassword, ""});
    for (int i = 0; i < 300; ++i) a.Execute("insert into t (id, s) values (" + std::to_string(i) + ", 'row of some text')");
    a.Commit();
    return true;
  }();
  if (!started) {
    State.SkipWithError("no Firebird server");
    return;
  }
  ny::HeadlessLoop loop;
  ny::SetMainEventLoop(&loop);
  ny::FbSetCallRunner(State.range(0) ? ny::FbCallRunner(&ny::nyDbRunCall) : ny::FbCallRunner());
  for (auto _ : State) {
    ny::TNyDataSet ds(ny::NyUnownedOwner);
    ds.SetConnectionMode("Firebird");
    ds.SetPath(server.Database());
    ds.SetUserName(ny::test::FbServer::kUser);
    ds.SetPassword(ny::test::FbServer::kPassword);
    ds.SetSql("select x.id, x.s from t x, t y");
    if (ds.GetRecordCount() != 90000) State.SkipWithError("rows missing");
  }
  ny::FbSetCallRunner(nullptr);
  ny::DbEngine().DropAllConnections();
  ny::SetMainEventLoop(nullptr);
}

BENCHMARK(GetAsXml)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(ServerRows)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(OneRowDataSets)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(IsqlFb)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
