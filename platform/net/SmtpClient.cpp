/*
 * Runs one SMTP mail transaction over an abstract channel. SmtpConverse checks the envelope, then
 * a Session buffers what the channel delivers and cuts complete replies out of it with
 * SmtpTakeReply, stepping through EHLO, optional STARTTLS, MAIL, RCPT, DATA and QUIT.
 * SmtpDataBlock prepares the body, and SmtpCheckLine keeps line breaks out of command arguments.
 * SocketChannel is the real transport: a TcpStream under one deadline that passes its traffic
 * through a TlsSession once StartTls succeeds. SmtpSend builds that channel and, when allowed,
 * runs the whole session again in the clear after a certificate refusal.
 */
#include "platform/net/SmtpClient.h"

#include <algorithm>
#include <chrono>
#include <climits>

namespace ny {

namespace {

// Replies longer than this are not SMTP: the server is refused.
constexpr std::size_t kMaxReply = 64 * 1024;

bool IsDigit(char C) { return C >= '0' && C <= '9'; }

// Strips only spaces and tabs from both ends; a blank input yields an empty string.
std::string Trim(std::string_view S) {
  std::size_t b = 0, e = S.size();
  while (b < e && (S[b] == ' ' || S[b] == '\t')) ++b;
  while (e > b && (S[e - 1] == ' ' || S[e - 1] == '\t')) --e;
  return std::string(S.substr(b, e - b));
}

// ASCII-only case fold by subtracting 32 from lowercase letters; only Prefix.size() characters are
// compared, so "STARTTLSX" also matches "STARTTLS".
bool StartsWithNoCase(std::string_view S, std::string_view Prefix) {
  if (S.size() < Prefix.size()) return false;
  for (std::size_t i = 0; i < Prefix.size(); ++i) {
    char a = S[i], b = Prefix[i];
    if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 32);
    if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 32);
    if (a != b) return false;
  }
  return true;
}

}  // namespace

// Example: Code 250 with Lines {"a","b"} gives "250 a\r\nb"; with no lines only "250".
std::string SmtpReply::Text() const {
  std::string s = std::to_string(Code);
  for (std::size_t i = 0; i < Lines.size(); ++i) {
    s += i == 0 ? " " : "\r\n";
    s += Lines[i];
  }
  return s;
}

// Nothing is consumed until the final line arrives, so a partial reply leaves Buffer and Reply
// untouched for the next read. Example: "250-A\r\n250 B\r\n" yields Code 250 and Lines {"A","B"}.
bool SmtpTakeReply(std::string& Buffer, SmtpReply& Reply) {
  SmtpReply r;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t nl = Buffer.find('\n', pos);
    if (nl == std::string::npos) {
      // Without a newline the whole buffer is measured, so a server that never ends a line is
      // refused once more than 64 KiB pile up.
      if (Buffer.size() > kMaxReply) throw ESmtpError("The server's reply is too long");
      return false;
    }
    std::string_view line(Buffer.data() + pos, nl - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // A line needs three digits and, if longer, a space or hyphen after them; a bare "250" is
    // accepted as a final line.
    if (line.size() < 3 || !IsDigit(line[0]) || !IsDigit(line[1]) || !IsDigit(line[2]) ||
        (line.size() > 3 && line[3] != ' ' && line[3] != '-'))
      throw ESmtpError("The server sent no SMTP reply: " + std::string(line.substr(0, 200)));
    const int code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
    // Every line of a multi-line reply must carry the first line's code.
    if (!r.Lines.empty() && code != r.Code)
      throw ESmtpError("The server's reply changes its code: " + std::string(line.substr(0, 200)));
    r.Code = code;
    // "250-" with nothing after it gives an empty line text.
    r.Lines.emplace_back(line.size() > 4 ? line.substr(4) : std::string_view());
    pos = nl + 1;
    // Completed continuation lines count too, so an endless run of "250-" lines is refused as
    // well.
    if (pos > kMaxReply) throw ESmtpError("The server's reply is too long");
    if (line.size() == 3 || line[3] == ' ') break;
  }
  Buffer.erase(0, pos);
  Reply = std::move(r);
  return true;
}

// A lone CR, a lone LF and CR LF each become one CR LF, and a leading dot is doubled so the server
// cannot take it for the end. Example: "a\n.b" becomes "a\r\n..b\r\n.\r\n".
std::string SmtpDataBlock(std::string_view Message) {
  std::string out;
  out.reserve(Message.size() + Message.size() / 32 + 8);
  bool lineStart = true;
  for (std::size_t i = 0; i < Message.size(); ++i) {
    const char c = Message[i];
    if (c == '\r' || c == '\n') {
      out += "\r\n";
      if (c == '\r' && i + 1 < Message.size() && Message[i + 1] == '\n') ++i;
      lineStart = true;
      continue;
    }
    if (lineStart && c == '.') out += '.';
    out += c;
    lineStart = false;
  }
  // A last line without an ending gets one, so the closing dot stands on its own line; an empty
  // message gives just ".\r\n".
  if (!lineStart) out += "\r\n";
  out += ".\r\n";
  return out;
}

void SmtpCheckLine(std::string_view Value, const char* What) {
  // The explicit length 3 keeps the NUL inside the view; a plain literal would end before it.
  if (Value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
    throw ESmtpError(std::string("Line break in the mail's ") + What);
}

// Separators inside quotes or angle brackets do not split. Example: "\"Doe, J\" <j@x>; k@y" yields
// {"j@x","k@y"}.
std::vector<std::string> SmtpParseAddresses(std::string_view List) {
  std::vector<std::string> out;
  std::size_t start = 0;
  bool inQuote = false, inAngle = false;
  auto take = [&](std::size_t End) {
    std::string item = Trim(List.substr(start, End - start));
    // The last '<' wins; without a closing '>' everything after it is taken.
    const std::size_t lt = item.rfind('<');
    if (lt != std::string::npos) {
      const std::size_t gt = item.find('>', lt);
      item = Trim(std::string_view(item).substr(lt + 1, (gt == std::string::npos ? item.size() : gt) - lt - 1));
    }
    // Doubled or trailing separators leave empty entries, which are dropped.
    if (!item.empty()) out.push_back(item);
  };
  for (std::size_t i = 0; i < List.size(); ++i) {
    const char c = List[i];
    if (c == '"' && !inAngle) inQuote = !inQuote;
    else if (c == '<' && !inQuote) inAngle = true;
    else if (c == '>' && !inQuote) inAngle = false;
    else if ((c == ',' || c == ';') && !inQuote && !inAngle) {
      take(i);
      start = i + 1;
    }
  }
  take(List.size());
  return out;
}

namespace {

// Bytes read beyond one reply stay in Buffer_ and are served by the next Reply.
class Session {
 public:
  explicit Session(SmtpChannel& Channel) : C_(Channel) {}

  SmtpReply Reply() {
    SmtpReply r;
    // An empty Error from Read is the server closing; any other text is the transport's reason.
    while (!SmtpTakeReply(Buffer_, r)) {
      std::string error;
      if (!C_.Read(Buffer_, error))
        throw ESmtpError(error.empty() ? "The SMTP server closed the connection" : "SMTP connection: " + error);
    }
    return r;
  }
  void Send(std::string_view Data) {
    std::string error;
    if (!C_.Write(Data, error)) throw ESmtpError("SMTP connection: " + error);
  }
  // Sends Command and wants a reply of class Want (2 or 3).
  SmtpReply Step(const std::string& Command, int Want, const std::string& What) {
    Send(Command + "\r\n");
    SmtpReply r = Reply();
    // The class is the hundreds digit: 354 gives 3, which DATA wants.
    if (r.Code / 100 != Want) throw ESmtpError(What + " refused: " + r.Text());
    return r;
  }
  void DropBuffered() { Buffer_.clear(); }
  bool Buffered() const { return !Buffer_.empty(); }

 private:
  SmtpChannel& C_;
  std::string Buffer_;
};

bool OffersStartTls(const SmtpReply& Ehlo) {
  for (std::size_t i = 1; i < Ehlo.Lines.size(); ++i) {
    const std::string w = Trim(Ehlo.Lines[i]);
    if (w.size() == 8 && StartsWithNoCase(w, "STARTTLS")) return true;
  }
  return false;
}

}  // namespace

void SmtpConverse(SmtpChannel& Channel, const SmtpEnvelope& Mail, const std::string& HeloName, bool WantTls,
                  bool* TlsUsed) {
  // Every check runs before the first read, so bad input never touches the channel.
  SmtpCheckLine(HeloName, "host name");
  SmtpCheckLine(Mail.From, "sender");
  if (Mail.To.empty()) throw ESmtpError("The mail has no recipient");
  for (const std::string& to : Mail.To) SmtpCheckLine(to, "recipient");
  if (TlsUsed) *TlsUsed = false;
  Session s(Channel);
  // Only after a greeting is a QUIT worth sending in the handler below.
  bool greeted = false;
  try {
    const SmtpReply hello = s.Reply();
    if (hello.Code / 100 != 2) throw ESmtpError("The SMTP server refused the connection: " + hello.Text());
    greeted = true;
    SmtpReply ehlo = s.Step("EHLO " + HeloName, 2, "EHLO");
    // STARTTLS is sent only when it is both wanted and advertised; otherwise the session stays in
    // the clear.
    if (WantTls && OffersStartTls(ehlo)) {
      s.Step("STARTTLS", 2, "STARTTLS");
      // Nothing the server sent before the switch may count afterwards.
      if (s.Buffered()) throw ESmtpError("The SMTP server sent data before TLS started");
      std::string error;
      bool verify = false;
      if (!Channel.StartTls(error, verify)) {
        greeted = false;  // the connection is no longer usable in the clear
        // The separate type lets SmtpSend decide whether to retry without TLS.
        if (verify) throw ESmtpTlsError("The mail server's certificate was refused: " + error);
        throw ESmtpError("TLS with the mail server failed: " + error);
      }
      if (TlsUsed) *TlsUsed = true;
      // Under the SMTP rules, what was learned before the switch no longer holds, so the greeting
      // is repeated over TLS.
      s.Step("EHLO " + HeloName, 2, "EHLO");
    }
    s.Step("MAIL FROM:<" + Mail.From + ">", 2, "MAIL FROM");
    for (const std::string& to : Mail.To) s.Step("RCPT TO:<" + to + ">", 2, "RCPT TO <" + to + ">");
    s.Step("DATA", 3, "DATA");
    // After the 3xx to DATA, the body with its closing dot goes out, and the next reply alone
    // judges the message.
    s.Send(SmtpDataBlock(Mail.Message));
    const SmtpReply done = s.Reply();
    if (done.Code / 100 != 2) throw ESmtpError("The message was refused: " + done.Text());
    s.Step("QUIT", 2, "QUIT");
  } catch (const ESmtpError&) {
    if (greeted) {
      // Say goodbye after a refusal; the refusal is what counts.
      try {
        s.Send("QUIT\r\n");
        s.Reply();
      } catch (const std::exception&) {
      }
    }
    // The original refusal is rethrown, so a failing QUIT never hides it.
    throw;
  }
}

namespace {

class SocketChannel : public SmtpChannel {
 public:
  // One deadline covers connecting, the TLS handshake and the whole conversation; a zero or
  // negative timeout still gives 1 ms.
  SocketChannel(const SmtpOptions& Options, std::shared_ptr<TlsClientContext> Tls)
      : O_(Options), Tls_(std::move(Tls)),
        Deadline_(std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(1, Options.TimeoutMs))) {}

  void Connect() {
    std::string error;
    if (!Tcp_.Connect(O_.Host, O_.Port, Remaining(), error))
      throw ESmtpError("Cannot connect to the mail server " + O_.Host + ": " + error);
  }
  ~SocketChannel() override { Tcp_.Shutdown(); }

  bool Read(std::string& Out, std::string& Error) override {
    for (;;) {
      // Plaintext the session already holds is served before the socket is waited on.
      if (Session_ && Session_->ReadPending()) return TlsRead(Out, Error);
      const int left = Remaining();
      if (left == 0) {
        Error = "timed out";
        return false;
      }
      // Wait returns without readable on timeout or wake; the loop then rechecks the deadline.
      if (!(Tcp_.Wait(false, left) & TcpStream::wrReadable)) continue;
      if (!Session_) return Tcp_.ReadAvailable(Out, Error, 1 << 16);
      std::string input;
      const bool open = Tcp_.ReadAvailable(input, Error);
      Session_->PutInput(input);
      if (!open) {
        if (!Error.empty()) return false;
        Session_->InputEnd();
      }
      const std::size_t before = Out.size();
      if (!TlsRead(Out, Error)) return false;
      // A TLS record may arrive in pieces, so the loop goes on until at least one plaintext byte
      // appears.
      if (Out.size() > before) return true;
    }
  }

  bool Write(std::string_view Data, std::string& Error) override {
    if (Session_) {
      while (!Data.empty()) {
        // Plaintext is fed in slices of at most 16384 bytes, each slice's encrypted output sent
        // before the next.
        const std::ptrdiff_t n = Session_->Write(Data.substr(0, std::min<std::size_t>(Data.size(), 16384)), Error);
        if (n < 0) return false;
        Data.remove_prefix(static_cast<std::size_t>(n));
        if (!Flush(Error)) return false;
      }
      return true;
    }
    return RawWrite(Data, Error);
  }

  bool StartTls(std::string& Error, bool& VerifyFailed) override {
    VerifyFailed = false;
    try {
      // The system's store is read only when a server offers TLS.
      if (!Tls_) {
        TlsClientOptions o;
        o.SystemTrust = true;
        Tls_ = TlsClientContext::Make(o);
      }
      Session_ = std::make_unique<TlsSession>(Tls_, O_.Host);
    } catch (const std::exception& e) {
      Error = e.what();
      return false;
    }
    for (;;) {
      std::string reason;
      const TlsSession::Progress p = Session_->Handshake(reason);
      std::string ignored;
      // On a failed handshake the flush error is ignored so the handshake's reason is reported,
      // yet any output the session queued is still sent.
      if (!Flush(p == TlsSession::Progress::Failed ? ignored : Error) && p != TlsSession::Progress::Failed)
        return false;
      if (p == TlsSession::Progress::Done) return true;
      if (p == TlsSession::Progress::Failed) {
        Error = reason;
        // A certificate refusal is told apart only by the word in the reason text.
        VerifyFailed = reason.find("certificate") != std::string::npos;
        Tcp_.Shutdown();
        return false;
      }
      const int left = Remaining();
      if (left == 0) {
        Error = "TLS handshake timed out";
        return false;
      }
      if (!(Tcp_.Wait(false, left) & TcpStream::wrReadable)) continue;
      std::string input;
      const bool open = Tcp_.ReadAvailable(input, Error);
      Session_->PutInput(input);
      if (!open) {
        if (!Error.empty()) return false;
        Session_->InputEnd();
      }
    }
  }

 private:
  int Remaining() const {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(Deadline_ - std::chrono::steady_clock::now()).count();
    // Clamped to 0..INT_MAX ms; 0 means the deadline has passed.
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, INT_MAX));
  }
  bool TlsRead(std::string& Out, std::string& Error) {
    const TlsSession::ReadResult r = Session_->Read(Out, 1 << 16, Error);
    std::string ignored;
    // Whatever the session queued while reading is sent; a failing send does not change this
    // read's result.
    Flush(ignored);
    return r == TlsSession::ReadResult::Ok;
  }
  bool RawWrite(std::string_view Data, std::string& Error) {
    while (!Data.empty()) {
      // WriteSome returns 0 when the socket would block; the loop then waits for writability until
      // the deadline.
      const std::ptrdiff_t n = Tcp_.WriteSome(Data, Error);
      if (n < 0) return false;
      Data.remove_prefix(static_cast<std::size_t>(n));
      if (Data.empty()) break;
      const int left = Remaining();
      if (left == 0) {
        Error = "timed out";
        return false;
      }
      Tcp_.Wait(true, left);
    }
    return true;
  }
  bool Flush(std::string& Error) {
    while (!Session_->Output().empty()) {
      // The output is copied and consumed before the raw write, so the session's buffer is empty
      // again even if that write fails.
      const std::string out(Session_->Output());
      Session_->ConsumeOutput(out.size());
      if (!RawWrite(out, Error)) return false;
    }
    return true;
  }

  // A reference: the options must outlive the channel, as they do within SmtpSend.
  const SmtpOptions& O_;
  std::shared_ptr<TlsClientContext> Tls_;
  std::chrono::steady_clock::time_point Deadline_;
  TcpStream Tcp_;
  std::unique_ptr<TlsSession> Session_;
};

}  // namespace

// Returns true only when the first connection used TLS; the cleartext retry, made on a fresh
// connection and only for a certificate refusal with AllowUnverifiedTls set, always returns false.
bool SmtpSend(const SmtpOptions& Options, const SmtpEnvelope& Mail) {
  if (Options.Host.empty()) throw ESmtpError("No mail server given");
  SmtpCheckLine(Options.Host, "server");
  SmtpCheckLine(Mail.From, "sender");
  for (const std::string& to : Mail.To) SmtpCheckLine(to, "recipient");
  if (Mail.To.empty()) throw ESmtpError("The mail has no recipient");
  const std::shared_ptr<TlsClientContext>& tls = Options.Tls;
  bool used = false;
  try {
    SocketChannel c(Options, tls);
    c.Connect();
    SmtpConverse(c, Mail, Options.HeloName, true, &used);
    return used;
  } catch (const ESmtpTlsError&) {
    if (!Options.AllowUnverifiedTls) throw;
  }
  SocketChannel c(Options, tls);
  c.Connect();
  SmtpConverse(c, Mail, Options.HeloName, false, &used);
  return false;
}

}  // namespace ny
