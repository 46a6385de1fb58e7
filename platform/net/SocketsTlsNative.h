// For the clients of this folder that drive the library's connection
// object (SSL*) themselves, such as the HTTP client: the same host set-up
// and the same failure texts as TlsSession. Not for use above this folder.
#pragma once

#include <string>

namespace ny {

// Sets SNI for a host name and, when CheckHostName is set, the name or IP
// address the server's certificate must carry. Ssl is an SSL*.
void TlsPrepareClient(void* Ssl, const std::string& Host, bool CheckHostName);
// The reason of the failure just seen on Ssl (may be null): the library's
// error queue (emptied) and the verifier's verdict, e.g. "certificate
// verify failed: self-signed certificate"; Fallback when both are silent.
std::string TlsFailureReason(void* Ssl, const std::string& Fallback);

}  // namespace ny
