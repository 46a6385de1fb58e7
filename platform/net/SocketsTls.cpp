/*
 * A TLS client over OpenSSL, layered on TcpStream. TlsClientContext::Make turns the options into
 * one shared SSL_CTX with a protocol floor, the trusted roots and an optional client certificate
 * and key. TlsSession drives one SSL object through two memory BIOs and never touches a socket:
 * the caller feeds it received ciphertext with PutInput, takes what it produced through Output and
 * ConsumeOutput, and reads and writes plaintext. TlsStream joins a session to a TcpStream: Connect
 * runs the handshake under one deadline, and ReadAvailable, WriteSome and Wait move ciphertext
 * between socket and session through Flush. The library's thread error queue is cleared before
 * each operation, so that a reason taken from it belongs to that call.
 */
#include "platform/net/SocketsTls.h"

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>

#include "platform/net/SocketsTlsNative.h"

namespace ny {

namespace {

// The library's reason for the oldest error in the queue, which is emptied.
std::string TakeErrorQueue() {
  unsigned long first = ERR_get_error();
  if (first == 0) return {};
  // Only the first error is reported; the rest are drained so they cannot become the reason of a
  // later failure.
  while (ERR_get_error() != 0) {
  }
  // The reason string can be null for a code the library cannot name; the fully formatted code
  // then goes into the fixed buffer, cut to 256 bytes.
  if (const char* reason = ERR_reason_error_string(first)) return reason;
  char buf[256];
  ERR_error_string_n(first, buf, sizeof buf);
  return buf;
}

// Sixteen bytes hold an IPv6 address; text that parses as neither family is treated as a host
// name.
bool IsIpAddress(const std::string& Host) {
  unsigned char buf[16];
  return inet_pton(AF_INET, Host.c_str(), buf) == 1 || inet_pton(AF_INET6, Host.c_str(), buf) == 1;
}

struct BioFree {
  void operator()(BIO* B) const { BIO_free(B); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;

// A read-only BIO over Text, which must outlive it (nothing is copied).
BioPtr MemoryBio(const std::string& Text) {
  // The BIO takes an int length, so text longer than INT_MAX is read only up to that.
  return BioPtr(BIO_new_mem_buf(Text.data(), static_cast<int>(std::min<std::size_t>(Text.size(), INT_MAX))));
}

// Copies at most Size bytes and returns the count; returning 0 (no phrase given) hands the library
// no pass phrase, so an encrypted key cannot be read.
int PassPhraseCallback(char* Buf, int Size, int, void* User) {
  const std::string* phrase = static_cast<const std::string*>(User);
  if (!phrase || phrase->empty() || Size <= 0) return 0;
  const int n = static_cast<int>(std::min<std::size_t>(phrase->size(), static_cast<std::size_t>(Size)));
  std::memcpy(Buf, phrase->data(), static_cast<std::size_t>(n));
  return n;
}

[[noreturn]] void Fail(const std::string& What) {
  // The message becomes "What: reason" when the queue holds a reason, else What alone.
  std::string reason = TakeErrorQueue();
  throw ETlsError(reason.empty() ? What : What + ": " + reason);
}

}  // namespace

// ---- for this folder's clients ------------------------------------------------

void TlsPrepareClient(void* Ssl, const std::string& Host, bool CheckHostName) {
  SSL* ssl = static_cast<SSL*>(Ssl);
  // Both addresses and names end up checked against the certificate only when CheckHostName is
  // set.
  if (IsIpAddress(Host)) {
    // An address is never sent as SNI; the certificate must carry it as an
    // IP address entry.
    if (CheckHostName) X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), Host.c_str());
  } else {
    // SNI is sent for every name, whether or not the name is then checked.
    SSL_set_tlsext_host_name(ssl, Host.c_str());
    if (CheckHostName) {
      // A partial wildcard such as "w*" in a certificate name does not match.
      SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
      SSL_set1_host(ssl, Host.c_str());
    }
  }
}

std::string TlsFailureReason(void* Ssl, const std::string& Fallback) {
  std::string reason = TakeErrorQueue();
  SSL* ssl = static_cast<SSL*>(Ssl);
  // Without an SSL object the verify result counts as OK, so only the queue reason or Fallback is
  // returned.
  const long verdict = ssl ? SSL_get_verify_result(ssl) : X509_V_OK;
  // The verifier's own reason replaces a missing or generic queue reason, giving e.g. "certificate
  // verify failed: " followed by the verifier's text.
  if (verdict != X509_V_OK && (reason.empty() || reason == "certificate verify failed"))
    return "certificate verify failed: " + std::string(X509_verify_cert_error_string(verdict));
  return reason.empty() ? Fallback : reason;
}

// ---- options and context -----------------------------------------------------

TlsClientOptions::~TlsClientOptions() {
  TlsWipe(KeyPem);
  TlsWipe(KeyPassword);
}

void TlsWipe(std::string& S) {
  // The bytes are overwritten before clearing, so the key and password do not stay in the freed
  // buffer.
  if (!S.empty()) OPENSSL_cleanse(S.data(), S.size());
  S.clear();
}

// Frees the library's per-thread state; meant for a thread that used TLS, before it ends.
void TlsThreadDone() { OPENSSL_thread_stop(); }

std::shared_ptr<TlsClientContext> TlsClientContext::Make(const TlsClientOptions& Options) {
  ERR_clear_error();
  std::shared_ptr<TlsClientContext> result(new TlsClientContext);
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (!ctx) Fail("Cannot make a TLS context");
  result->Ctx_ = ctx;
  result->CheckHostName_ = Options.CheckHostName;

  if (Options.AllowTls10) {
    // The old protocols need the old signatures and ciphers as well.
    SSL_CTX_set_min_proto_version(ctx, TLS1_VERSION);
    // Level 0 and the matching cipher list admit the keys and ciphers that the default level
    // refuses for these protocols.
    SSL_CTX_set_security_level(ctx, 0);
    if (SSL_CTX_set_cipher_list(ctx, "DEFAULT@SECLEVEL=0") != 1) Fail("Cannot set the cipher list");
  } else {
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  }
  // With SSL_VERIFY_PEER and no callback, a chain that does not verify fails the handshake itself.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);

  if (Options.SystemTrust) {
    if (SSL_CTX_set_default_verify_paths(ctx) != 1) Fail("Cannot read the system's certificates");
  } else {
    // The context starts with an empty store: only these roots are trusted.
    X509_STORE* store = SSL_CTX_get_cert_store(ctx);
    BioPtr bio = MemoryBio(Options.RootPem);
    int count = 0;
    // Each PEM certificate in RootPem is added in turn; the store keeps its own reference, so the
    // local one is freed.
    while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
      const int ok = X509_STORE_add_cert(store, cert);
      X509_free(cert);
      if (ok != 1) Fail("Cannot use the root certificate");
      ++count;
    }
    // Reading past the last certificate leaves an error in the queue; it is cleared so it is not
    // taken as the reason of a later failure.
    ERR_clear_error();  // the end of the text
    // Empty root text, or text without a certificate, trusts nothing and is refused.
    if (count == 0) throw ETlsError("Cannot read the root certificate: no certificate found");
  }

  // With CertPem empty no client certificate is used and KeyPem is not read.
  if (!Options.CertPem.empty()) {
    BioPtr bio = MemoryBio(Options.CertPem);
    // The first certificate in CertPem is the leaf; the ones after it go out as its chain.
    X509* leaf = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr);
    if (!leaf) Fail("Cannot read the client certificate");
    const int used = SSL_CTX_use_certificate(ctx, leaf);
    X509_free(leaf);
    if (used != 1) Fail("Cannot use the client certificate");
    while (X509* extra = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
      // add0 takes ownership on success, so the certificate is freed here only when it fails.
      if (SSL_CTX_add0_chain_cert(ctx, extra) != 1) {
        X509_free(extra);
        Fail("Cannot use the client certificate's chain");
      }
    }
    ERR_clear_error();

    BioPtr keyBio = MemoryBio(Options.KeyPem);
    // The library passes the user pointer as void*; the callback only reads the password.
    EVP_PKEY* key = PEM_read_bio_PrivateKey(keyBio.get(), nullptr, PassPhraseCallback,
                                            const_cast<std::string*>(&Options.KeyPassword));
    if (!key) Fail("Cannot read the private key");
    const int keyUsed = SSL_CTX_use_PrivateKey(ctx, key);
    EVP_PKEY_free(key);
    if (keyUsed != 1) Fail("Cannot use the private key");
    // A key and certificate that each load but do not belong together are refused here rather than
    // at the handshake.
    if (SSL_CTX_check_private_key(ctx) != 1) Fail("The private key does not match the certificate");
  }
  return result;
}

TlsClientContext::~TlsClientContext() { SSL_CTX_free(static_cast<SSL_CTX*>(Ctx_)); }

// ---- session -------------------------------------------------------------------

struct TlsSession::Impl {
  // Held so the SSL_CTX outlives the SSL object made from it.
  std::shared_ptr<TlsClientContext> Context;
  SSL* Ssl = nullptr;
  BIO* In = nullptr;   // owned by Ssl
  BIO* Out = nullptr;  // owned by Ssl
  // Done: the handshake finished and the server's certificate passed; Ended: InputEnd was called,
  // no more input will come.
  bool Done = false;
  bool Ended = false;
  bool AtLimit = false;  // the last read stopped at its limit
};

TlsSession::TlsSession(std::shared_ptr<TlsClientContext> Context, const std::string& Host)
    : I_(std::make_unique<Impl>()) {
  I_->Context = std::move(Context);
  I_->Ssl = SSL_new(static_cast<SSL_CTX*>(I_->Context->Native()));
  I_->In = BIO_new(BIO_s_mem());
  I_->Out = BIO_new(BIO_s_mem());
  // Until SSL_set_bio the BIOs are not owned by the SSL object, so each is freed on its own.
  if (!I_->Ssl || !I_->In || !I_->Out) {
    BIO_free(I_->In);
    BIO_free(I_->Out);
    SSL_free(I_->Ssl);
    I_->Ssl = nullptr;
    Fail("Cannot make a TLS connection");
  }
  // An empty input asks for more instead of ending the stream.
  BIO_set_mem_eof_return(I_->In, -1);
  // From here Ssl owns both BIOs; SSL_free in the destructor frees them.
  SSL_set_bio(I_->Ssl, I_->In, I_->Out);
  SSL_set_connect_state(I_->Ssl);
  TlsPrepareClient(I_->Ssl, Host, I_->Context->CheckHostName());
}

TlsSession::~TlsSession() { SSL_free(I_->Ssl); }

// Returns Done on every call after the first success and WantInput while more server bytes are
// needed; after any call the caller must send what Output holds.
TlsSession::Progress TlsSession::Handshake(std::string& Error) {
  if (I_->Done) return Progress::Done;
  ERR_clear_error();
  const int r = SSL_do_handshake(I_->Ssl);
  if (r == 1) {
    // Verification is on, so a certificate the verifier refused has already
    // failed the handshake; a server that showed none fails here.
    if (!SSL_get0_peer_certificate(I_->Ssl)) {
      Error = "The server presented no certificate";
      return Progress::Failed;
    }
    // Verification is checked again after success, so Done is never reported for an unverified
    // peer.
    if (SSL_get_verify_result(I_->Ssl) != X509_V_OK) {
      Error = TlsFailureReason(I_->Ssl, "certificate verify failed");
      return Progress::Failed;
    }
    I_->Done = true;
    return Progress::Done;
  }
  const int e = SSL_get_error(I_->Ssl, r);
  // A request for input is only a wait while input can still come; after InputEnd it means the
  // server closed mid-handshake.
  if (e == SSL_ERROR_WANT_READ && !I_->Ended) return Progress::WantInput;
  if (I_->Ended && (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_SYSCALL || e == SSL_ERROR_ZERO_RETURN)) {
    Error = TlsFailureReason(I_->Ssl, "The server closed the connection during the TLS handshake");
    return Progress::Failed;
  }
  Error = TlsFailureReason(I_->Ssl, "TLS handshake failed");
  return Progress::Failed;
}

bool TlsSession::HandshakeDone() const { return I_->Done; }

void TlsSession::PutInput(std::string_view Bytes) {
  while (!Bytes.empty()) {
    const int n = static_cast<int>(std::min<std::size_t>(Bytes.size(), INT_MAX));
    const int put = BIO_write(I_->In, Bytes.data(), n);
    // A failed write drops the rest of the bytes without a report.
    if (put <= 0) return;
    Bytes.remove_prefix(static_cast<std::size_t>(put));
  }
}

void TlsSession::InputEnd() {
  I_->Ended = true;
  // From now on an empty input reads as end of stream, so the SSL reports a close or a system
  // error instead of asking for more.
  BIO_set_mem_eof_return(I_->In, 0);
}

std::string_view TlsSession::Output() const {
  char* data = nullptr;
  // The view points into the BIO's buffer and holds until the next call that reads or adds output.
  const long n = BIO_get_mem_data(I_->Out, &data);
  return n > 0 ? std::string_view(data, static_cast<std::size_t>(n)) : std::string_view();
}

// Discards N bytes from the front of the output by reading them into scratch; it stops early when
// fewer are held.
void TlsSession::ConsumeOutput(std::size_t N) {
  char scratch[4096];
  while (N > 0) {
    const int take = static_cast<int>(std::min(N, sizeof scratch));
    const int got = BIO_read(I_->Out, scratch, take);
    if (got <= 0) return;
    N -= static_cast<std::size_t>(got);
  }
}

TlsSession::ReadResult TlsSession::Read(std::string& Out, std::size_t MaxBytes, std::string& Error) {
  Error.clear();
  std::size_t taken = 0;
  I_->AtLimit = false;
  ERR_clear_error();
  while (taken < MaxBytes) {
    // Plaintext comes in steps of at most 16384 bytes: MaxBytes 40000 gives 16384, 16384 and 7232,
    // then the loop stops at its limit.
    const std::size_t room = std::min<std::size_t>(MaxBytes - taken, 16384);
    const std::size_t at = Out.size();
    Out.resize(at + room);
    std::size_t got = 0;
    const int r = SSL_read_ex(I_->Ssl, Out.data() + at, room, &got);
    // Out is cut back to what was actually read, so a failed step leaves no zero bytes appended.
    Out.resize(at + (r == 1 ? got : 0));
    if (r == 1) {
      taken += got;
      continue;
    }
    const int e = SSL_get_error(I_->Ssl, r);
    // Everything available has been taken: Ok, also when nothing was, as long as more input can
    // still come.
    if (e == SSL_ERROR_WANT_READ && !I_->Ended) return ReadResult::Ok;
    if (e == SSL_ERROR_ZERO_RETURN) return ReadResult::Closed;
    if (I_->Ended) {
      // The peer closed the socket without the closing alert: the end of the
      // stream all the same (the packets carry their own lengths).
      ERR_clear_error();
      return ReadResult::Closed;
    }
    Error = TlsFailureReason(I_->Ssl, "TLS read failed");
    return ReadResult::Failed;
  }
  // Stopping at the limit may leave plaintext or ciphertext unread; ReadPending reports it so the
  // caller reads again without waiting on the socket.
  I_->AtLimit = true;
  return ReadResult::Ok;
}

bool TlsSession::ReadPending() const { return I_->AtLimit || SSL_pending(I_->Ssl) > 0; }

std::ptrdiff_t TlsSession::Write(std::string_view Data, std::string& Error) {
  if (Data.empty()) return 0;
  ERR_clear_error();
  std::size_t put = 0;
  // On success put holds how many plaintext bytes went into records; the ciphertext waits in
  // Output for the caller.
  if (SSL_write_ex(I_->Ssl, Data.data(), Data.size(), &put) == 1) return static_cast<std::ptrdiff_t>(put);
  Error = TlsFailureReason(I_->Ssl, "TLS write failed");
  return -1;
}

std::string TlsSession::Description() const {
  // Empty before the handshake completes; after it, e.g. "TLSv1.3, " followed by the cipher's
  // name.
  if (!I_->Done) return {};
  const char* cipher = SSL_get_cipher_name(I_->Ssl);
  return std::string(SSL_get_version(I_->Ssl)) + ", " + (cipher ? cipher : "?");
}

// ---- stream --------------------------------------------------------------------

TlsStream::TlsStream(std::shared_ptr<TlsClientContext> Context) : Context_(std::move(Context)) {}

TlsStream::~TlsStream() = default;

bool TlsStream::Connect(const std::string& Host, int Port, std::int64_t TimeoutMs, std::string& Error) {
  using clock = std::chrono::steady_clock;
  // The deadline is taken before the TCP connect, so the handshake only gets what the connect left
  // of TimeoutMs; at least 1 ms.
  const auto deadline = clock::now() + std::chrono::milliseconds(TimeoutMs < 1 ? 1 : TimeoutMs);
  auto remaining = [&]() -> int {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
    // Clamped to int for TcpStream::Wait; 0 means the deadline has passed.
    return left <= 0 ? 0 : static_cast<int>(std::min<std::int64_t>(left, INT_MAX));
  };
  if (!Tcp_.Connect(Host, Port, TimeoutMs, Error)) return false;
  try {
    Session_ = std::make_unique<TlsSession>(Context_, Host);
  } catch (const std::exception& e) {
    Error = e.what();
    Tcp_.Shutdown();
    return false;
  }
  for (;;) {
    std::string reason;
    const TlsSession::Progress p = Session_->Handshake(reason);
    // What the handshake produced goes out first, an alert after a failure too.
    while (!Session_->Output().empty()) {
      std::string ignored;
      // After a failed handshake the alert is sent on a best-effort basis: its write error is
      // dropped so Error keeps the handshake's reason.
      if (!Flush(p == TlsSession::Progress::Failed ? ignored : Error)) {
        if (p == TlsSession::Progress::Failed) break;
        Tcp_.Shutdown();
        return false;
      }
      // Flush left output behind only because the socket took none now, so wait until it is
      // writable.
      if (Session_->Output().empty()) break;
      if (remaining() == 0) {
        if (p == TlsSession::Progress::Failed) break;
        Error = "TLS handshake timed out";
        Tcp_.Shutdown();
        return false;
      }
      Tcp_.Wait(true, remaining());
    }
    if (p == TlsSession::Progress::Done) return true;
    if (p == TlsSession::Progress::Failed) {
      Error = reason;
      Tcp_.Shutdown();
      return false;
    }
    const int left = remaining();
    if (left == 0) {
      Error = "TLS handshake timed out";
      Tcp_.Shutdown();
      return false;
    }
    // Woken or timed out without input: the loop calls Handshake again, which asks for input
    // again.
    if (!(Tcp_.Wait(false, left) & TcpStream::wrReadable)) continue;
    std::string input, error;
    // Bytes read before an orderly close still go in first, then InputEnd makes the next Handshake
    // report that the server closed.
    const bool open = Tcp_.ReadAvailable(input, error);
    Session_->PutInput(input);
    if (!open) {
      if (!error.empty()) {
        Error = error;
        Tcp_.Shutdown();
        return false;
      }
      Session_->InputEnd();
    }
  }
}

// Writes session output until it is empty or the socket takes nothing now; returns false only on a
// write failure, which also marks the stream closed.
bool TlsStream::Flush(std::string& Error) {
  while (!Session_->Output().empty()) {
    const std::ptrdiff_t n = Tcp_.WriteSome(Session_->Output(), Error);
    if (n < 0) {
      Closed_ = true;
      return false;
    }
    if (n == 0) return true;
    Session_->ConsumeOutput(static_cast<std::size_t>(n));
  }
  return true;
}

bool TlsStream::IsOpen() const { return Session_ && !Closed_ && Tcp_.IsOpen(); }

unsigned TlsStream::Wait(bool WantWrite, int TimeoutMs) {
  // Before a session exists only the socket's own wake or readability is reported.
  if (!Session_) return Tcp_.Wait(false, TimeoutMs);
  // Plaintext already in the session is readable now; the zero wait only picks up a pending Wake.
  if (Session_->ReadPending()) return TcpStream::wrReadable | (Tcp_.Wait(false, 0) & TcpStream::wrWoken);
  const bool sending = !Session_->Output().empty();
  // Queued ciphertext makes this wait ask for writability too, so it can be flushed here.
  unsigned r = Tcp_.Wait(WantWrite || sending, TimeoutMs);
  if ((r & TcpStream::wrWritable) && sending) {
    std::string error;
    // A failure shows at the next read or write.
    Flush(error);
    // Writable is reported only when the caller asked and no ciphertext is left, since WriteSome
    // takes nothing while some waits.
    if (!Session_->Output().empty() || !WantWrite) r &= ~static_cast<unsigned>(TcpStream::wrWritable);
  }
  return r;
}

bool TlsStream::ReadAvailable(std::string& Out, std::string& Error, std::size_t MaxBytes) {
  Error.clear();
  if (!IsOpen()) return false;
  bool ended = false;
  // The socket is read only when the session has nothing pending, so buffered plaintext comes
  // first.
  if (!Session_->ReadPending()) {
    std::string input;
    if (!Tcp_.ReadAvailable(input, Error)) {
      if (!Error.empty()) {
        Closed_ = true;
        return false;
      }
      ended = true;
    }
    Session_->PutInput(input);
    if (ended) Session_->InputEnd();
  }
  const TlsSession::ReadResult r = Session_->Read(Out, MaxBytes, Error);
  // Reading may have produced protocol answers (a key update).
  std::string ignored;
  // A flush failure is reported only when the read itself succeeded; otherwise the read's own
  // outcome wins.
  if (!Flush(ignored) && r == TlsSession::ReadResult::Ok) {
    Error = ignored;
    return false;
  }
  // Closed and Failed both end the stream; Error is "" after an orderly close.
  if (r != TlsSession::ReadResult::Ok) {
    Closed_ = true;
    return false;
  }
  return true;
}

std::ptrdiff_t TlsStream::WriteSome(std::string_view Data, std::string& Error) {
  Error.clear();
  if (!IsOpen()) {
    Error = "Not connected";
    return -1;
  }
  // Older ciphertext goes out first, so output that waits stays bounded.
  if (!Flush(Error)) return -1;
  // While ciphertext still waits, take no more: the socket sets the pace.
  if (!Session_->Output().empty() || Data.empty()) return 0;
  // At most 64 KiB of plaintext is taken per call; the return counts plaintext bytes, not
  // ciphertext.
  const std::ptrdiff_t n = Session_->Write(Data.substr(0, std::min<std::size_t>(Data.size(), 65536)), Error);
  if (n < 0) {
    Closed_ = true;
    return -1;
  }
  if (!Flush(Error)) return -1;
  return n;
}

void TlsStream::Wake() { Tcp_.Wake(); }

// Only the socket is shut down; no closing alert is sent to the server.
void TlsStream::Shutdown() { Tcp_.Shutdown(); }

std::string TlsStream::Description() const { return Session_ ? Session_->Description() : std::string(); }

}  // namespace ny
