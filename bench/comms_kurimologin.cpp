// The login guards of the script-served data server, on the real clock over
// real sockets: a TNyKurimoServer with a native login service (the users jan
// and eva) on 127.0.0.1, its clients each from a local address of its own
// (all of 127.0.0.0/8 is the loopback). Each probe runs once, bounded in
// count and time, and prints one line "PROBE ..." with its figures (the
// benchmark's own time is the probe's length).
//   Guessing
//     sixteen threads guess jan's password from ever new addresses (the
//     password is guess 1,200), at most 2,000 guesses or 20 s, taking no
//     answer within 100 ms for "wrong", while eva logs in twice a second:
//     guesses, those answered as not checked, failed logins counted by the
//     server a second, when the password was found, the answer times, eva's
//     logins
//   HeldConnectionsOfTheUsersAddress
//     sixteen connections from the user's own address that never log in,
//     each opened again as the login deadline (2 s here, 60 s by default)
//     closes it; the user from that address tries to log in every second
//     for 12 s
//   DescriptorsShort
//     the process short of descriptors (24 places), 300 connections from as
//     many addresses that never log in and come back when closed (the
//     scripted client of tests/comms/peers, a process of its own); a new
//     user logs in five times, waiting 20 s for each answer
// One at a time: --benchmark_filter=NAME; the three take about a minute.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "comms/nyAffinities.h"
#include "comms/nyKurimoServers.h"
#include "common/nyCommonTrace.h"
#include "common/nyCommonWait.h"
#include "documents/nyDocuments.h"
#include "platform/loop/HeadlessLoop.h"
#include "tests/comms/KurimoPeer.h"
#include "tests/comms/KurimoRawClient.h"

namespace {

using namespace ny;
using test::HelloOf;
using test::ProofOf;
using test::RawClient;
using test::ToHex;
using Steady = std::chrono::steady_clock;

const std::string kKey = "K3y-0f-10!";
const std::string kPw = "s3cret-pw";

double SecondsSince(Steady::time_point T) { return std::chrono::duration<double>(Steady::now() - T).count(); }
double MsSince(Steady::time_point T) { return std::chrono::duration<double, std::milli>(Steady::now() - T).count(); }
double Mean(const std::vector<double>& V) {
  return V.empty() ? 0.0 : std::accumulate(V.begin(), V.end(), 0.0) / static_cast<double>(V.size());
}
double Max(const std::vector<double>& V) { return V.empty() ? 0.0 : *std::max_element(V.begin(), V.end()); }

// The server on the headless loop with its login service: jan and eva, the
// password kPw (no salt), the rights read and write=a;b; Logs holds the
// service's "ok NAME" / "fail NAME" in order.
struct LoginServer {
  LoginServer() {
    SetMainEventLoop(&Loop);
    SetTraceOutputHook([](const std::string&, int) {});
    RegisterNyClasses({&TNyDocument::StaticClassInfo()});
    InitKurimoServers();
    Owner = new TNyObject(NyUnownedOwner);
    Server = new TNyKurimoServer(Owner);
    Server->Address = "127.0.0.1";
    Server->PasswordKey = kKey;
    TNyKurimoService* l = Server->AddLoginService(Owner, "login", "", "");
    l->Hooks.LoginSalt = [](const std::string&) { return std::string(); };
    l->Hooks.LoginRanges = [](const std::string& Name, TStrings* R) {
      if (Name != "jan" && Name != "eva") return;
      R->Add("read=");
      R->Add("write=a;b");
      R->Add("password=" + nyObfuscate(kPw, kKey));
    };
    l->Hooks.LoginLog = [this](bool Ok, const std::string&, const std::string& Name, TStrings*) {
      Logs.push_back(std::string(Ok ? "ok " : "fail ") + Name);
    };
    Server->SetListening(true);
  }
  ~LoginServer() {
    TObject::Free(Owner);
    for (int i = 0; i < 20; ++i) Loop.processPending();
    while (DeferredFreeList() && DeferredFreeList()->Count() > 0) nyFreeDeferred();
    SetTraceOutputHook({});
    SetMainEventLoop(nullptr);
  }
  void Pump() { Loop.processPending(); }

  HeadlessLoop Loop;
  TNyObject* Owner = nullptr;
  TNyKurimoServer* Server = nullptr;
  std::vector<std::string> Logs;
};

void Guessing(benchmark::State& State) {
  for (auto _ : State) {
    LoginServer s;
    const int port = s.Server->Port();
    std::atomic<int> next{0}, found{-1};
    std::atomic<bool> stop{false};
    std::mutex m;
    std::vector<double> wrongMs, rightMs;
    int busy = 0;
    const auto started = Steady::now();
    double foundAt = -1;
    auto guess = [&] {
      while (!stop) {
        const int n = next++;
        if (n >= 2000 || SecondsSince(started) > 20) return;
        RawClient c("127.6." + std::to_string(1 + n / 250) + "." + std::to_string(1 + n % 250), port);
        if (c.Fd < 0 || !c.Send(1, HelloOf("jan"))) continue;
        const auto until = Steady::now() + std::chrono::seconds(25);
        while (c.Replies.empty() && !c.Closed && Steady::now() < until) {
          c.Read();
          std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        if (c.Replies.empty()) continue;
        auto [ch, tk] = c.Hello();
        const bool right = n == 1199;
        const auto sent = Steady::now();
        c.Send(2, ProofOf("jan", ch, tk, right ? kPw : "guess" + std::to_string(n)));
        // No answer within 100 ms is taken for "wrong": the guesser goes on.
        while (c.Replies.size() < 2 && !c.Closed && Steady::now() < sent + std::chrono::milliseconds(100)) {
          c.Read();
          std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        const double ms = MsSince(sent);
        std::lock_guard g(m);
        if (c.Outcome(1) == "ok") {
          found = n + 1;
          foundAt = SecondsSince(started);
          rightMs.push_back(ms);
        } else if (c.Outcome(1) == "fail") {
          wrongMs.push_back(ms);
        } else if (c.Outcome(1) == "busy") {
          ++busy;
        }
      }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 16; ++t) threads.emplace_back(guess);
    // eva meanwhile, from an address of her own, on this thread.
    std::vector<double> evaMs;
    int evaOk = 0;
    auto lastEva = Steady::now() - std::chrono::seconds(1);
    std::unique_ptr<RawClient> eva;
    int evaStep = 0;
    Steady::time_point evaSent;
    while (next < 2000 && SecondsSince(started) < 20 && found < 0) {
      s.Pump();
      if (!eva && Steady::now() - lastEva > std::chrono::milliseconds(500)) {
        eva = std::make_unique<RawClient>("127.7.9.9", port);
        eva->Send(1, HelloOf("eva"));
        evaSent = lastEva = Steady::now();
        evaStep = 1;
      }
      if (eva) {
        eva->Read();
        if (evaStep == 1 && eva->Replies.size() == 1) {
          auto [ch, tk] = eva->Hello();
          eva->Send(2, ProofOf("eva", ch, tk, kPw));
          evaStep = 2;
        } else if (evaStep == 2 && eva->Replies.size() == 2) {
          evaMs.push_back(MsSince(evaSent));
          evaOk += eva->Outcome(1) == "ok";
          eva.reset();
        } else if (eva->Closed) {
          eva.reset();
        }
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    stop = true;
    // The threads finish their current guess; the server answers them.
    std::atomic<bool> joined{false};
    std::thread joiner([&] {
      for (auto& t : threads) t.join();
      joined = true;
    });
    while (!joined) {
      s.Pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    joiner.join();
    const double secs = SecondsSince(started);
    const auto failed = std::count(s.Logs.begin(), s.Logs.end(), "fail jan");
    const int guesses = std::min(next.load(), 2000);
    const long silent = guesses - static_cast<long>(wrongMs.size() + rightMs.size()) - busy;
    std::printf("PROBE guessing: %d guesses in %.1f s (%ld unanswered within 100 ms, %d not checked); failed "
                "logins counted by the server %ld (%.0f/s); password %s; answer ms wrong mean %.0f max %.0f, right "
                "%.0f; eva %d/%zu logins, ms mean %.0f max %.0f\n",
                guesses, secs, silent, busy, static_cast<long>(failed), static_cast<double>(failed) / secs,
                found > 0 ? ("found at guess " + std::to_string(found.load()) + " after " + std::to_string(foundAt) + " s")
                                .c_str()
                          : "not found",
                Mean(wrongMs), Max(wrongMs), Mean(rightMs), evaOk, evaMs.size(), Mean(evaMs), Max(evaMs));
  }
}
BENCHMARK(Guessing)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

void HeldConnectionsOfTheUsersAddress(benchmark::State& State) {
  for (auto _ : State) {
    LoginServer s;
    s.Server->LoginDeadlineMs = 2000;
    const int port = s.Server->Port();
    std::vector<std::unique_ptr<RawClient>> held;
    for (int i = 0; i < 16; ++i) held.push_back(std::make_unique<RawClient>("127.8.0.1", port));
    const auto started = Steady::now();
    int tries = 0, ok = 0;
    while (SecondsSince(started) < 12) {
      ++tries;
      RawClient user("127.8.0.1", port);
      user.Send(1, HelloOf("jan"));
      const auto until = Steady::now() + std::chrono::seconds(1);
      int step = 1;
      while (Steady::now() < until) {
        s.Pump();
        for (auto& h : held) {
          h->Read();
          if (h->Closed) h = std::make_unique<RawClient>("127.8.0.1", port);
        }
        user.Read();
        if (step == 1 && user.Replies.size() == 1) {
          auto [ch, tk] = user.Hello();
          user.Send(2, ProofOf("jan", ch, tk, kPw));
          step = 2;
        } else if (step == 2 && user.Replies.size() == 2) {
          ok += user.Outcome(1) == "ok";
          step = 3;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }
    std::printf("PROBE own address: %d of %d logins in %.0f s\n", ok, tries, SecondsSince(started));
  }
}
BENCHMARK(HeldConnectionsOfTheUsersAddress)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

void DescriptorsShort(benchmark::State& State) {
  for (auto _ : State) {
    LoginServer s;
    const auto pump = [&s] { s.Pump(); };
    const std::vector<std::string> port{std::to_string(s.Server->Port())};
    struct rlimit saved;
    if (getrlimit(RLIMIT_NOFILE, &saved) != 0) return State.SkipWithError("getrlimit failed");
    try {
      test::KurimoPeer churn(port, "kurimo_client.py");
      test::KurimoPeer user(port, "kurimo_client.py");
      user.Command("connect", true, pump);
      user.Command("login name=jan pw=" + ToHex(kPw), false);
      if (user.Wait("login", pump).F["ok"] != "1") return State.SkipWithError("jan cannot log in");
      user.Wait("done", pump);
      user.Command("close", true, pump);
      struct rlimit tight = saved;
      tight.rlim_cur = static_cast<rlim_t>(test::OpenDescriptors() + 24);
      if (setrlimit(RLIMIT_NOFILE, &tight) != 0) return State.SkipWithError("setrlimit failed");
      churn.Command("churn conns=300 net=127.9", true, pump);
      churn.Take("churn");
      std::string outcomes;
      for (int i = 0; i < 5; ++i) {
        const auto t0 = Steady::now();
        user.Command("connect", true, pump);
        user.Command("login name=jan pw=" + ToHex(kPw) + " wait=20000", false);
        std::optional<test::PeerLine> l;
        while (!(l = user.Take("login")) && SecondsSince(t0) < 45) {
          s.Pump();
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const bool in = l && l->F["ok"] == "1";
        char line[64];
        std::snprintf(line, sizeof line, " %s(%.1f s)", in ? "ok" : "failed", SecondsSince(t0));
        outcomes += line;
        if (l) user.Wait("done", pump);
        user.Command("close", true, pump);
      }
      churn.Command("churnstop", false);
      const test::PeerLine stopped = churn.Wait("churn", pump);
      setrlimit(RLIMIT_NOFILE, &saved);
      std::printf("PROBE descriptors short: logins%s; held connections reopened %s times\n", outcomes.c_str(),
                  stopped.F.at("reopened").c_str());
    } catch (const std::exception& e) {
      setrlimit(RLIMIT_NOFILE, &saved);
      State.SkipWithError(e.what());
    }
  }
}
BENCHMARK(DescriptorsShort)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
