// The local HTTP server: a loopback server whose URL space is a table of
// volumes. Each volume owns an alias (a path prefix beginning with "/") and
// maps the rest of a request path onto a URL the document reader can read,
// or makes an answer of its own (GIF pictures, barcodes, the script page,
// tunnel streams). The same table resolves, in process, every URL without a
// scheme (InternalGet).
//
// Built-in volumes, in this order: "/certificates" (file:self.exe!/certificates),
// "/builtinimg" (icons), "/barcode" (barcodes), "/builtinscript.html" (the
// script page), "/self.exe" (file:/self.exe). The desktop document adds its
// own through LoadVolumes.
//
// The server answers only requests whose Host is 127.0.0.1 or localhost with
// the bound port, and never serves key material (a PEM private key, files
// named *.key, *.key.*, *.p12, *.pfx), whichever volume maps to it.
//
// Threads: requests run on the server's connection threads; the volume table
// is guarded (shared for lookups), a volume is kept alive by the request that
// uses it, and what must run on the main thread (database and data-server
// reads) is handed to it by the reader with a bounded wait.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/net/HttpServer.h"

namespace ny {

class FsBeneathFolder;
class TNyDocument;

// The listing suffix: a mapped path ending in it answers the folder's names.
inline constexpr std::string_view kFileListSuffix = "/$F$I$L$E$L$I$S$T$";

// One request as the volumes see it.
struct TWsRequest {
  std::string Document;             // the decoded request path
  std::vector<std::string> Params;  // "name=value" lines of the query and the form fields
  bool HasParams = false;
  std::string Peer;  // the client's address (the connection)
  // The moment the request is answered: Date, Expires and Last-Modified are
  // all counted from it, so they never fall into different seconds.
  std::chrono::system_clock::time_point Now = std::chrono::system_clock::now();
};

class TInternalWs;

class TWsVolume {
 public:
  virtual ~TWsVolume() = default;
  std::string Alias;
  std::string Path;
  std::string VolumeType;

  // Alias, Path and VolumeType from the current element's "alias", "path"
  // and "type"; "Alias not specified" without an alias.
  virtual void LoadFromDoc(TNyDocument* Doc);
  // Path + the request path without as many leading characters as the alias has.
  std::string MapPath(const std::string& RequestPath) const;
  // Whether InternalGet reads the mapped URL (the picture and script
  // volumes have no content in process).
  virtual bool InProcess() const { return true; }
  // The answer's body when GetStream gave none: the listing, or the text
  // through the document cache with the request parameters put in.
  virtual void GetContent(TInternalWs& Server, const TWsRequest& Request, std::string& Text,
                          THttpServerResponse& Response);
  // An answer of the volume's own; False when it has none.
  virtual bool GetStream(TInternalWs& Server, const TWsRequest& Request, std::string& Body,
                         THttpServerResponse& Response);

 private:
  friend class TInternalWs;
  // The disk folder (for "file:" + a folder) whose files are opened
  // beneath it: null for any other volume. Set when the volume enters a
  // table, for the Path it had then, and kept open while the volume lives.
  // Own holds a folder opened for one request (a volume outside a table).
  FsBeneathFolder* DiskFolder(std::unique_ptr<FsBeneathFolder>& Own) const;
  bool Kept_ = false;
  std::string KeptPath_;
  std::shared_ptr<FsBeneathFolder> KeptFolder_;
};

class TWsFileVolume : public TWsVolume {};

class TWsTunnelVolume : public TWsVolume {
 public:
  std::string RequestTemplate;  // the XML text of the "request" element
  void LoadFromDoc(TNyDocument* Doc) override;
  bool GetStream(TInternalWs& Server, const TWsRequest& Request, std::string& Body,
                 THttpServerResponse& Response) override;
};

class TWsCertificateVolume : public TWsVolume {};
class TWsSelfVolume : public TWsVolume {};

// A volume of drawn pictures: a GIF for a ".gif" path, else the empty text.
class TWsPictureVolume : public TWsVolume {
 public:
  bool InProcess() const override { return false; }
  void GetContent(TInternalWs& Server, const TWsRequest& Request, std::string& Text,
                  THttpServerResponse& Response) override;
};

class TWsImageVolume : public TWsPictureVolume {
 public:
  bool GetStream(TInternalWs& Server, const TWsRequest& Request, std::string& Body,
                 THttpServerResponse& Response) override;
};

class TWsBarcodeVolume : public TWsPictureVolume {
 public:
  bool GetStream(TInternalWs& Server, const TWsRequest& Request, std::string& Body,
                 THttpServerResponse& Response) override;
};

class TWsScriptVolume : public TWsVolume {
 public:
  bool InProcess() const override { return false; }
  void GetContent(TInternalWs& Server, const TWsRequest& Request, std::string& Text,
                  THttpServerResponse& Response) override;
};

// The running server: the listener and the volume table.
class TInternalWs {
 public:
  TInternalWs();
  ~TInternalWs();  // stops the listener, then the volumes go
  TInternalWs(const TInternalWs&) = delete;
  TInternalWs& operator=(const TInternalWs&) = delete;

  int Start(int LowPort, int HighPort);
  // Closes the listener and waits for the connections (not from a request).
  void Stop();
  int Port() const { return Port_; }

  // The volume for RequestPath: the longest alias that the upper-cased path
  // begins with and that is followed by nothing, "/" or "!" (or is "/");
  // of equal lengths the earliest. nullptr when none.
  std::shared_ptr<TWsVolume> FindVolume(const std::string& RequestPath) const;
  void AddVolume(std::shared_ptr<TWsVolume> Volume);
  // The five built-in volumes, in their order.
  void AddBuiltinVolumes();
  // Adds the volumes of every "volume" element of every "volumes" element
  // under the document's current node.
  void LoadVolumes(TNyDocument* Doc);
  std::vector<std::shared_ptr<TWsVolume>> Volumes() const;

  // The connection handler (the volume table's answer to one request).
  void CommandGet(const THttpServerRequest& Request, THttpServerResponse& Response);

  // The script page's fields.
  std::string ScriptSource() const;
  void SetScriptSource(const std::string& S);
  std::string ScriptOutput() const;

 private:
  THttpServer Http_;
  int Port_ = 0;
  struct Table;
  std::unique_ptr<Table> T_;
};

// ---- the process-wide server -------------------------------------------------------------

// Frees a running server, starts a new one on 127.0.0.1 at the first free
// port from HighPort down to LowPort, publishes "http://127.0.0.1:" + port as
// the base path and creates the built-in volumes. Returns the port; the bind
// error when no port is free. Main thread.
int StartInternalWs(int LowPort, int HighPort);
// Frees the running server (the unit's finalisation, tests).
void StopInternalWs();
// The running server, or nullptr.
std::shared_ptr<TInternalWs> InternalWs();
// "Internal WS not running" when no server runs.
void LoadVolumes(TNyDocument* Doc);

// The text behind Path mapped through the longest matching volume alias and
// read through the document cache (without a running server, through the
// built-in volumes); the empty text for a volume that answers only over
// HTTP (pictures, the script page). A path that no volume maps raises "No
// volume maps " + Path.
std::string InternalGet(const std::string& Path);

// "http://127.0.0.1:" + the bound port; port 0 when no server runs.
std::string nyInternalWs();
int nyInternalWsPort();

// Whether Content found at Path is key material, which the server never
// sends: by the file's name (keys, key stores, SSH and PuTTY keys and their
// backups) or by what it holds (PEM private keys, DER/PKCS#8/PKCS#12
// structures, OpenSSH and PuTTY key files).
bool IsKeyMaterial(const std::string& Path, std::string_view Content);
// Whether the server withholds a package file at Path from every request:
// key material, a dot-name on its path, or one of the package's own blocks.
// (The program's own reads of it go through InternalGet.)
bool IsWithheldFromHttp(const std::string& Path, std::string_view Content);

// The answer of the running server to raw request bytes, without a socket
// (fuzzing, tests); the 503 answer when no server runs.
std::string InternalWsAnswerRaw(std::string_view Bytes);

// ---- tunnels ---------------------------------------------------------------------------------

// The answer of a tunnel volume, filled by a producer (the data-server
// client) from any thread. Tunnel streams are answered one at a time: each
// holds the process-wide tunnel lock while it lives. Taking the lock and
// waiting for the answer are both bounded (TunnelWaitMs); a stream that is
// not ready in time answers an error and lets the lock go.
class TTunnelStream {
 public:
  TTunnelStream(std::string Path, std::string RequestTemplate, std::string Connection);
  ~TTunnelStream();
  TTunnelStream(const TTunnelStream&) = delete;
  TTunnelStream& operator=(const TTunnelStream&) = delete;

  const std::string Path;             // the mapped path of the request
  const std::string RequestTemplate;  // the tunnel volume's "request" XML
  const std::string Connection;       // the client's address
  const int Serial;

  // Any thread: the answer's bytes, or the error the request answers.
  void Finish(std::string Data);
  void Fail(const std::string& Message);
  bool Ready() const;
  // Waits (polling every 100 ms, tracing "Tunnel waiting: " + Path) until
  // ready, at most TimeoutMs; then the data, the producer's error, or a
  // time-out error.
  std::string WaitData(int TimeoutMs);

 private:
  mutable std::mutex Lock_;
  std::condition_variable Changed_;
  bool Ready_ = false;
  std::string Data_;
  std::string Error_;
};

// Called for each new tunnel stream on its request thread; the producer
// finishes the stream now or later from any thread. Empty: nothing fills the
// stream, and the request answers an error after the wait.
using TTunnelProducer = std::function<void(const std::shared_ptr<TTunnelStream>& Stream)>;
void SetTunnelProducerHook(TTunnelProducer Producer);
// The bound of a tunnel's waits in ms: switch M when StartInternalWs runs,
// else 20000; settable for tests.
int TunnelWaitMs();
void SetTunnelWaitMs(int Ms);
// Tunnel streams alive now.
int LiveTunnelStreams();

}  // namespace ny
