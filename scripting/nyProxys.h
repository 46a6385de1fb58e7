// TNyProxy: the module that stands for a native object (a view's frame or
// form). The object owns it and keeps it in its Tag.
#pragma once

#include "scripting/nyModules.h"

namespace ny {

class TNyProxy : public TNyModule {
  NY_OBJECT(TNyProxy)
 public:
  explicit TNyProxy(TComponent* AOwner) : TNyModule(AOwner) {}
  ~TNyProxy() override;
  static std::string RequiredUnits() { return "NyModule"; }
  // The object the proxy stands for.
  TComponent* Proxied() const { return Owner(); }
};

// Unit start-up: registers TNyProxy (and TNyModule before it).
void InitProxys();

}  // namespace ny
