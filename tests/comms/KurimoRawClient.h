// A data-server client over a plain socket, as a hostile or a careful peer
// writes it byte by byte: connections from local addresses of their own, the
// login job's hello and proof, and the replies read back. The server's tests
// and the login probes of bench/ share it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "comms/nyKurimoPacket.h"
#include "common/md5unit.h"
#include "documents/nyDocuments.h"
#include "documents/nyZipFiles.h"

namespace ny::test {

// A plain TCP connection from the local address From (all of 127.0.0.0/8 is
// the loopback) to 127.0.0.1:Port; -1 when it cannot be made.
inline int ConnectFrom(const std::string& From, int Port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  ::inet_pton(AF_INET, From.c_str(), &a.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(Port));
  ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

inline int LocalPort(int Fd) {
  sockaddr_in a{};
  socklen_t n = sizeof a;
  ::getsockname(Fd, reinterpret_cast<sockaddr*>(&a), &n);
  return ntohs(a.sin_port);
}

inline int OpenDescriptors() {
  int n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n - 1;  // the listing's own
}

inline std::string PacketOf(std::uint32_t Id, const std::string& Xml) {
  PacketHeader h;
  h.Id = Id;
  h.DataLength = h.PayloadLength = static_cast<std::int64_t>(Xml.size());
  return EncodePacketHeader(h) + Xml;
}

inline std::string HelloOf(const std::string& Name) { return "<job _select=\"login\"><login>" + Name + "</login></job>"; }

// The proof of Pw for Name on a challenge and token (no salt).
inline std::string ProofOf(const std::string& Name, const std::string& Challenge, const std::string& Token,
                    const std::string& Pw) {
  const std::string h1 = Md5Hex(Challenge + Name + Pw + Token);
  return "<job _select=\"login\"><token>" + Token + "</token><password>" + Md5Hex(h1 + Pw) + "</password></job>";
}

// The outcome of a reply to a proof: "fail" (wrong), "busy" (the server did
// not check it), "nokey" (the server has no key to check it with) or "ok".
inline std::string OutcomeOf(const std::string& Reply) {
  if (Reply.find(kLoginWrongProof) != std::string::npos) return "fail";
  if (Reply.find(kLoginNoKey) != std::string::npos) return "nokey";
  if (Reply.find(kLoginNotChecked) != std::string::npos) return "busy";
  return "ok";
}

// A client over a plain socket from a local address of its own (all of
// 127.0.0.0/8 is the loopback): packets out, the inflated replies in.
struct RawClient {
  int Fd = -1;
  std::string In;
  std::vector<std::string> Replies;
  bool Closed = false;
  RawClient(const std::string& From, int Port) : Fd(ConnectFrom(From, Port)) {}
  ~RawClient() {
    if (Fd >= 0) ::close(Fd);
  }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;
  bool Send(std::uint32_t Id, const std::string& Xml) {
    const std::string p = PacketOf(Id, Xml);
    return ::send(Fd, p.data(), p.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(p.size());
  }
  // Takes what has come, without waiting.
  void Read() {
    char b[4096];
    ssize_t n;
    while ((n = ::recv(Fd, b, sizeof b, MSG_DONTWAIT)) > 0) In.append(b, static_cast<std::size_t>(n));
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) Closed = true;
    PacketHeader h;
    std::string payload;
    while (CutPacket(In, 1 << 20, h, payload) == PacketCut::Packet)
      if (!payload.empty()) Replies.push_back(h.Compression == 1 ? DecompressString(payload) : payload);
  }
  // The challenge and token of the hello's reply (the first).
  std::pair<std::string, std::string> Hello() const {
    if (Replies.empty()) return {};
    auto* d = new TNyDocument(NyUnownedOwner);
    d->SetXmlString(Replies[0]);
    std::pair<std::string, std::string> r{d->Values("/bimbo/challenge"), d->Values("/bimbo/token")};
    TObject::Free(d);
    return r;
  }
  // "ok", "fail", "busy" or "" for the reply I (from 0).
  std::string Outcome(std::size_t I) const { return Replies.size() <= I ? "" : OutcomeOf(Replies[I]); }
};

}  // namespace ny::test
