// The SMTP conversation fed arbitrary server replies over an in-memory
// channel: whatever the server says (broken lines, multi-line "250-" forms
// that change their code, endless replies, a STARTTLS that cannot start),
// the client either finishes or raises ESmtpError, claims no TLS it did not
// start, and never sends the message's lone "." line unstuffed.
//
// Input: the bytes the server sends, handed to the client in slices whose
// sizes come from the input's first byte.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/net/SmtpClient.h"

namespace {

class MemoryChannel : public ny::SmtpChannel {
 public:
  MemoryChannel(std::string_view Input, std::size_t Slice) : In_(Input), Slice_(Slice) {}
  bool Read(std::string& Out, std::string& Error) override {
    if (In_.empty()) {
      Error.clear();
      return false;
    }
    const std::size_t n = std::min(Slice_, In_.size());
    Out.append(In_.substr(0, n));
    In_.remove_prefix(n);
    return true;
  }
  bool Write(std::string_view Data, std::string&) override {
    Written += Data;
    return true;
  }
  bool StartTls(std::string& Error, bool& VerifyFailed) override {
    Error = "no TLS in memory";
    VerifyFailed = (Slice_ & 1) != 0;
    return false;
  }
  std::string Written;

 private:
  std::string_view In_;
  std::size_t Slice_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  if (Size == 0) return 0;
  const std::size_t slice = 1 + Data[0] % 64;
  MemoryChannel c(std::string_view(reinterpret_cast<const char*>(Data) + 1, Size - 1), slice);
  ny::SmtpEnvelope m{"f@x", {"r@y", "s@z"}, "Subject: s\r\n\r\n.\r\nbody"};
  try {
    bool tls = false;
    ny::SmtpConverse(c, m, "localhost", (Data[0] & 0x80) != 0, &tls);
    if (tls) __builtin_trap();  // the memory channel never starts TLS
  } catch (const ny::ESmtpError&) {
  }
  // The message's lone "." line never goes out unstuffed.
  if (c.Written.find("\r\n.\r\nbody") != std::string::npos) __builtin_trap();
  std::string buffer(reinterpret_cast<const char*>(Data), Size);
  ny::SmtpReply r;
  try {
    while (ny::SmtpTakeReply(buffer, r)) {
      if (r.Code < 0 || r.Code > 999 || r.Lines.empty()) __builtin_trap();
    }
  } catch (const ny::ESmtpError&) {
  }
  return 0;
}
