// Loading a shared library by absolute path and finding its exports.
#pragma once

#include <string>

namespace ny {

class SharedLibrary {
 public:
  SharedLibrary() = default;
  ~SharedLibrary() { Unload(); }
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  // Loads the library at Path (UTF-8), which must be absolute: a bare name
  // would be searched along the system's library path. False on failure.
  bool Load(const std::string& Path);
  void Unload() noexcept;
  bool Loaded() const { return Handle_ != nullptr; }
  // The address of an export, nullptr when there is none.
  void* Symbol(const std::string& Name) const;

 private:
  void* Handle_ = nullptr;
};

}  // namespace ny
