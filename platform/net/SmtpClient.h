// A small SMTP client: one mail per connection, EHLO, STARTTLS whenever the
// server offers it, MAIL, one RCPT per recipient, DATA (dot-stuffed, CR LF
// line ends) and QUIT, which is also sent after a refusal.
//
// The conversation runs over SmtpChannel, so it can be driven by any
// transport: SmtpSend uses a TcpStream that switches to a TlsSession after
// STARTTLS; a test or fuzzer can feed it from memory.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/Exceptions.h"
#include "platform/net/SocketsTls.h"

namespace ny {

// Every failure of a send: the connection's reason, or the server's reply
// that refused a step ("MAIL FROM refused: 550 5.1.0 no such sender").
NY_DECLARE_EXCEPTION(ESmtpError, Exception);
// The server's certificate did not verify after STARTTLS.
NY_DECLARE_EXCEPTION(ESmtpTlsError, ESmtpError);

struct SmtpReply {
  int Code = 0;
  // The text of each line, after the code and its separator.
  std::vector<std::string> Lines;
  // "250 first line" with further lines joined by CR LF.
  std::string Text() const;
};

// Takes one complete reply (possibly multi-line "250-...") from the front of
// Buffer. False when more input is needed; ESmtpError for a line that is no
// reply or a reply longer than the client accepts.
bool SmtpTakeReply(std::string& Buffer, SmtpReply& Reply);

// The message text as DATA sends it: every line ended by CR LF (a lone CR or
// LF counts as a line end), a line that starts with "." gets another one,
// and the closing "." line is appended.
std::string SmtpDataBlock(std::string_view Message);

// A command argument or header value taken from outside: refuses CR, LF and
// NUL with ESmtpError naming What.
void SmtpCheckLine(std::string_view Value, const char* What);

// The addresses of a recipient list: separated by "," or ";", each either
// "addr" or "Name <addr>"; empty entries are skipped.
std::vector<std::string> SmtpParseAddresses(std::string_view List);

class SmtpChannel {
 public:
  virtual ~SmtpChannel() = default;
  // Appends what arrives (waiting for it); false when the peer closed or the
  // read failed, Error then holds the reason.
  virtual bool Read(std::string& Out, std::string& Error) = 0;
  virtual bool Write(std::string_view Data, std::string& Error) = 0;
  // Switches the channel to TLS after the server's consent. False with
  // Error when it cannot; Verify tells a certificate refusal apart.
  virtual bool StartTls(std::string& Error, bool& VerifyFailed) = 0;
};

struct SmtpEnvelope {
  std::string From;
  std::vector<std::string> To;
  // Headers, an empty line and the body; line ends as they come.
  std::string Message;
};

// Runs one session on Channel. WantTls: send STARTTLS when the server offers
// it. TlsUsed tells whether the session went over TLS. Raises ESmtpError
// (ESmtpTlsError when the certificate failed).
void SmtpConverse(SmtpChannel& Channel, const SmtpEnvelope& Mail, const std::string& HeloName, bool WantTls,
                  bool* TlsUsed = nullptr);

struct SmtpOptions {
  std::string Host;
  int Port = 25;
  int TimeoutMs = 60000;
  // The name given in EHLO.
  std::string HeloName = "localhost";
  // The trust for STARTTLS; empty: the system's store with the host's name
  // checked.
  std::shared_ptr<TlsClientContext> Tls;
  // A certificate that fails makes the mail go over a new connection in the
  // clear instead of being refused.
  bool AllowUnverifiedTls = false;
};

// Sends one mail. Raises ESmtpError. Answers whether TLS was used.
bool SmtpSend(const SmtpOptions& Options, const SmtpEnvelope& Mail);

}  // namespace ny
