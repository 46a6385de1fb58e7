#include "nyHooks.h"

namespace ny {

NyHooks& Hooks() {
  static NyHooks* h = new NyHooks;  // never destroyed: hooks may be read during exit
  return *h;
}

}  // namespace ny

namespace ny {

TNyScriptContextHooks& ScriptContextHooks() {
  static TNyScriptContextHooks* h = new TNyScriptContextHooks;  // read during exit too
  return *h;
}

}  // namespace ny
