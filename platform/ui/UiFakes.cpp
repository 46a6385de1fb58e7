/*
 * Keeps clipboard text as UTF-16, converting through code page 1250 only for the narrow-string
 * calls and counting every write, and answers dialogs from a script: each request runs inside
 * ModalHost, is matched against the front expectation, and any mismatch is recorded for problems()
 * before it raises.
 */
#include "platform/ui/UiFakes.h"

#include "platform/core/Exceptions.h"
#include "platform/text/Cp1250.h"

namespace ny {

std::string FakeClipboard::text() const { return Utf16ToCp1250(Text); }
void FakeClipboard::setText(const std::string& T) {
  Text = Cp1250ToUtf16(T);
  ++Writes;
}
void FakeClipboard::setTextW(const std::u16string& T) {
  Text = T;
  ++Writes;
}
void FakeClipboard::clear() {
  Text.clear();
  ++Writes;
}

const char* DialogKindName(DialogKind K) {
  switch (K) {
    case DialogKind::Information: return "Information";
    case DialogKind::Warning: return "Warning";
    case DialogKind::Error: return "Error";
    case DialogKind::Confirmation: return "Confirmation";
    case DialogKind::Input: return "Input";
    case DialogKind::Text: return "Text";
  }
  // Reached only for a value outside the listed kinds.
  return "?";
}

ScriptedDialogs& ScriptedDialogs::expect(DialogKind Kind, std::string TextPart, DialogAnswer Answer) {
  Script_.push_back({Kind, std::move(TextPart), std::move(Answer)});
  return *this;
}

DialogAnswer ScriptedDialogs::show(const DialogRequest& R) {
  DialogAnswer answer;
  // The lambda fills answer by reference, so the caller gets the whole answer, not only the Result
  // the lambda returns.
  ModalHost::run([&] {
      Shown_.push_back(R);
      std::string what = std::string(DialogKindName(R.Kind)) + " \"" + R.Text + "\"";
      if (Script_.empty()) {
        Faults_.push_back("unexpected dialog: " + what);
        throw Exception("Unexpected dialog: " + what);
      }
      // Consumed before checking, so a mismatched dialog still uses up its place and the next
      // dialog meets the following entry.
      Expected e = std::move(Script_.front());
      Script_.pop_front();
      // An empty TextPart is found at position 0 of any text, so it matches every dialog of that
      // kind.
      if (e.Kind != R.Kind || R.Text.find(e.TextPart) == std::string::npos) {
        Faults_.push_back("unexpected dialog: " + what + " where " + DialogKindName(e.Kind) + " \"" +
                          e.TextPart + "\" was expected");
        throw Exception("Unexpected dialog: " + what);
      }
      answer = std::move(e.Answer);
      return answer.Result;
  });
  return answer;
}

std::string ScriptedDialogs::problems() const {
  std::string out;
  for (const auto& f : Faults_) out += f + "\n";
  for (const auto& e : Script_)
    out += std::string("expected dialog never shown: ") + DialogKindName(e.Kind) + " \"" + e.TextPart + "\"\n";
  return out;
}

}  // namespace ny
