#include "nyCommonErrors.h"

#include <cstring>

#include "common/nyCommonText.h"
#include "platform/text/Cp1250.h"

namespace ny {

NyException::NyException(std::string Msg, bool AFatal) : Exception(std::move(Msg)), Fatal(AFatal) {}

NyException::NyException(std::string Msg, const std::exception& Inner, bool AFatal)
    : Exception(std::move(Msg)), Fatal(AFatal) {
  if (auto* ny = dynamic_cast<const NyException*>(&Inner)) {
    AddLevel(ny->ParentClassName(), ny->Message);
    if (ny->Fatal) Fatal = true;
    for (int i = 0; i < ny->LevelCount(); ++i) AddLevel(ny->LevelClassName(i), ny->LevelMessage(i));
  } else {
    AddLevel(ExceptionClassName(Inner), ExceptionMessage(Inner));
  }
}

NyException NyException::CreateWrapped(std::string Msg, const std::exception* Inner, bool AFatal) {
  if (Inner) return NyException(std::move(Msg), *Inner, AFatal);
  return NyException(std::move(Msg), AFatal);
}

void NyException::AddLevel(const std::string& AClassName, const std::string& AMessage) {
  ClassNames.push_back(AClassName);
  Messages.push_back(AMessage);
}

std::string NyException::LevelMessage(int Index) const {
  if (Index < 0 || Index >= LevelCount()) throw ERangeError("Range check error");
  return Index == 0 ? Message : Messages[static_cast<std::size_t>(Index - 1)];
}

std::string NyException::LevelClassName(int Index) const {
  if (Index < 0 || Index >= LevelCount()) throw ERangeError("Range check error");
  return Index == 0 ? std::string(ClassName()) : ClassNames[static_cast<std::size_t>(Index - 1)];
}

void nyError(const std::string& S) {
  std::string t = nyTrim(S);
  if (!t.empty()) throw Exception(t);
}

void nyCheck(const std::string& Legend, const std::string& ErrorCode) {
  if (nyTrim(ErrorCode).empty()) return;
  throw NyException("Error on operation " + Legend + ":\r\n" + ErrorCode);
}

void nyBreak() {
  try {
    throw ENyBreakException("nyBreak!!!");
  } catch (const ENyBreakException&) {
  }
}

std::string nySysErrorText(std::uint32_t Code) {
  char buf[256];
  // GNU strerror_r returns the text, possibly not in buf.
  const char* text = strerror_r(static_cast<int>(Code), buf, sizeof buf);
  return Utf8ToCp1250(text ? text : "") + "\r\n";
}

}  // namespace ny
