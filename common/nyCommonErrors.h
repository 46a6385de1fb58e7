// The program's own exception NyException (a stack of levels and a fatal
// flag) and the small error routines of the common unit.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "platform/core/Exceptions.h"

namespace ny {

// An error that may wrap another one and may end the program. Level 0 is the
// exception itself; level i >= 1 is entry i - 1 of Messages/ClassNames.
class NyException : public Exception {
 public:
  static constexpr const char* kClassName = "NyException";

  explicit NyException(std::string Msg, bool AFatal = false);
  // CreateWrapped: the new message, then the inner error's levels. A wrapped
  // fatal NyException keeps the new one fatal.
  NyException(std::string Msg, const std::exception& Inner, bool AFatal);
  static NyException CreateWrapped(std::string Msg, const std::exception* Inner, bool AFatal);

  const char* ClassName() const noexcept override { return kClassName; }
  const char* ParentClassName() const noexcept override { return Exception::kClassName; }
  [[noreturn]] void Raise() const override { throw *this; }

  void AddLevel(const std::string& AClassName, const std::string& AMessage);
  int LevelCount() const { return static_cast<int>(Messages.size()) + 1; }
  // ERangeError for an Index outside 0 .. LevelCount() - 1.
  std::string LevelMessage(int Index) const;
  std::string LevelClassName(int Index) const;

  std::vector<std::string> Messages;    // wrapped levels, outermost first
  std::vector<std::string> ClassNames;  // parallel to Messages
  bool Fatal = false;
};

NY_DECLARE_EXCEPTION(ENyBreakException, Exception);

// Raises an Exception with S trimmed of blanks and control characters, unless
// that leaves nothing.
void nyError(const std::string& S);
// Raises NyException "Error on operation " + Legend + ":" CR LF + ErrorCode
// when ErrorCode is not blank.
void nyCheck(const std::string& Legend, const std::string& ErrorCode);
// Raises and at once catches an ENyBreakException "nyBreak!!!" (a marker the
// exception watcher and a native debugger see); the caller goes on.
void nyBreak();
// The system's text for an error code (errno), Windows-1250, ending with
// CR LF as system messages do.
std::string nySysErrorText(std::uint32_t Code);

}  // namespace ny
