// The chain of causes of an error, for the people who read it: an error made
// of a message and the errors that led to it, and the text of all its levels.
#pragma once

#include <exception>
#include <string>
#include <vector>

#include "common/nyCommonErrors.h"

namespace ny {

// One labelled cause of an error: what was tried, and how it failed (none
// when it failed without an error).
struct TNyErrorCause {
  std::string Label;
  std::exception_ptr Error;
};

// A NyException with the message Msg and, below it, each cause in turn: its
// label (when not empty and not already the message) and every level of its
// error, outermost first, down to the first cause (a parser's or compiler's
// message with its place).
NyException nyErrorWithCauses(const std::string& Msg, const std::vector<TNyErrorCause>& Causes);

// The messages of E, one line each (joined by "\n"), outermost first: every
// level of a NyException, where a level that only repeats the one before it
// (the wrapped error's own message, which wrapping keeps twice) is told once.
std::string nyErrorChainText(const std::exception& E);

// The advice for a document URL that names a file on disk without "file:"
// (the reader then looks for it among the package's paths): the same text
// with "file:" in front; empty when URL has a scheme or names no file.
std::string nyFileUrlAdvice(const std::string& URL);

}  // namespace ny
