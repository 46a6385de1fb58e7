// String lists of the class library: the abstract TStrings (text with CR LF
// line ends, comma text, name=value pairs, files and streams) and
// TStringList (sorted in the locale's order, duplicates policy, change
// events).
//
// An object kept beside a string is held by its handle, so a list never
// gives out an object that has been freed meanwhile (it reads as nil).
#pragma once

#include "platform/core/Collation.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/core/Classes.h"
#include "platform/core/Event.h"

namespace ny {

class TStream;


enum class TDuplicates : std::uint8_t { dupIgnore, dupAccept, dupError };

using TNotifyEvent = Event<void(TObject*)>;

class TStrings : public TPersistent {
  NY_CLASS(TStrings)
 public:
  virtual std::int32_t Add(const std::string& S);
  void Append(const std::string& S) { Add(S); }
  virtual void AddStrings(TStrings* Strings);
  // From another TStrings: the lines and objects replace this list's, as
  // one change; a list that refuses the lines (duplicates, say) keeps its
  // own. Other sources: TPersistent's error.
  void Assign(const TPersistent* Source) override;
  virtual void Clear() = 0;
  virtual void Delete(std::int32_t Index) = 0;
  // The first string equal to S without regard to case; -1 when none.
  virtual std::int32_t IndexOf(const std::string& S);
  virtual void Insert(std::int32_t Index, const std::string& S) = 0;
  virtual std::int32_t GetCount() const = 0;

  // Every line followed by CR LF.
  virtual std::string GetTextStr() const;
  // Lines end at CR LF, CR or LF; a final line end makes no empty line.
  virtual void SetTextStr(const std::string& Value);
  std::string GetCommaText() const;
  void SetCommaText(const std::string& Value);

  virtual void LoadFromFile(const std::string& FileName);
  // Replaces the file atomically.
  virtual void SaveToFile(const std::string& FileName);
  virtual void LoadFromStream(TStream* Stream);
  virtual void SaveToStream(TStream* Stream);

  virtual std::string Get(std::int32_t Index) const = 0;
  virtual void Put(std::int32_t Index, const std::string& S);
  virtual TObject* GetObject(std::int32_t Index) const;
  virtual void PutObject(std::int32_t Index, TObject* AObject);

  void BeginUpdate();
  void EndUpdate();
  bool Equals(TStrings* Strings) const;
  virtual void Exchange(std::int32_t Index1, std::int32_t Index2);
  virtual void Move(std::int32_t CurIndex, std::int32_t NewIndex);
  virtual void SetText(const std::string& Text) { SetTextStr(Text); }
  virtual std::string GetText() const { return GetTextStr(); }

  // Name=value lines: the name is the text before the first "=" (empty
  // when there is none), names compared without regard to case.
  std::int32_t IndexOfName(const std::string& Name) const;
  std::string GetName(std::int32_t Index) const;
  std::string GetValue(const std::string& Name) const;
  // An empty value deletes the line.
  void SetValue(const std::string& Name, const std::string& Value);

  virtual std::int32_t AddObject(const std::string& S, TObject* AObject);
  std::int32_t IndexOfObject(TObject* AObject) const;
  void InsertObject(std::int32_t Index, const std::string& S, TObject* AObject);

 protected:
  virtual void SetUpdateState(bool) {}
  std::int32_t FUpdateCount = 0;
};

class TStringList : public TStrings {
  NY_CLASS(TStringList)
 public:
  TStringList() = default;
  ~TStringList() override;
  std::int32_t Add(const std::string& S) override;
  std::int32_t AddObject(const std::string& S, TObject* AObject) override;
  void Clear() override;
  void Delete(std::int32_t Index) override;
  void Exchange(std::int32_t Index1, std::int32_t Index2) override;
  // Binary search of a sorted list; Index is where S is or would go.
  virtual bool Find(const std::string& S, std::int32_t& Index) const;
  std::int32_t IndexOf(const std::string& S) override;
  void Insert(std::int32_t Index, const std::string& S) override;
  std::int32_t GetCount() const override { return static_cast<std::int32_t>(FList.size()); }
  std::string Get(std::int32_t Index) const override;
  void Put(std::int32_t Index, const std::string& S) override;
  TObject* GetObject(std::int32_t Index) const override;
  void PutObject(std::int32_t Index, TObject* AObject) override;
  // Sorts in the locale's order (stable: equal strings keep their order).
  virtual void Sort();

  bool GetSorted() const { return FSorted; }
  void SetSorted(bool Value);
  TDuplicates Duplicates = TDuplicates::dupIgnore;

  TNotifyEvent OnChange;
  TNotifyEvent OnChanging;
  const TNotifyEvent& GetOnChange() const { return OnChange; }
  void SetOnChange(TNotifyEvent E) { OnChange = std::move(E); }
  const TNotifyEvent& GetOnChanging() const { return OnChanging; }
  void SetOnChanging(TNotifyEvent E) { OnChanging = std::move(E); }
  // True while OnChange or OnChanging runs: the list must not be freed then
  // (the change it announces is still under way).
  bool InEvent() const { return FEventDepth > 0; }

 protected:
  virtual void Changed();
  virtual void Changing();
  void SetUpdateState(bool Updating) override;

 private:
  // Key: the string's collation key while the list is sorted (the binary
  // search compares keys, so a string is keyed once, not at every step).
  // Head: the key's first eight bytes as a number (zeros after a shorter
  // key), which orders most pairs of keys without reading the keys.
  struct Item {
    std::string S;
    Handle Object = kNilHandle;
    std::string Key;
    std::uint64_t Head = 0;
    void SetKey(std::string K);
  };
  void CheckIndex(std::int32_t Index) const;
  // The binary search of Find: CompareWith(item) <0, 0, >0 as the item
  // goes before, with or after the string sought.
  template <class Compare>
  bool Search(const Compare& CompareWith, std::int32_t& Index) const;
  // Where Key is or would go in a sorted list (see Find).
  bool FindKey(const std::string& Key, std::int32_t& Index) const;
  // An item of the sorted list holding exactly the bytes S, or nullptr.
  const Item* Known(const std::string& S) const;
  void InsertItem(std::int32_t Index, const std::string& S, TObject* AObject, std::string Key = {});
  void FreeItems();
  void Fire(const TNotifyEvent& E);
  // The items are held by pointer, owned by the list: inserting into a long
  // list then moves pointers (one block move), not the strings themselves.
  std::vector<Item*> FList;
  // While the list is sorted: its texts by their bytes, so that a text the
  // list already holds is searched by that item's key, without collating it
  // again (the common case of a list used as a dictionary).
  std::unordered_map<std::string_view, const Item*> FByText;
  bool FSorted = false;
  int FEventDepth = 0;
};

}  // namespace ny
