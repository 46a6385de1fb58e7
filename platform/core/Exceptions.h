// The exception base of the program. Every exception carries a Windows-1250
// message and the Pascal class name that reports and dialogs show.
#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace ny {

class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : Message(std::move(message)) {}
  ~Exception() override = default;

  static constexpr const char* kClassName = "Exception";
  // Pascal class name of the exception ("Exception", "EConvertError" ...).
  virtual const char* ClassName() const noexcept { return kClassName; }
  // Name of the parent class, "" for the root.
  virtual const char* ParentClassName() const noexcept { return "TObject"; }
  // Throws a copy of the most derived type (for rethrowing a kept exception).
  [[noreturn]] virtual void Raise() const { throw *this; }

  const char* what() const noexcept override { return Message.c_str(); }

  std::string Message;
  int HelpContext = 0;
};

// Declares an exception class Name derived from Parent with the Pascal class
// name "Name".
#define NY_DECLARE_EXCEPTION(Name, Parent)                                    \
  class Name : public Parent {                                                \
   public:                                                                    \
    using Parent::Parent;                                                     \
    static constexpr const char* kClassName = #Name;                          \
    const char* ClassName() const noexcept override { return kClassName; }    \
    const char* ParentClassName() const noexcept override { return Parent::kClassName; } \
    [[noreturn]] void Raise() const override { throw *this; }                 \
  }

NY_DECLARE_EXCEPTION(EAbort, Exception);
NY_DECLARE_EXCEPTION(EConvertError, Exception);
NY_DECLARE_EXCEPTION(EListError, Exception);
NY_DECLARE_EXCEPTION(EStringListError, Exception);
NY_DECLARE_EXCEPTION(EComponentError, Exception);
NY_DECLARE_EXCEPTION(EPropertyError, Exception);
NY_DECLARE_EXCEPTION(EInvalidOperation, Exception);
NY_DECLARE_EXCEPTION(EInvalidCast, Exception);
NY_DECLARE_EXCEPTION(EInvalidPointer, Exception);
NY_DECLARE_EXCEPTION(EOutOfMemory, Exception);
NY_DECLARE_EXCEPTION(EStreamError, Exception);
NY_DECLARE_EXCEPTION(EFCreateError, EStreamError);
NY_DECLARE_EXCEPTION(EFOpenError, EStreamError);
NY_DECLARE_EXCEPTION(EReadError, EStreamError);
NY_DECLARE_EXCEPTION(EWriteError, EStreamError);
NY_DECLARE_EXCEPTION(EInOutError, Exception);
NY_DECLARE_EXCEPTION(EOSError, Exception);
NY_DECLARE_EXCEPTION(EIntError, Exception);
NY_DECLARE_EXCEPTION(EDivByZero, EIntError);
NY_DECLARE_EXCEPTION(ERangeError, EIntError);
NY_DECLARE_EXCEPTION(EIntOverflow, EIntError);
NY_DECLARE_EXCEPTION(EMathError, Exception);
NY_DECLARE_EXCEPTION(EInvalidOp, EMathError);
NY_DECLARE_EXCEPTION(EZeroDivide, EMathError);
NY_DECLARE_EXCEPTION(EOverflow, EMathError);
NY_DECLARE_EXCEPTION(EUnderflow, EMathError);
NY_DECLARE_EXCEPTION(EVariantError, Exception);
NY_DECLARE_EXCEPTION(EAccessViolation, Exception);
// There is no printer to print on (no default one, none of that name).
NY_DECLARE_EXCEPTION(EPrinter, Exception);

// Class name and message of any caught exception: ours carry their Pascal
// name; a foreign std::exception reports as "Exception" with its what().
std::string ExceptionClassName(const std::exception& e);
std::string ExceptionMessage(const std::exception& e);

// The object an exception_ptr holds, as its std::exception (nullptr for an
// empty pointer or an object of another type). Read in place: no throw, so
// nothing learning the type leaves a trace in the exception watcher.
const std::exception* ExceptionObjectOf(const std::exception_ptr& P) noexcept;

}  // namespace ny
