/*
 * Builds and reads the program's chained exceptions, and provides a few small error helpers. A
 * NyException's own message is level 0, and further levels sit in the parallel ClassNames and
 * Messages vectors. Wrapping another NyException copies its levels and makes the wrapper fatal
 * when the inner one was. Wrapping any other exception adds a single level. nyErrorWithCauses
 * folds stored causes into one exception, and nyErrorChainText flattens the levels into lines.
 */
#include "nyCommonErrors.h"
#include "common/nyErrorChains.h"

#include <cstring>

#include "common/nyCommonFiles.h"
#include "common/nyCommonText.h"
#include "platform/text/Cp1250.h"

namespace ny {

NyException::NyException(std::string Msg, bool AFatal) : Exception(std::move(Msg)), Fatal(AFatal) {}

NyException::NyException(std::string Msg, const std::exception& Inner, bool AFatal)
    : Exception(std::move(Msg)), Fatal(AFatal) {
  if (auto* ny = dynamic_cast<const NyException*>(&Inner)) {
    AddLevel(ny->ParentClassName(), ny->Message);
    if (ny->Fatal) Fatal = true;
    // A fatal inner exception makes this wrapper fatal as well.
    for (int i = 0; i < ny->LevelCount(); ++i) AddLevel(ny->LevelClassName(i), ny->LevelMessage(i));
  } else {
    AddLevel(ExceptionClassName(Inner), ExceptionMessage(Inner));
  }
}

NyException NyException::CreateWrapped(std::string Msg, const std::exception* Inner, bool AFatal) {
  // CreateWrapped accepts a null Inner and then builds an exception with no extra levels.
  if (Inner) return NyException(std::move(Msg), *Inner, AFatal);
  return NyException(std::move(Msg), AFatal);
}

void NyException::AddLevel(const std::string& AClassName, const std::string& AMessage) {
  ClassNames.push_back(AClassName);
  Messages.push_back(AMessage);
}

std::string NyException::LevelMessage(int Index) const {
  if (Index < 0 || Index >= LevelCount()) throw ERangeError("Range check error");
  // Index 0 is this exception's own Message, and index k is Messages[k-1].
  return Index == 0 ? Message : Messages[static_cast<std::size_t>(Index - 1)];
}

std::string NyException::LevelClassName(int Index) const {
  if (Index < 0 || Index >= LevelCount()) throw ERangeError("Range check error");
  return Index == 0 ? std::string(ClassName()) : ClassNames[static_cast<std::size_t>(Index - 1)];
}

NyException nyErrorWithCauses(const std::string& Msg, const std::vector<TNyErrorCause>& Causes) {
  NyException result(Msg);
  for (const TNyErrorCause& c : Causes) {
    // A label is added only when it is non-empty and differs from the top message, so it is not
    // repeated.
    if (!c.Label.empty() && c.Label != Msg) result.AddLevel(NyException::kClassName, c.Label);
    if (!c.Error) continue;
    try {
      // The stored exception is rethrown to find its type. A NyException copies all of its levels,
      // any other std::exception adds one level, and anything else adds a fixed "Unknown error"
      // level.
      std::rethrow_exception(c.Error);
    } catch (const NyException& e) {
      for (int i = 0; i < e.LevelCount(); ++i) result.AddLevel(e.LevelClassName(i), e.LevelMessage(i));
    } catch (const std::exception& e) {
      result.AddLevel(ExceptionClassName(e), ExceptionMessage(e));
    } catch (...) {
      result.AddLevel("Exception", "Unknown error");
    }
  }
  return result;
}

std::string nyFileUrlAdvice(const std::string& URL) {
  // Advice is given only for a non-empty text with no ':', so with no scheme and no drive letter,
  // that names an existing file. Otherwise the result is empty.
  if (URL.empty() || URL.find(':') != std::string::npos || !nyFileExists(URL)) return {};
  return "A file on disk is named with \"file:\" in front of its path: file:" + URL;
}

std::string nyErrorChainText(const std::exception& E) {
  const auto* ny = dynamic_cast<const NyException*>(&E);
  if (!ny) return ExceptionMessage(E);
  std::string text;
  for (int i = 0; i < ny->LevelCount(); ++i) {
    const std::string line = ny->LevelMessage(i);
    // When a level repeats the message just before it, the line is shown only once.
    if (i > 0 && line == ny->LevelMessage(i - 1)) continue;
    text += (i ? "\n" : "") + line;
  }
  return text;
}

void nyError(const std::string& S) {
  std::string t = nyTrim(S);
  // Blank text does nothing; otherwise the trimmed text is raised as a plain Exception.
  if (!t.empty()) throw Exception(t);
}

void nyCheck(const std::string& Legend, const std::string& ErrorCode) {
  // A blank error code means success.
  if (nyTrim(ErrorCode).empty()) return;
  throw NyException("Error on operation " + Legend + ":\r\n" + ErrorCode);
}

void nyBreak() {
  try {
    // The exception is thrown and caught inside the function, so it never reaches the caller.
    throw ENyBreakException("nyBreak!!!");
  } catch (const ENyBreakException&) {
  }
}

std::string nySysErrorText(std::uint32_t Code) {
  char buf[256];
  // GNU strerror_r returns the text, possibly not in buf.
  const char* text = strerror_r(static_cast<int>(Code), buf, sizeof buf);
  // The system's UTF-8 text is converted to Cp1250 and ends with CRLF.
  return Utf8ToCp1250(text ? text : "") + "\r\n";
}

}  // namespace ny
