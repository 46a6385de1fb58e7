// TNyUpdateScope: a BeginUpdate/EndUpdate bracket that an exception cannot
// leave open. Works for anything with that pair (view frames, browser
// frames, form views, documents, string lists, data sets, the tree model).
#pragma once

namespace ny {

// Target.BeginUpdate() now; Target.EndUpdate() once, by End() (whose error
// reaches the caller: the outermost EndUpdate may rebuild or refresh) or
// else at the end of the scope, when an exception leaves it (an error of
// EndUpdate there is dropped: the first error is the one that counts).
template <class T>
class TNyUpdateScope {
 public:
  explicit TNyUpdateScope(T& Target) : Target_(&Target) { Target.BeginUpdate(); }
  ~TNyUpdateScope() {
    try {
      End();
    } catch (...) {
      // Never from a destructor.
    }
  }
  void End() {
    if (T* t = Target_) {
      Target_ = nullptr;
      t->EndUpdate();
    }
  }
  TNyUpdateScope(const TNyUpdateScope&) = delete;
  TNyUpdateScope& operator=(const TNyUpdateScope&) = delete;

 private:
  T* Target_;
};

}  // namespace ny
