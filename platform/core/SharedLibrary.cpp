#include "platform/core/SharedLibrary.h"

#include <cxxabi.h>
#include <dlfcn.h>

#include <cstdlib>

#include "platform/core/Exceptions.h"

namespace ny {

bool SharedLibrary::Load(const std::string& Path) {
  Unload();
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

void SystemLibrary::Require() {
  if (Loaded()) return;
  std::lock_guard g(Lock_);
  if (Loaded()) return;
  // Only a bare file name: a path would not be searched along the system's
  // library path but taken from wherever it points.
  if (Name_.empty() || Name_.find('/') != std::string::npos)
    throw Exception("Cannot load library " + Name_ + ": not a library file name");
  void* h = ::dlopen(Name_.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    const char* why = ::dlerror();
    const std::string reason = why ? why : "unknown reason";
    ::dlerror();  // the message was taken: this releases its buffer
    throw Exception("Cannot load library " + Name_ + ": " + reason);
  }
  Handle_.store(h, std::memory_order_release);
}

void* SystemLibrary::Address(const char* Symbol) {
  Require();
  void* p = ::dlsym(Handle_.load(std::memory_order_acquire), Symbol);
  if (!p) {
    ::dlerror();  // takes the message,
    ::dlerror();  // and releases its buffer
    throw Exception(std::string("Cannot find ") + Symbol + " in library " + Name_);
  }
  return p;
}

std::string Demangled(const char* Name) {
  int status = 0;
  char* d = abi::__cxa_demangle(Name, nullptr, nullptr, &status);
  if (status != 0 || !d) return Name;
  std::string s = d;
  std::free(d);
  return s;
}

}  // namespace ny
