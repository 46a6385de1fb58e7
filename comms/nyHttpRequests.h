// HTTP GET requests from scripts: each runs on a worker thread of its own,
// waited for in a modal wait (nyHttpRequest) or finished through the
// completion "Http-" + number of the script's module (nyHttpRequestC).
#pragma once

#include <string>

namespace ny {

class TStrings;
class TNyClassInfo;

// The body of a GET of URL; raises "Http error:" + CR LF + the reason.
// Values is accepted and not used. Timeout 0: DefaultKurimoTimeout.
std::string nyHttpRequest(const std::string& URL, TStrings* Values, int Timeout);
// With a Handler: starts the GET and returns "ERROR" at once; the body (or
// the error "ERROR: " + message) arrives through the completion.
std::string nyHttpRequestC(const std::string& URL, TStrings* Values, int Timeout, const std::string& Handler,
                           const std::string& ContextString);

// The number the next asynchronous request's completion gets.
int HttpCounter();

void RegisterHttpRequestFunctions(const TNyClassInfo& Class);

}  // namespace ny
