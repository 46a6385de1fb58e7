// The plain mail sender behind nySendMail: one text mail over SMTP in the
// ISO-8859-2 character set, STARTTLS whenever the server offers it.
#pragma once

#include <string>
#include <string_view>

namespace ny {

// A Windows-1250 text in ISO-8859-2: every character both sets have gets
// its ISO-8859-2 byte, any other 8-bit byte becomes "?".
std::string MailWin1250ToIso88592(std::string_view Text);
// The subject's letters with accents reduced to plain letters (Czech and
// Slovak ones); other bytes unchanged.
std::string MailStripAccents(std::string_view Subject);

struct SimpleMail {
  std::string Host;
  std::string Subject;
  // Addresses separated by "," or ";", each "addr" or "Name <addr>".
  std::string Recipients;
  std::string Body;
  // '' means "text/plain".
  std::string ContentType;
  std::string Sender;
};

// The message text (headers, an empty line, the converted body) with the
// Date header given. Raises ESmtpError for a line break in a header field.
std::string SimpleMailMessage(const SimpleMail& Mail, const std::string& Date);

// Sends Mail to Port of its host (25 normally). Raises every failure
// (ESmtpError with the server's reply). A certificate that fails after
// STARTTLS is refused unless the setting [Mail] AllowUnverifiedTls is on.
void SendSimpleMail(const SimpleMail& Mail, int Port = 25);

// Fills the standard library's mail hook with SendSimpleMail.
void InstallSimpleMailHook();

}  // namespace ny
