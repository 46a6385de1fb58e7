// Arbitrary client bytes into a data-server connection served by a login, a
// file and a plain service with native handlers: nothing crashes, and no job
// reaches the plain or the file service without a login (the gate).
//
// Input: the bytes a client sends, fed in pieces: every 0xFF byte that is
// followed by another 0xFF ends one piece (the pair stands for nothing), so
// packets can arrive cut anywhere.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "comms/nyAffinities.h"
#include "comms/nyKurimoServers.h"
#include "common/md5unit.h"
#include "common/nyCommonTrace.h"
#include "documents/nyDocuments.h"
#include "platform/loop/HeadlessLoop.h"

namespace {

const std::string kKey = "fuzz-key-1";
// The connection being fed now.
ny::Handle gConnection = ny::kNilHandle;

// A job that got past the gate: the connection must be logged in.
void CheckLoggedIn() {
  auto* c = ny::ObjectFromHandle<ny::TNyKurimoConnection>(gConnection);
  if (!c || !c->Authentized() || c->Token().empty()) std::abort();
}

struct Fixture {
  ny::HeadlessLoop Loop;
  ny::TNyObject* Owner;
  ny::TNyKurimoServer* Server;
  Fixture() {
    ny::SetMainEventLoop(&Loop);
    ny::SetTraceOutputHook([](const std::string&, int) {});
    ny::RegisterNyClasses({&ny::TNyDocument::StaticClassInfo()});
    ny::InitKurimoServers();
    Owner = new ny::TNyObject(ny::NyUnownedOwner);
    Server = new ny::TNyKurimoServer(Owner);
    Server->PasswordKey = kKey;
    Server->MaxPacketSize = 1 << 20;
    ny::TNyKurimoService* login = Server->AddLoginService(Owner, "login", "", "");
    login->Hooks.LoginSalt = [](const std::string& Name) { return Name == "salted" ? std::string("Ab12Cd34") : std::string(); };
    login->Hooks.LoginRanges = [](const std::string& Name, ny::TStrings* R) {
      R->Add("read=");
      R->Add("write=a;b");
      R->Add("password=" + ny::nyObfuscate(Name == "salted" ? ny::Md5Crypt("Ab12Cd34", "pw") : std::string("pw"), kKey));
    };
    ny::TNyKurimoService* file = Server->AddFileService(Owner, "file", "file", "");
    file->Hooks.FileGet = [](const std::string& Path, bool, ny::TStrings*) {
      CheckLoggedIn();
      const std::string p = "\\" + Path + "\\";
      if (Path.find('\0') != std::string::npos || p.find("\\..\\") != std::string::npos) std::abort();
      return std::string("bytes");
    };
    ny::TNyKurimoService* plain = Server->AddService(Owner, "echo", "-", "");
    plain->Hooks.Handler = [](ny::TNyKurimoConnection* C, std::uint32_t Id, bool, const std::string&,
                              ny::TNyDocument* Job) {
      CheckLoggedIn();
      if (Job->Values("/job/token") != C->Token()) std::abort();
      C->SendPacket(Id, 1, "<ok/>", 2);
      return true;
    };
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  static Fixture* f = new Fixture;
  std::string sent;
  // An address of its own per input: wrong proofs of one input do not hold
  // back the proofs of the next.
  static std::uint32_t inputs = 0;
  const std::uint32_t n = inputs++;
  const std::string address = "10." + std::to_string((n >> 16) & 255) + "." + std::to_string((n >> 8) & 255) + "." +
                              std::to_string(n & 255);
  ny::TNyKurimoConnection* c = f->Server->OpenLocalConnection(address, 1, [&](std::string B) { sent += B; });
  const ny::Handle ch = c->GetHandle();
  gConnection = ch;
  std::string piece;
  auto feed = [&] {
    if (auto* conn = ny::ObjectFromHandle<ny::TNyKurimoConnection>(ch); conn && conn->Server() == f->Server)
      f->Server->Feed(conn, std::move(piece));
    piece.clear();
  };
  for (std::size_t i = 0; i < Size; ++i) {
    if (Data[i] == 0xFF && i + 1 < Size && Data[i + 1] == 0xFF) {
      feed();
      ++i;
      continue;
    }
    piece += static_cast<char>(Data[i]);
  }
  feed();
  if (auto* conn = ny::ObjectFromHandle<ny::TNyKurimoConnection>(ch); conn && conn->Server() == f->Server)
    f->Server->Disconnect(conn);
  f->Loop.processPending();
  return 0;
}
