/*
 * Wraps dlopen for one library at a time: Load drops any earlier handle, refuses relative paths,
 * and binds every symbol at once with local visibility.
 */
#include "platform/SharedLibrary.h"

#include <dlfcn.h>

namespace ny {

bool SharedLibrary::Load(const std::string& Path) {
  Unload();
  // An empty or relative path fails before dlopen, leaving the object unloaded, since Unload
  // already ran.
  if (Path.empty() || Path[0] != '/') return false;
  Handle_ = ::dlopen(Path.c_str(), RTLD_NOW | RTLD_LOCAL);
  return Handle_ != nullptr;
}

void SharedLibrary::Unload() noexcept {
  if (Handle_) ::dlclose(Handle_);
  Handle_ = nullptr;
}

void* SharedLibrary::Symbol(const std::string& Name) const {
  return Handle_ ? ::dlsym(Handle_, Name.c_str()) : nullptr;
}

}  // namespace ny
