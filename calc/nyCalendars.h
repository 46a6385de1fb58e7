// TNyCalendar: several recurring date patterns merged into one date-ordered
// sequence of occurrences, and the script unit NyCalendar.
//
// Each pattern (TNyCalendarEntry) has a start and an end day, masks that pin
// the year, month or day of every occurrence, deltas that step from one
// occurrence to the next, three labels (series, entry, suffix) and a context
// of name=value pairs. Reset and Step walk the occurrences of all patterns in
// date order; a later pattern of the same series takes over from an earlier
// one once it has started. The calendar is a document and loads and saves
// its patterns as XML.
//
// Dates are day numbers (whole days since 30 December 1899), computed only
// through nySetDate and nyMoveDate.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "documents/nyDocuments.h"

namespace ny {

class TNyCalendar;
class TNyMultiEqu;

// One pattern. Changing any of its dates, masks, deltas or labels to a
// different value recomputes its current occurrence and unsorts the
// calendar.
class TNyCalendarEntry {
 public:
  explicit TNyCalendarEntry(TNyCalendar* Calendar);
  ~TNyCalendarEntry();
  TNyCalendarEntry(const TNyCalendarEntry&) = delete;
  TNyCalendarEntry& operator=(const TNyCalendarEntry&) = delete;

  TNyCalendar* Calendar() const { return Calendar_; }
  // The entry's name=value pairs, owned by the entry.
  TNyMultiEqu* Context() const { return Context_; }

  std::int32_t StartDate() const { return StartDate_; }
  std::int32_t EndDate() const { return EndDate_; }
  std::int32_t MaskYear() const { return MaskYear_; }
  std::int32_t MaskMonth() const { return MaskMonth_; }
  std::int32_t MaskDay() const { return MaskDay_; }
  std::int32_t DeltaYear() const { return DeltaYear_; }
  std::int32_t DeltaMonth() const { return DeltaMonth_; }
  std::int32_t DeltaDay() const { return DeltaDay_; }
  const std::string& Serie() const { return Serie_; }
  const std::string& Entry() const { return Entry_; }
  const std::string& Suffix() const { return Suffix_; }
  std::int32_t CurrentDate() const { return CurrentDate_; }

  void SetStartDate(std::int32_t V) { Change(StartDate_, V); }
  void SetEndDate(std::int32_t V) { Change(EndDate_, V); }
  void SetMaskYear(std::int32_t V) { Change(MaskYear_, V); }
  void SetMaskMonth(std::int32_t V) { Change(MaskMonth_, V); }
  void SetMaskDay(std::int32_t V) { Change(MaskDay_, V); }
  void SetDeltaYear(std::int32_t V) { Change(DeltaYear_, V); }
  void SetDeltaMonth(std::int32_t V) { Change(DeltaMonth_, V); }
  void SetDeltaDay(std::int32_t V) { Change(DeltaDay_, V); }
  void SetSerie(const std::string& V) { Change(Serie_, V); }
  void SetEntry(const std::string& V) { Change(Entry_, V); }
  void SetSuffix(const std::string& V) { Change(Suffix_, V); }
  // Set by the calendar's stepping; no recompute.
  void SetCurrentDate(std::int32_t V) { CurrentDate_ = V; }

  // The first occurrence: the start (or the calendar's GlobalStart when the
  // start is 0) with the masks applied. Unsorts the calendar.
  void Recompute();
  // Orders before Other: by CurrentDate, then by Suffix (case-sensitive).
  bool OrdersBefore(const TNyCalendarEntry& Other) const;

 private:
  template <class T>
  void Change(T& Field, const T& Value) {
    if (Field == Value) return;
    Field = Value;
    Recompute();
  }

  TNyCalendar* Calendar_;
  TNyMultiEqu* Context_;
  std::int32_t StartDate_ = 0, EndDate_ = 0;
  std::int32_t MaskYear_ = 0, MaskMonth_ = 0, MaskDay_ = 0;
  std::int32_t DeltaYear_ = 0, DeltaMonth_ = 0, DeltaDay_ = 0;
  std::int32_t CurrentDate_ = 0;
  std::string Serie_, Entry_, Suffix_;
};

class TNyCalendar : public TNyDocument {
  NY_OBJECT(TNyCalendar)
 public:
  explicit TNyCalendar(TComponent* AOwner);
  ~TNyCalendar() override;

  static void RegisterDeclarations(const TNyClassInfo& Class);
  static std::string RequiredUnits() { return "NyDocument,NyMultiEqu"; }

  // ---- script methods ----
  // Clears the document, frees every pattern, both bounds become 0.
  void Clear();
  // Appends a pattern and makes it current; every child element of
  // Context's current node becomes a context pair.
  void Add(TNyDocument* Context, std::int32_t StartDate, std::int32_t EndDate, const std::string& Serie,
           const std::string& Entry, const std::string& Suffix, std::int32_t MaskYear, std::int32_t MaskMonth,
           std::int32_t MaskDay, std::int32_t DeltaYear, std::int32_t DeltaMonth, std::int32_t DeltaDay);
  // The pattern at d's current node ("pattern" element layout).
  void AddFromDocument(TNyDocument* d);
  // One pattern per node of Context at Path, dated by its value DateName.
  void AddFromDocument2(TNyDocument* Context, const std::string& Serie, const std::string& Suffix,
                        const std::string& Path, const std::string& DateName, std::int32_t MaskYear,
                        std::int32_t MaskMonth, std::int32_t MaskDay, std::int32_t MoveYear, std::int32_t MoveMonth,
                        std::int32_t MoveDay);
  void LoadFromDoc(TNyDocument* d);
  void SaveToDoc(TNyDocument* d);
  void SaveCurrentToDoc(TNyDocument* d);
  // Frees the current pattern.
  void Delete();
  // The merged occurrences in date order: Reset to the first not before
  // GlobalStart, Step to the next; both answer not EoF.
  bool Reset();
  bool Step();
  // The patterns in order, only those of Serie when it is not empty.
  bool First(const std::string& Serie);
  bool Next(const std::string& Serie);
  // CurrentDate > GlobalEnd.
  bool EoF() const;

  // ---- published ----
  std::int32_t Count() const { return static_cast<std::int32_t>(Entries_.size()); }
  std::int32_t GetGlobalStart() const { return GlobalStart_; }
  void SetGlobalStart(std::int32_t V);
  std::int32_t GetGlobalEnd() const { return GlobalEnd_; }
  void SetGlobalEnd(std::int32_t V);
  // GlobalEnd + 1000 without a current pattern; writing sets its StartDate.
  std::int32_t GetCurrentDate() const;
  void SetCurrentDate(std::int32_t V);
  // The current pattern's fields; "No pattern/event selected" without one.
  TNyMultiEqu* GetContext() const { return Cur().Context(); }
  std::int32_t GetStartDate() const { return Cur().StartDate(); }
  void SetStartDate(std::int32_t V) { Cur().SetStartDate(V); }
  std::int32_t GetEndDate() const { return Cur().EndDate(); }
  void SetEndDate(std::int32_t V) { Cur().SetEndDate(V); }
  std::int32_t GetMaskYear() const { return Cur().MaskYear(); }
  void SetMaskYear(std::int32_t V) { Cur().SetMaskYear(V); }
  std::int32_t GetMaskMonth() const { return Cur().MaskMonth(); }
  void SetMaskMonth(std::int32_t V) { Cur().SetMaskMonth(V); }
  std::int32_t GetMaskDay() const { return Cur().MaskDay(); }
  void SetMaskDay(std::int32_t V) { Cur().SetMaskDay(V); }
  std::int32_t GetDeltaYear() const { return Cur().DeltaYear(); }
  void SetDeltaYear(std::int32_t V) { Cur().SetDeltaYear(V); }
  std::int32_t GetDeltaMonth() const { return Cur().DeltaMonth(); }
  void SetDeltaMonth(std::int32_t V) { Cur().SetDeltaMonth(V); }
  std::int32_t GetDeltaDay() const { return Cur().DeltaDay(); }
  void SetDeltaDay(std::int32_t V) { Cur().SetDeltaDay(V); }
  std::string GetEntry() const { return Cur().Entry(); }
  void SetEntry(const std::string& V) { Cur().SetEntry(V); }
  std::string GetSerie() const { return Cur().Serie(); }
  void SetSerie(const std::string& V) { Cur().SetSerie(V); }
  std::string GetSuffix() const { return Cur().Suffix(); }
  void SetSuffix(const std::string& V) { Cur().SetSuffix(V); }

  // ---- C++ side ----
  std::int32_t Current() const { return Current_; }
  bool Sorted() const { return Sorted_; }
  void SetSorted(bool V) { Sorted_ = V; }
  const std::vector<std::unique_ptr<TNyCalendarEntry>>& Entries() const { return Entries_; }
  // The current pattern, nullptr when none.
  TNyCalendarEntry* CurrentEntry() const;

 private:
  TNyCalendarEntry& Cur() const;
  void FreePatterns();
  void RecomputeAll();
  void Sort();
  bool Advance(TNyCalendarEntry& E);
  bool SeekSerie(const std::string& Serie);
  void ReadPattern(TNyDocument& d, TNyCalendarEntry& E);
  void WritePattern(TNyDocument& d, const TNyCalendarEntry& E);

  std::vector<std::unique_ptr<TNyCalendarEntry>> Entries_;
  std::int32_t GlobalStart_ = 0, GlobalEnd_ = 0;
  std::int32_t Current_ = 0;
  bool Sorted_ = false;
};

}  // namespace ny
