// TLS for the program's clients over OpenSSL 3, which only this folder sees.
//
// TlsClientContext::Make is the one place where a client context is built:
// whom to trust (given root certificates only, or the system's store), the
// client's certificate and key (read from memory: nothing is written to a
// file), the lowest protocol (TLS 1.2 unless TLS 1.0 is asked for
// explicitly) and whether the server's name or address is checked. Every
// connection made with a context verifies the server and fails when it
// presents no certificate.
//
// TlsSession is the protocol engine of one connection over memory:
// ciphertext goes in and comes out as strings, so it can sit on any
// transport (and be fed arbitrary bytes). TlsStream is a TlsSession on a
// TcpStream, with TcpStream's non-blocking interface.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/core/Exceptions.h"
#include "platform/net/SocketsTcp.h"

namespace ny {

// A context that cannot be built (a certificate or key that cannot be read,
// a wrong pass phrase). The message names what failed and the library's
// reason; it never holds a pass phrase or key material.
NY_DECLARE_EXCEPTION(ETlsError, Exception);

struct TlsClientOptions {
  TlsClientOptions() = default;
  TlsClientOptions(const TlsClientOptions&) = delete;
  TlsClientOptions& operator=(const TlsClientOptions&) = delete;
  // Wipes KeyPem and KeyPassword.
  ~TlsClientOptions();

  // Trust the system's store (OpenSSL's default paths, so SSL_CERT_FILE and
  // SSL_CERT_DIR apply) instead of RootPem.
  bool SystemTrust = false;
  // The certificates trusted as roots, PEM, one or more; without SystemTrust
  // nothing else is trusted.
  std::string RootPem;
  // The client's certificate, PEM, followed by its chain if any; empty: the
  // client shows none.
  std::string CertPem;
  // The client's private key, PEM, possibly encrypted with KeyPassword.
  std::string KeyPem;
  std::string KeyPassword;
  // Admits TLS 1.0 and 1.1 with the library's security level 0 (old peers
  // only); otherwise TLS 1.2 is the least.
  bool AllowTls10 = false;
  // Check that the server's certificate names the host (or IP address) it
  // was reached by. Names are sent as SNI either way.
  bool CheckHostName = true;
};

// Overwrites the bytes of S in a way the compiler keeps, then empties it.
void TlsWipe(std::string& S);

// Frees what the TLS library keeps for the calling thread (it does so by
// itself when the thread ends). A thread that lives on after its
// connections, to serve others, calls it whenever one is done.
void TlsThreadDone();

class TlsClientContext {
 public:
  // ETlsError when the options cannot be used.
  static std::shared_ptr<TlsClientContext> Make(const TlsClientOptions& Options);
  ~TlsClientContext();
  TlsClientContext(const TlsClientContext&) = delete;
  TlsClientContext& operator=(const TlsClientContext&) = delete;

  bool CheckHostName() const { return CheckHostName_; }
  // The library's context (SSL_CTX*), for this folder's own clients.
  void* Native() const { return Ctx_; }

 private:
  TlsClientContext() = default;
  void* Ctx_ = nullptr;
  bool CheckHostName_ = true;
};

class TlsSession {
 public:
  // A client connection that will expect Host (a name or an IP address).
  TlsSession(std::shared_ptr<TlsClientContext> Context, const std::string& Host);
  ~TlsSession();
  TlsSession(const TlsSession&) = delete;
  TlsSession& operator=(const TlsSession&) = delete;

  enum class Progress { Done, WantInput, Failed };
  // Moves the handshake on with the input given so far. Failed: Error holds
  // the reason ("certificate verify failed: hostname mismatch" ...). Output
  // may be waiting after any result (an alert after Failed).
  Progress Handshake(std::string& Error);
  bool HandshakeDone() const;

  // Ciphertext from the peer; InputEnd: the peer closed its side.
  void PutInput(std::string_view Bytes);
  void InputEnd();
  // Ciphertext for the peer, not yet taken.
  std::string_view Output() const;
  void ConsumeOutput(std::size_t N);

  enum class ReadResult { Ok, Closed, Failed };
  // Appends decrypted bytes, at most MaxBytes, to Out. Closed: the peer
  // ended the connection (Error "" when it did so in order).
  ReadResult Read(std::string& Out, std::size_t MaxBytes, std::string& Error);
  // Whether decrypted bytes are ready without more input.
  bool ReadPending() const;
  // Encrypts Data into the output; returns the bytes taken, -1 on failure.
  std::ptrdiff_t Write(std::string_view Data, std::string& Error);

  // "TLSv1.3, TLS_AES_256_GCM_SHA384" after the handshake.
  std::string Description() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> I_;
};

class TlsStream {
 public:
  explicit TlsStream(std::shared_ptr<TlsClientContext> Context);
  ~TlsStream();
  TlsStream(const TlsStream&) = delete;
  TlsStream& operator=(const TlsStream&) = delete;

  // Connects to Host:Port and completes the handshake, both within
  // TimeoutMs together. On failure returns false with Error holding the
  // reason.
  bool Connect(const std::string& Host, int Port, std::int64_t TimeoutMs, std::string& Error);
  bool IsOpen() const;
  // As TcpStream::Wait (its WaitResult bits); reports wrReadable at once
  // while decrypted bytes are ready, and sends waiting ciphertext when the
  // socket takes it.
  unsigned Wait(bool WantWrite, int TimeoutMs);
  bool ReadAvailable(std::string& Out, std::string& Error, std::size_t MaxBytes = TcpStream::kReadSlice);
  std::ptrdiff_t WriteSome(std::string_view Data, std::string& Error);
  void Wake();
  void Shutdown();
  // Protocol and cipher after Connect.
  std::string Description() const;

 private:
  // Sends waiting ciphertext; false on a socket failure.
  bool Flush(std::string& Error);

  std::shared_ptr<TlsClientContext> Context_;
  TcpStream Tcp_;
  std::unique_ptr<TlsSession> Session_;
  std::atomic<bool> Closed_{false};
};

}  // namespace ny
