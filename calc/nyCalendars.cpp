/*
 * Implements the calendar's patterns and the walk over their merged occurrences. Each
 * TNyCalendarEntry derives its first occurrence from its start (or the calendar's GlobalStart) and
 * its masks. The calendar owns the entries in Entries_ and keeps an index Current_ and a Sorted_
 * flag, which Recompute clears. Reset and First recompute every entry and sort by date and suffix.
 * Step then advances the front entry and reinserts it in order, so the front holds the earliest
 * pending occurrence; past-the-end dates use GlobalEnd plus 1000 (no current pattern) or plus
 * 10000 (finished pattern), and EoF reports both as the end.
 */
#include "calc/nyCalendars.h"

#include <algorithm>

#include "common/nyCommonConvert.h"
#include "scripting/nyMultiEqus.h"

namespace ny {

namespace {
// Day numbers past the end (GlobalEnd + 1000, + 10000) wrap like the
// program's other integer arithmetic instead of overflowing.
std::int32_t DaysAfter(std::int32_t Day, std::int32_t Days) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(Day) + static_cast<std::uint32_t>(Days));
}

// Throws when a script passes no document, naming the method in the message, e.g.
// "TNyCalendar.LoadFromDoc: no document".
TNyDocument& NeedDocument(TNyDocument* d, const char* Method) {
  if (!d) throw Exception(std::string("TNyCalendar.") + Method + ": no document");
  return *d;
}
}  // namespace

// ---- TNyCalendarEntry --------------------------------------------------------------

TNyCalendarEntry::TNyCalendarEntry(TNyCalendar* Calendar)
    : Calendar_(Calendar), Context_(new TNyMultiEqu(NyUnownedOwner)) {}

// The context was made with NyUnownedOwner, so the entry frees it itself.
TNyCalendarEntry::~TNyCalendarEntry() { TObject::Free(Context_); }

// Runs through Change for every changed field; clearing Sorted_ makes the next Reset or First sort
// again, since this entry's CurrentDate may now be out of order.
void TNyCalendarEntry::Recompute() {
  Calendar_->SetSorted(false);
  const std::int32_t base = StartDate_ != 0 ? StartDate_ : Calendar_->GetGlobalStart();
  CurrentDate_ = nySetDate(base, MaskYear_, MaskMonth_, MaskDay_);
}

// Entries equal on both date and suffix are left to the stable sort, which keeps their insertion
// order.
bool TNyCalendarEntry::OrdersBefore(const TNyCalendarEntry& Other) const {
  if (CurrentDate_ != Other.CurrentDate_) return CurrentDate_ < Other.CurrentDate_;
  return Suffix_ < Other.Suffix_;
}

// ---- TNyCalendar: class and life ------------------------------------------------------

const TNyClassInfo& TNyCalendar::StaticClassInfo() {
  // Built once, on the first call; the property table lets scripts read and write the current
  // pattern's fields through the calendar.
  static const TNyClassInfo& info = []() -> const TNyClassInfo& {
    static TNyClassInfo c("TNyCalendar", TNyDocument::StaticClassInfo(), &NyObjectFactory<TNyCalendar>,
                          &TNyCalendar::RegisterDeclarations, &TNyCalendar::RequiredUnits);
    using C = TNyCalendar;
    c.AddProperty(MakeProperty("Count", "Integer", &C::Count));
    c.AddProperty(MakeProperty("GlobalStart", "Integer", &C::GetGlobalStart, &C::SetGlobalStart));
    c.AddProperty(MakeProperty("GlobalEnd", "Integer", &C::GetGlobalEnd, &C::SetGlobalEnd));
    c.AddProperty(MakeProperty("Context", "TNyMultiEqu", &C::GetContext));
    c.AddProperty(MakeProperty("StartDate", "Integer", &C::GetStartDate, &C::SetStartDate));
    c.AddProperty(MakeProperty("EndDate", "Integer", &C::GetEndDate, &C::SetEndDate));
    c.AddProperty(MakeProperty("CurrentDate", "Integer", &C::GetCurrentDate, &C::SetCurrentDate));
    c.AddProperty(MakeProperty("MaskYear", "Integer", &C::GetMaskYear, &C::SetMaskYear));
    c.AddProperty(MakeProperty("MaskMonth", "Integer", &C::GetMaskMonth, &C::SetMaskMonth));
    c.AddProperty(MakeProperty("MaskDay", "Integer", &C::GetMaskDay, &C::SetMaskDay));
    c.AddProperty(MakeProperty("DeltaYear", "Integer", &C::GetDeltaYear, &C::SetDeltaYear));
    c.AddProperty(MakeProperty("DeltaMonth", "Integer", &C::GetDeltaMonth, &C::SetDeltaMonth));
    c.AddProperty(MakeProperty("DeltaDay", "Integer", &C::GetDeltaDay, &C::SetDeltaDay));
    c.AddProperty(MakeProperty("Entry", "String", &C::GetEntry, &C::SetEntry));
    c.AddProperty(MakeProperty("Serie", "String", &C::GetSerie, &C::SetSerie));
    c.AddProperty(MakeProperty("Suffix", "String", &C::GetSuffix, &C::SetSuffix));
    return c;
  }();
  return info;
}

void TNyCalendar::RegisterDeclarations(const TNyClassInfo& Class) {
  // The document's own declarations come with its class, an ancestor that
  // every script using the calendar imports; repeating them here would put the
  // document's indexed Count beside the calendar's own Count.
  using C = TNyCalendar;
  RegisterScriptMethod<&C::Clear>(Class, "procedure Clear;");
  RegisterScriptMethod<&C::Add>(
      Class,
      "procedure Add(Context: TNyDocument; StartDate,EndDate: Integer; const Serie,Entry,Suffix: String;"
      "MaskYear,MaskMonth,MaskDay,DeltaYear,DeltaMonth,DeltaDay: Integer);");
  RegisterScriptMethod<&C::AddFromDocument>(Class, "procedure AddFromDocument(d: TNyDocument);");
  RegisterScriptMethod<&C::AddFromDocument2>(
      Class,
      "procedure AddFromDocument2(Context: TNyDocument; const Serie, Suffix: String; const Path, DateName: String; "
      "MaskYear, MaskMonth, MaskDay, MoveYear, MoveMonth, MoveDay: Integer);");
  RegisterScriptMethod<&C::LoadFromDoc>(Class, "procedure LoadFromDoc(d: TNyDocument);");
  RegisterScriptMethod<&C::SaveToDoc>(Class, "procedure SaveToDoc(d: TNyDocument);");
  RegisterScriptMethod<&C::SaveCurrentToDoc>(Class, "procedure SaveCurrentToDoc(d: TNyDocument);");
  RegisterScriptMethod<&C::Delete>(Class, "procedure Delete;");
  RegisterScriptMethod<&C::Reset>(Class, "function Reset: Boolean;");
  RegisterScriptMethod<&C::Step>(Class, "function Step: Boolean;");
  RegisterScriptMethod<&C::First>(Class, "function First(const Serie: String): Boolean;");
  RegisterScriptMethod<&C::Next>(Class, "function Next(const Serie: String): Boolean;");
  RegisterScriptMethod<&C::EoF>(Class, "function EoF: Boolean;");
}

TNyCalendar::TNyCalendar(TComponent* AOwner) : TNyDocument(AOwner) {}

TNyCalendar::~TNyCalendar() { FreePatterns(); }

void TNyCalendar::FreePatterns() {
  Entries_.clear();
  Current_ = 0;
  Sorted_ = false;
}

void TNyCalendar::Clear() {
  // The qualified call clears the document part, which the calendar's own Clear hides.
  TNyDocument::Clear();
  FreePatterns();
  GlobalStart_ = 0;
  GlobalEnd_ = 0;
}

// ---- current pattern ----------------------------------------------------------------

TNyCalendarEntry* TNyCalendar::CurrentEntry() const {
  if (Current_ < 0 || Current_ >= Count()) return nullptr;
  return Entries_[static_cast<std::size_t>(Current_)].get();
}

TNyCalendarEntry& TNyCalendar::Cur() const {
  TNyCalendarEntry* e = CurrentEntry();
  // Every accessor of the current pattern's fields goes through here, so scripts get this message
  // after Delete of the last pattern or once First/Next has run past the end.
  if (!e) throw Exception("No pattern/event selected");
  return *e;
}

void TNyCalendar::SetGlobalStart(std::int32_t V) {
  // Entries with StartDate 0 keep dates from the old GlobalStart until RecomputeAll runs in Reset
  // or First.
  GlobalStart_ = V;
  Sorted_ = false;
}

void TNyCalendar::SetGlobalEnd(std::int32_t V) {
  GlobalEnd_ = V;
  Sorted_ = false;
}

std::int32_t TNyCalendar::GetCurrentDate() const {
  const TNyCalendarEntry* e = CurrentEntry();
  // GlobalEnd + 1000 lies beyond GlobalEnd, so EoF is true whenever no pattern is current; e.g.
  // GlobalEnd 45000 gives 46000.
  return e ? e->CurrentDate() : DaysAfter(GlobalEnd_, 1000);
}

// StartDate changes through Change, so a different value recomputes the first occurrence with the
// masks applied; the same value leaves CurrentDate as it is.
void TNyCalendar::SetCurrentDate(std::int32_t V) { Cur().SetStartDate(V); }

bool TNyCalendar::EoF() const { return GetCurrentDate() > GlobalEnd_; }

// ---- adding and deleting ------------------------------------------------------------

void TNyCalendar::Add(TNyDocument* Context, std::int32_t StartDate, std::int32_t EndDate, const std::string& Serie,
                      const std::string& Entry, const std::string& Suffix, std::int32_t MaskYear,
                      std::int32_t MaskMonth, std::int32_t MaskDay, std::int32_t DeltaYear, std::int32_t DeltaMonth,
                      std::int32_t DeltaDay) {
  auto e = std::make_unique<TNyCalendarEntry>(this);
  if (Context) e->Context()->CloneFromX(Context);
  e->SetStartDate(StartDate);
  e->SetEndDate(EndDate);
  e->SetSerie(Serie);
  e->SetEntry(Entry);
  e->SetSuffix(Suffix);
  e->SetMaskYear(MaskYear);
  e->SetMaskMonth(MaskMonth);
  e->SetMaskDay(MaskDay);
  e->SetDeltaYear(DeltaYear);
  e->SetDeltaMonth(DeltaMonth);
  e->SetDeltaDay(DeltaDay);
  // Needed when every argument equals its default: then no setter changed anything, and
  // CurrentDate would stay 0 instead of following GlobalStart and the masks.
  e->Recompute();
  Entries_.push_back(std::move(e));
  // The pattern is appended, so Entries_ may be out of date order; Recompute has already cleared
  // Sorted_.
  Current_ = Count() - 1;
}

void TNyCalendar::ReadPattern(TNyDocument& d, TNyCalendarEntry& E) {
  E.SetStartDate(d.ValueD("start", 0));
  E.SetEndDate(d.ValueD("end", 0));
  E.SetMaskYear(d.ValueI("mask/year", 0));
  E.SetMaskMonth(d.ValueI("mask/month", 0));
  E.SetMaskDay(d.ValueI("mask/day", 0));
  E.SetDeltaYear(d.ValueI("delta/year", 0));
  E.SetDeltaMonth(d.ValueI("delta/month", 0));
  E.SetDeltaDay(d.ValueI("delta/day", 0));
  E.SetSerie(d.Values("serie"));
  E.SetEntry(d.Values("entry"));
  E.SetSuffix(d.Values("suffix"));
  {
    // The scope ends with the braces, before Recompute. The qualified EoF asks the document's
    // cursor, not the calendar's date-based EoF, even when d is a calendar.
    TNyCursorScope at(&d, "data");
    if (!d.TNyDocument::EoF()) E.Context()->CloneFromX(&d);
  }
  E.Recompute();
}

void TNyCalendar::AddFromDocument(TNyDocument* d) {
  TNyDocument& doc = NeedDocument(d, "AddFromDocument");
  auto e = std::make_unique<TNyCalendarEntry>(this);
  ReadPattern(doc, *e);
  Entries_.push_back(std::move(e));
  Current_ = Count() - 1;
}

void TNyCalendar::AddFromDocument2(TNyDocument* Context, const std::string& Serie, const std::string& Suffix,
                                   const std::string& Path, const std::string& DateName, std::int32_t MaskYear,
                                   std::int32_t MaskMonth, std::int32_t MaskDay, std::int32_t MoveYear,
                                   std::int32_t MoveMonth, std::int32_t MoveDay) {
  TNyDocument& doc = NeedDocument(Context, "AddFromDocument2");
  {
    TNyCursorScope at(&doc, Path);
    // number becomes each pattern's Entry label: 0, 1, 2, ... in node order.
    int number = 0;
    for (; !doc.TNyDocument::EoF(); doc.TNyDocument::Next(), ++number) {
      const std::int32_t d = doc.ValueD(DateName, 0);
      // The mask arguments only select which parts of the node's date get pinned: with MaskMonth 1
      // and a date in March, the pattern gets MaskMonth 3. Move* become the deltas.
      Add(&doc, nySetDate(d, MaskYear, MaskMonth, MaskDay), 0, Serie, std::to_string(number), Suffix,
          MaskYear > 0 ? nyYear(d) : 0, MaskMonth > 0 ? nyMonth(d) : 0, MaskDay > 0 ? nyDay(d) : 0, MoveYear,
          MoveMonth, MoveDay);
    }
  }
  // First recomputes and sorts, so afterwards the earliest pattern of Serie is current, not the
  // last one added.
  First(Serie);
}

void TNyCalendar::Delete() {
  // Throws when none is current. Current_ stays, so it now names the pattern that followed, or
  // none after the last.
  Cur();
  Entries_.erase(Entries_.begin() + Current_);
  Sorted_ = false;
}

// ---- documents ----------------------------------------------------------------------

void TNyCalendar::LoadFromDoc(TNyDocument* d) {
  TNyDocument& doc = NeedDocument(d, "LoadFromDoc");
  // Loading from the calendar's own text keeps that text.
  if (&doc == this) {
    FreePatterns();
    GlobalStart_ = GlobalEnd_ = 0;
  } else {
    Clear();
  }
  // The bounds are set before any pattern is read, so that patterns without a start take the
  // loaded GlobalStart in Recompute.
  SetGlobalStart(doc.ValueD("start", 0));
  SetGlobalEnd(doc.ValueD("end", 0));
  TNyCursorScope at(&doc, "pattern");
  // The qualified EoF and Next walk the document's pattern nodes even when doc is this calendar;
  // each pattern is read at the cursor's position.
  for (; !doc.TNyDocument::EoF(); doc.TNyDocument::Next()) AddFromDocument(&doc);
}

void TNyCalendar::WritePattern(TNyDocument& d, const TNyCalendarEntry& E) {
  auto date = [&](const char* Path, std::int32_t V) {
    if (V != 0) d.SetValueD(Path, 0, V);
  };
  auto number = [&](const char* Path, std::int32_t V) {
    if (V != 0) d.SetValueI(Path, 0, V);
  };
  auto text = [&](const char* Path, const std::string& V) {
    if (!V.empty()) d.SetValues(Path, V);
  };
  // Zero numbers and empty texts are not written, and ReadPattern defaults missing numbers to 0.
  // "current" is written, but ReadPattern recomputes it instead of reading it.
  date("start", E.StartDate());
  date("end", E.EndDate());
  date("current", E.CurrentDate());
  number("mask/year", E.MaskYear());
  number("mask/month", E.MaskMonth());
  number("mask/day", E.MaskDay());
  number("delta/year", E.DeltaYear());
  number("delta/month", E.DeltaMonth());
  number("delta/day", E.DeltaDay());
  text("serie", E.Serie());
  text("entry", E.Entry());
  text("suffix", E.Suffix());
  // A data element is made only for a non-empty context; without one, ReadPattern's EoF check
  // leaves the context empty.
  if (E.Context()->Count() > 0) {
    TNyCursorScope at(&d, TNyCursorEntry::New, "data");
    E.Context()->CloneToX(&d);
  }
}

void TNyCalendar::SaveToDoc(TNyDocument* d) {
  TNyDocument& doc = NeedDocument(d, "SaveToDoc");
  doc.SetValueD("start", GlobalStart_, GlobalStart_);
  doc.SetValueD("end", GlobalEnd_, GlobalEnd_);
  // Patterns are written in the present Entries_ order, which Sort and Step may have changed from
  // insertion order.
  for (const auto& e : Entries_) {
    TNyCursorScope at(&doc, TNyCursorEntry::New, "pattern");
    WritePattern(doc, *e);
  }
}

void TNyCalendar::SaveCurrentToDoc(TNyDocument* d) {
  TNyDocument& doc = NeedDocument(d, "SaveCurrentToDoc");
  WritePattern(doc, Cur());
}

// ---- iteration ----------------------------------------------------------------------

void TNyCalendar::RecomputeAll() {
  for (auto& e : Entries_) e->Recompute();
}

void TNyCalendar::Sort() {
  // Current_ goes back to 0 only when the order is actually rebuilt.
  if (Sorted_) return;
  Current_ = 0;
  std::stable_sort(Entries_.begin(), Entries_.end(),
                   [](const auto& A, const auto& B) { return A->OrdersBefore(*B); });
  Sorted_ = true;
}

bool TNyCalendar::Advance(TNyCalendarEntry& E) {
  const std::int32_t cur = E.CurrentDate();
  std::int32_t next = nySetDate(nyMoveDate(cur, E.DeltaYear(), E.DeltaMonth(), E.DeltaDay()), E.MaskYear(),
                                E.MaskMonth(), E.MaskDay());
  // Requiring next > cur ends a pattern whose step moves it nowhere, e.g. all deltas 0, instead of
  // yielding the same day forever.
  bool valid = next > cur && next <= GlobalEnd_ && (E.EndDate() == 0 || next <= E.EndDate());
  // GlobalEnd + 10000 puts a finished pattern past EoF and behind every live one in the order.
  if (!valid) next = DaysAfter(GlobalEnd_, 10000);
  E.SetCurrentDate(next);
  // A later pattern of the same series that has started takes over.
  for (const auto& f : Entries_) {
    if (f.get() == &E || f->Serie() != E.Serie()) continue;
    // Every other pattern of the series is checked, whatever its place: one whose StartDate is not
    // after E's new date and which has not run past GlobalEnd retires E.
    if (f->StartDate() <= E.CurrentDate() && f->CurrentDate() <= GlobalEnd_) {
      E.SetCurrentDate(DaysAfter(GlobalEnd_, 10000));
      valid = false;
      break;
    }
  }
  // E is first: it moves behind the last entry that orders before it.
  auto it = std::find_if(Entries_.begin(), Entries_.end(), [&](const auto& p) { return p.get() == &E; });
  std::size_t from = static_cast<std::size_t>(it - Entries_.begin());
  std::size_t to = from;
  // Apart from E, Entries_ is still sorted, so moving E behind the last entry ordering before it
  // restores full order. Example: dates E 25, B 15, C 20, D 30 with E first; the backward scan
  // stops at C (index 2) and rotate gives B, C, E, D. Entries equal to E do not order before it,
  // so E lands ahead of them.
  for (std::size_t i = Entries_.size(); i-- > 0;) {
    if (Entries_[i]->OrdersBefore(E)) {
      to = i;
      break;
    }
  }
  if (to > from) std::rotate(Entries_.begin() + from, Entries_.begin() + from + 1, Entries_.begin() + to + 1);
  return valid;
}

bool TNyCalendar::Step() {
  if (Entries_.empty()) return false;
  Current_ = 0;
  // Only the front entry is advanced; after Reset's sort and Advance's reinsertion it holds the
  // earliest occurrence. Advance's result is dropped because EoF on the new front decides.
  if (!EoF()) Advance(*Entries_.front());
  return !EoF();
}

bool TNyCalendar::Reset() {
  // Recompute clears Sorted_ for each entry, so the Sort below always rebuilds the order and sets
  // Current_ to 0.
  RecomputeAll();
  Sort();
  while (!EoF() && GetCurrentDate() < GlobalStart_) Step();
  return !EoF();
}

bool TNyCalendar::SeekSerie(const std::string& Serie) {
  // Past the last pattern GetCurrentDate gives GlobalEnd + 1000, so EoF ends the loop before
  // CurrentEntry() would be null. After First's sort, the loop also stops at the first pattern
  // beyond GlobalEnd, since every later one lies beyond it too.
  if (!Serie.empty())
    while (!EoF() && CurrentEntry()->Serie() != Serie) ++Current_;
  return !EoF();
}

bool TNyCalendar::First(const std::string& Serie) {
  // Recomputing every pattern restarts any Reset/Step walk, since stepped dates go back to the
  // first occurrences.
  RecomputeAll();
  Sort();
  return SeekSerie(Serie);
}

bool TNyCalendar::Next(const std::string& Serie) {
  // The search starts at the pattern after the current one; with an empty Serie this just moves
  // one on.
  ++Current_;
  return SeekSerie(Serie);
}

}  // namespace ny
