/*
 * Builds and sends one text mail over SMTP. The Windows-1250 sender, subject and body are
 * converted byte by byte to ISO-8859-2 through a table built once from the Windows-1250 code page,
 * and 8-bit header text becomes Q-encoded words. SimpleMailMessage checks the header fields and
 * assembles headers and body. SendSimpleMail adds the envelope, the current UTC date and the TLS
 * setting and hands everything to SmtpSend. InstallSimpleMailHook routes the shared mail hook to
 * SendSimpleMail.
 */
#include "comms/nySimpleMails.h"

#include <array>
#include <ctime>

#include "common/nyCommonConvert.h"
#include "common/nyCommonSystem.h"
#include "common/nyHooks.h"
#include "platform/net/SmtpClient.h"
#include "platform/sys/SysSettings.h"
#include "platform/text/Cp1250.h"

namespace ny {

namespace {

// The characters of ISO-8859-2's bytes 0xA0 to 0xFF (below them it is ASCII
// and control codes).
constexpr char16_t kIso88592High[96] = {
    0x00A0, 0x0104, 0x02D8, 0x0141, 0x00A4, 0x013D, 0x015A, 0x00A7, 0x00A8, 0x0160, 0x015E, 0x0164, 0x0179, 0x00AD,
    0x017D, 0x017B, 0x00B0, 0x0105, 0x02DB, 0x0142, 0x00B4, 0x013E, 0x015B, 0x02C7, 0x00B8, 0x0161, 0x015F, 0x0165,
    0x017A, 0x02DD, 0x017E, 0x017C, 0x0154, 0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0139, 0x0106, 0x00C7, 0x010C, 0x00C9,
    0x0118, 0x00CB, 0x011A, 0x00CD, 0x00CE, 0x010E, 0x0110, 0x0143, 0x0147, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x00D7,
    0x0158, 0x016E, 0x00DA, 0x0170, 0x00DC, 0x00DD, 0x0162, 0x00DF, 0x0155, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x013A,
    0x0107, 0x00E7, 0x010D, 0x00E9, 0x0119, 0x00EB, 0x011B, 0x00ED, 0x00EE, 0x010F, 0x0111, 0x0144, 0x0148, 0x00F3,
    0x00F4, 0x0151, 0x00F6, 0x00F7, 0x0159, 0x016F, 0x00FA, 0x0171, 0x00FC, 0x00FD, 0x0163, 0x02D9};

// Built on first use. Bytes below 0x80 map to themselves. Each higher byte becomes its Unicode
// character, which is searched in kIso88592High: a match at index i gives byte 0xA0 + i (index 5
// gives 0xA5), and no match leaves '?'.
const std::array<unsigned char, 256>& Win1250ToIsoTable() {
  static const std::array<unsigned char, 256> table = [] {
    std::array<unsigned char, 256> t{};
    for (int b = 0; b < 256; ++b) {
      if (b < 0x80) {
        t[b] = static_cast<unsigned char>(b);
        continue;
      }
      t[b] = '?';
      const char32_t u = cp1250::toUnicode(static_cast<unsigned char>(b));
      for (int i = 0; i < 96; ++i)
        if (kIso88592High[i] == u) t[b] = static_cast<unsigned char>(0xA0 + i);
    }
    return t;
  }();
  return table;
}

// An identity table except for the listed Windows-1250 codes, each of which becomes the plain
// ASCII letter paired with it.
const std::array<char, 256>& StripTable() {
  static const std::array<char, 256> table = [] {
    std::array<char, 256> t{};
    for (int b = 0; b < 256; ++b) t[b] = static_cast<char>(b);
    const struct {
      unsigned char Code;
      char Letter;
    } map[] = {{138, 'S'}, {141, 'T'}, {142, 'Z'}, {154, 's'}, {157, 't'}, {158, 'z'}, {188, 'L'}, {197, 'L'},
               {190, 'l'}, {229, 'l'}, {193, 'A'}, {200, 'C'}, {201, 'E'}, {204, 'E'}, {205, 'I'}, {207, 'D'},
               {210, 'N'}, {211, 'O'}, {216, 'R'}, {218, 'U'}, {221, 'Y'}, {225, 'a'}, {232, 'c'}, {233, 'e'},
               {236, 'e'}, {237, 'i'}, {239, 'd'}, {242, 'n'}, {243, 'o'}, {248, 'r'}, {249, 'u'}, {250, 'u'},
               {253, 'y'}};
    for (const auto& m : map) t[m.Code] = m.Letter;
    return t;
  }();
  return table;
}

// An ISO-8859-2 header text that keeps 8-bit bytes as encoded words
// (Q encoding), folded so that no line grows long.
std::string EncodeHeaderText(const std::string& Iso) {
  // Text without any 8-bit byte is returned unencoded, even when it holds '=' or '?'.
  bool plain = true;
  for (unsigned char c : Iso)
    if (c >= 0x80) plain = false;
  if (plain) return Iso;
  static const char* const hex = "0123456789ABCDEF";
  std::string out, word;
  auto flush = [&] {
    if (word.empty()) return;
    if (!out.empty()) out += "\r\n ";
    out += "=?ISO-8859-2?Q?" + word + "?=";
    word.clear();
  };
  // A space becomes '_', specials and 8-bit bytes become '=' plus two hex digits, and other bytes
  // stay. For example, "x " followed by byte 0xE8 gives the word "x_=E8".
  for (unsigned char c : Iso) {
    std::string piece;
    if (c == ' ')
      piece = "_";
    else if (c >= 0x80 || c < 0x20 || c == '=' || c == '?' || c == '_' || c == '"' || c == '(' || c == ')')
      piece = {'=', hex[c >> 4], hex[c & 15]};
    else
      piece = std::string(1, static_cast<char>(c));
    // Keeps each encoded word at 45 characters at most without splitting a '=XX' triple. Fifteen
    // 8-bit bytes fill one word exactly, and the sixteenth opens the next word on a folded
    // continuation line.
    if (word.size() + piece.size() > 45) flush();
    word += piece;
  }
  flush();
  return out;
}

std::string RfcDate(std::time_t T) {
  static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm tm{};
  // The date is always written in UTC with zone +0000. tm_year counts from 1900 and tm_mon from 0,
  // hence the offset and the direct month index.
  gmtime_r(&T, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d +0000", days[tm.tm_wday], tm.tm_mday,
                months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

bool AllowUnverifiedTls() {
  // Any failure to read the settings file counts as off, and false is passed as the default for a
  // value that cannot be read.
  try {
    return nyToBoolean(IniSettings(nyProgramSettingsFile()).Read("Mail", "AllowUnverifiedTls"), false);
  } catch (...) {
    return false;
  }
}

}  // namespace

std::string MailWin1250ToIso88592(std::string_view Text) {
  const auto& t = Win1250ToIsoTable();
  std::string out(Text.size(), '\0');
  for (std::size_t i = 0; i < Text.size(); ++i) out[i] = static_cast<char>(t[static_cast<unsigned char>(Text[i])]);
  return out;
}

std::string MailStripAccents(std::string_view Subject) {
  const auto& t = StripTable();
  std::string out(Subject.size(), '\0');
  for (std::size_t i = 0; i < Subject.size(); ++i) out[i] = t[static_cast<unsigned char>(Subject[i])];
  return out;
}

std::string SimpleMailMessage(const SimpleMail& Mail, const std::string& Date) {
  // The checks run before any text is built, so a field with a line break raises and no message is
  // produced.
  SmtpCheckLine(Mail.Subject, "subject");
  SmtpCheckLine(Mail.Sender, "sender");
  SmtpCheckLine(Mail.Recipients, "recipients");
  SmtpCheckLine(Mail.ContentType, "content type");
  const std::string type = Mail.ContentType.empty() ? "text/plain" : Mail.ContentType;
  std::string to;
  // The To header lists the parsed recipient entries joined by ", ", not the raw Recipients text.
  for (const std::string& a : SmtpParseAddresses(Mail.Recipients)) to += (to.empty() ? "" : ", ") + a;
  std::string m;
  m += "From: " + EncodeHeaderText(MailWin1250ToIso88592(Mail.Sender)) + "\r\n";
  m += "To: " + to + "\r\n";
  // Accents are stripped while the subject is still Windows-1250, because StripTable is keyed by
  // Windows-1250 codes; only then is it converted and encoded.
  m += "Subject: " + EncodeHeaderText(MailWin1250ToIso88592(MailStripAccents(Mail.Subject))) + "\r\n";
  m += "Date: " + Date + "\r\n";
  m += "MIME-Version: 1.0\r\n";
  m += "Content-Type: " + type + "; charset=\"ISO-8859-2\"\r\n";
  // The body is converted but not encoded, which the 8bit transfer encoding declares.
  m += "Content-Transfer-Encoding: 8bit\r\n\r\n";
  m += MailWin1250ToIso88592(Mail.Body);
  return m;
}

void SendSimpleMail(const SimpleMail& Mail, int Port) {
  SmtpEnvelope e;
  const auto from = SmtpParseAddresses(Mail.Sender);
  // The envelope sender is the first address parsed from Sender, or empty when none parses.
  e.From = from.empty() ? std::string() : from.front();
  SmtpCheckLine(Mail.Sender, "sender");
  SmtpCheckLine(Mail.Recipients, "recipients");
  e.To = SmtpParseAddresses(Mail.Recipients);
  e.Message = SimpleMailMessage(Mail, RfcDate(std::time(nullptr)));
  SmtpOptions o;
  o.Host = Mail.Host;
  o.Port = Port;
  o.AllowUnverifiedTls = AllowUnverifiedTls();
  SmtpSend(o, e);
}

void InstallSimpleMailHook() {
  Hooks().SendSimpleMailHook = [](const std::string& Host, const std::string& Subject, const std::string& Recipients,
                                  const std::string& From, const std::string& ContentType, const std::string& Body) {
    // SimpleMail is filled in field order (Host, Subject, Recipients, Body, ContentType, Sender),
    // not in the hook's parameter order, so From lands in Sender.
    SendSimpleMail(SimpleMail{Host, Subject, Recipients, Body, ContentType, From});
  };
}

}  // namespace ny
