// The local HTTP server answering a 20 KB package file. As a Google Benchmark
// program it measures the handler's answer to raw request bytes (no socket)
// and a kept-alive loopback exchange; with --serve=DIR it writes a 1 KB, a
// 20 KB and a 1 MB file to DIR/small.html, DIR/page.html and DIR/big.html,
// starts the server with the same bytes in a package ("/views/") and in a
// folder on disk ("/files/"), prints the port and serves until standard
// input closes, for the comparison with nginx under wrk in
// bench/httpserver.sh.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>

#include "common/Crypto.h"
#include "documents/nyDocReader.h"
#include "documents/nyDocuments.h"
#include "documents/nyInternalWs.h"
#include "documents/nyLfs.h"
#include "documents/nyZipFiles.h"
#include "platform/net/SocketsTcp.h"

namespace {

namespace fs = std::filesystem;

std::string PageBytes() {
  std::mt19937 gen(7);
  std::string page = "<html><body>\r\n";
  while (page.size() < 20 * 1024 - 16) page += "<p>row " + std::to_string(gen() % 100000) + "</p>\r\n";
  page.resize(20 * 1024 - 16);
  return page + "</body></html>\r\n";
}

std::string BigBytes() {
  std::string big;
  while (big.size() < (1u << 20)) big += PageBytes();
  big.resize(1u << 20);
  return big;
}

std::string SmallBytes() { return PageBytes().substr(0, 1024 - 16) + "</body></html>\r\n"; }

struct Server {
  std::string Dir, Small, Page, Big;
  int Port = 0;
  Server() {
    std::string tmpl = (fs::temp_directory_path() / "nybench-ws-XXXXXX").string();
    Dir = ::mkdtemp(tmpl.data());
    Small = SmallBytes();
    Page = PageBytes();
    Big = BigBytes();
    const std::string entry = "[small.html|" + std::to_string(Small.size()) + "|" + Small + "]" + "[page.html|" + std::to_string(Page.size()) + "|" + Page + "]" + "[big.html|" +
                              std::to_string(Big.size()) + "|" + Big + "]";
    const std::string archive = "{views|" + std::to_string(entry.size()) + "|" + entry + "}";
    std::string file = "IMAGE";
    file += ny::AppendedBlockBytes(file.size(), ny::kPackageArchiveBlock, ny::CompressString(archive));
    file += ny::AppendedBlockBytes(file.size(), ny::kPackageDigestBlock, ny::nyMd5(archive));
    std::ofstream(Dir + "/start.exe", std::ios::binary) << file;
    fs::create_directories(Dir + "/www");
    for (const char* folder : {"", "/www"}) {
      std::ofstream(Dir + folder + "/small.html", std::ios::binary) << Small;
      std::ofstream(Dir + folder + "/page.html", std::ios::binary) << Page;
      std::ofstream(Dir + folder + "/big.html", std::ios::binary) << Big;
    }
    fs::create_directories(Dir + "/tmp");
    ny::SetPackageTempFolder(Dir + "/tmp/");
    ny::SetPackageStartFile(Dir + "/start.exe");
    Port = ny::StartInternalWs(43000, 43099);
    ny::TNyDocument volumes(ny::NyUnownedOwner);
    volumes.SetXmlString("<d><volumes><volume><alias>/views</alias><path>file:self.exe!/views</path></volume>"
                         "<volume><alias>/files</alias><path>file:" + Dir + "/www</path></volume></volumes></d>");
    ny::LoadVolumes(&volumes);
  }
  ~Server() {
    ny::StopInternalWs();
    std::error_code ec;
    fs::remove_all(Dir, ec);
  }
};

Server& TheServer() {
  static Server s;
  return s;
}

std::string Request(int Port, const std::string& Path = "/views/page.html") {
  return "GET " + Path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(Port) + "\r\n\r\n";
}

void BM_AnswerRaw(benchmark::State& State) {
  Server& s = TheServer();
  const std::string request = Request(s.Port);
  for (auto _ : State) benchmark::DoNotOptimize(ny::InternalWsAnswerRaw(request));
  State.SetBytesProcessed(static_cast<std::int64_t>(State.iterations() * s.Page.size()));
}
BENCHMARK(BM_AnswerRaw);

// The same page from the folder on disk (opened, looked at and read).
void BM_AnswerRawDisk(benchmark::State& State) {
  Server& s = TheServer();
  const std::string request = Request(s.Port, "/files/page.html");
  for (auto _ : State) benchmark::DoNotOptimize(ny::InternalWsAnswerRaw(request));
  State.SetBytesProcessed(static_cast<std::int64_t>(State.iterations() * s.Page.size()));
}
BENCHMARK(BM_AnswerRawDisk);

// One kept-alive connection, one request at a time.
void BM_LoopbackKeepAlive(benchmark::State& State) {
  Server& s = TheServer();
  const std::string request = Request(s.Port);
  ny::TcpStream stream;
  std::string error;
  if (!stream.Connect("127.0.0.1", s.Port, 5000, error)) {
    State.SkipWithError(error.c_str());
    return;
  }
  std::string got;
  for (auto _ : State) {
    stream.WriteSome(request, error);
    got.clear();
    while (got.size() < s.Page.size() || got.compare(got.size() - 9, 9, "</html>\r\n") != 0) {
      stream.Wait(false, 1000);
      if (!stream.ReadAvailable(got, error)) break;
    }
  }
  State.SetBytesProcessed(static_cast<std::int64_t>(State.iterations() * s.Page.size()));
}
BENCHMARK(BM_LoopbackKeepAlive);

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--serve", 7) == 0) {
      Server& s = TheServer();
      if (argv[i][7] == '=')
        for (const char* name : {"/small.html", "/page.html", "/big.html"})
          fs::copy_file(s.Dir + name, std::string(argv[i] + 8) + name, fs::copy_options::overwrite_existing);
      std::cout << s.Port << std::endl;
      std::string line;
      while (std::getline(std::cin, line)) {
      }
      return 0;
    }
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
