// Loading a shared library by absolute path and finding its exports; and the
// system libraries that are opened only when first used; the readable form
// of the symbol names they export.
#pragma once

#include <atomic>
#include <mutex>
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

// A library of the system, named by the file name its programs record
// ("libfbclient.so.2") and searched along the system's library path, opened
// the first time one of its functions is bound. Libraries that only some
// features use are loaded this way, so that a process that never uses them
// does not map them, relocate them and run their start-up code at start.
// Once loaded, a library stays for the life of the process. Thread-safe.
class SystemLibrary {
 public:
  explicit SystemLibrary(std::string Name) : Name_(std::move(Name)) {}
  SystemLibrary(const SystemLibrary&) = delete;
  SystemLibrary& operator=(const SystemLibrary&) = delete;

  const std::string& Name() const { return Name_; }
  // Opens the library when it is not open yet; raises Exception
  // "Cannot load library <name>: <reason>" when it cannot be.
  void Require();
  // True once the library was opened (never opens it).
  bool Loaded() const noexcept { return Handle_.load(std::memory_order_acquire) != nullptr; }
  // The address of the export Symbol, opening the library first; raises
  // Exception "Cannot load library <name>: ..." or
  // "Cannot find <symbol> in library <name>".
  void* Address(const char* Symbol);
  // Binds Fn to the export Symbol (raising as Address does).
  template <class F>
  void Bind(F*& Fn, const char* Symbol) {
    Fn = reinterpret_cast<F*>(Address(Symbol));
  }

 private:
  std::string Name_;
  std::mutex Lock_;
  std::atomic<void*> Handle_{nullptr};
};

// The readable form of a C++ symbol name ("_ZN2ny4TFooEv" -> "ny::TFoo()");
// any other name (a C function's, or one the demangler refuses) as it is.
std::string Demangled(const char* Name);

// A table of a library's functions, typed by the library's own header:
//   #define MY_FUNCTIONS(X) X(foo_open) X(foo_close)
//   NY_LIBRARY_API(MyApi, MY_FUNCTIONS);
//   ... LibraryFunctions<MyApi>("libfoo.so.1").foo_open(...)
// The export's name is the function's name after macro expansion, so
// libraries that rename their entry points by version in their headers are
// bound under the versioned name.
#define NY_LIBRARY_FUNCTION(F) decltype(&::F) F = nullptr;
#define NY_LIBRARY_BIND(F) Lib.Bind(F, NY_LIBRARY_SYMBOL_(F));
#define NY_LIBRARY_SYMBOL_(F) NY_LIBRARY_SYMBOL2_(F)
#define NY_LIBRARY_SYMBOL2_(F) #F
#define NY_LIBRARY_API(Api, Functions)                            \
  struct Api {                                                     \
    Functions(NY_LIBRARY_FUNCTION)                                 \
    explicit Api(SystemLibrary& Lib) { Functions(NY_LIBRARY_BIND) } \
  }

// The function table Api of the library Name, its library opened and its
// functions bound by the first call (which raises as SystemLibrary::Address
// does, and is tried again by the next call), then kept for the process.
template <class Api>
const Api& LibraryFunctions(const char* Name) {
  static SystemLibrary lib(Name);
  static const Api api(lib);
  return api;
}

}  // namespace ny
