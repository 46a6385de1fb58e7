// The older text protocol of the data servers: one TCP exchange per request
// over a TNyKurimo in Simple mode. The client sends "service=" + name, the
// data and "#EOF", and reads everything the server sends until it closes.
#pragma once

#include <string>

#include "comms/nyKurimos.h"
#include "comms/nyNets.h"

namespace ny {

class TStrings;

// A Simple-mode connection that sends Value once connected and then
// collects the reply in it.
class TSimpleTcp : public TNyKurimo, public TNyTcpExchange {
 public:
  explicit TSimpleTcp(TComponent* AOwner);

 private:
  void HandleEvent(TObject* Sender);
};

// Sends Value and answers the reply in Value; the result is '' or an error
// text. Timeout in ms (at least 100).
std::string nyTcpRequestStr(const std::string& Caption, const std::string& Server, const std::string& Port,
                            int Timeout, std::string& Value);
// Frames Value as a request to Service, under the wait cursor.
std::string nyKurimoOldRequestStr(const std::string& Caption, const std::string& Server, const std::string& Port,
                                  const std::string& Service, int Timeout, std::string& Value);
// The name=value form: Values (with "encoding" set to "Cp1250") is sent
// and replaced by the lines of the reply's first record.
std::string nyKurimoOldRequestStrings(const std::string& Caption, const std::string& Server,
                                      const std::string& Port, const std::string& Service, int Timeout,
                                      TStrings*& Values);

// Adds the functions above to the script unit of Class (NyKurimo).
void RegisterSimpleTcpFunctions(const TNyClassInfo& Class);

}  // namespace ny
