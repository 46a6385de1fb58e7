// TNyCalc: a calculation script run over a copy of an input document in
// time slices, one slice per idle pass, and the script unit NyCalc.
//
// The script reads named documents (banks), evaluates rules that the bank
// "rules" defines, writes its result and log lines into DocOut and reports
// progress through nested levels. When its main block ends the output is
// published (OutputDocument), OnProgress and then OnDone fire. With Modeling
// set, every change of the input document starts the run again.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "documents/nyDocuments.h"

namespace ny {

class TNyScript;

class TNyCalc : public TNyObject, public INyDocument {
  NY_OBJECT(TNyCalc)
 public:
  explicit TNyCalc(TComponent* AOwner);
  ~TNyCalc() override;

  static void RegisterDeclarations(const TNyClassInfo& Class);
  static std::string RequiredUnits() { return "NyScript,NyProxy,NyDocument,NyCalendar"; }

  // ---- script methods ----
  // Back to the start, Done set: nothing runs until Process.
  void Reset();
  // Reset, then a new run from the first idle pass on.
  void Process();
  // One slice of the run (nothing when Blocked or Done).
  void Idle();
  // OutputDocument becomes a copy of DocOut.
  void UpdateOutput();
  void CacheReset() { Cache_.clear(); }
  // A log entry under "/*/logs" of DocOut.
  void Message(const std::string& Code, const std::string& Text);
  void DoBenchmark();
  void ProgressStart(std::int32_t t);
  void ProgressAnimate(std::int32_t i);
  void ProgressDelta(std::int32_t i);
  void ProgressEnd();

  // ---- indexed properties ----
  std::string ValueS(const std::string& Bank, const std::string& Path, const std::string& Default);
  std::int32_t ValueI(const std::string& Bank, const std::string& Path, std::int32_t Default);
  double ValueF(const std::string& Bank, const std::string& Path, double Default);
  std::int32_t ValueD(const std::string& Bank, const std::string& Path, std::int32_t Default);
  std::string RuleS(const std::string& Rule, const std::string& Default);
  std::int32_t RuleI(const std::string& Rule, std::int32_t Default);
  double RuleF(const std::string& Rule, double Default);
  std::int32_t RuleD(const std::string& Rule, std::int32_t Default);
  // The bank's XML text; writing replaces its document (none for '').
  std::string GetBanks(const std::string& Name) const;
  void SetBanks(const std::string& Name, const std::string& Text);
  TNyDocument* BankDocument(const std::string& Name) const;

  // ---- published ----
  // Whole milliseconds of run time spent in slices.
  std::int32_t Cpu() const;
  TNyScript* Script() const { return Script_; }
  std::int32_t Steps() const { return Steps_; }
  std::string GetResultName() const { return ResultName_.empty() ? std::string("calc") : ResultName_; }
  // Writing also runs Process.
  void SetResultName(const std::string& V);
  std::int32_t GetSlice() const { return Slice_; }
  void SetSlice(std::int32_t V) { Slice_ = V; }
  std::string GetSource() const;
  void SetSource(const std::string& V);
  TNyDocument* InputDocument() const { return Input_; }
  TNyDocument* OutputDocument() const { return Output_; }
  TNyDocument* DocIn() const { return DocIn_; }
  TNyDocument* DocOut() const { return DocOut_; }
  TNyDocument* DocTmp() const { return DocTmp_; }
  bool Done() const { return Done_; }
  // 99 instead of 100 while a level is open.
  std::int32_t GetProgress() const;
  // Limited to 0..100; OnProgress fires when the value changes.
  void SetProgress(std::int32_t V);
  bool GetDebug() const;
  void SetDebug(bool V);
  bool GetBlocked() const { return Blocked_; }
  void SetBlocked(bool V) { Blocked_ = V; }
  bool GetModeling() const { return Modeling_; }
  void SetModeling(bool V) { Modeling_ = V; }
  const TNotifyEvent& GetOnDone() const { return OnDone; }
  void SetOnDone(const TNotifyEvent& E) { OnDone = E; }
  const TNotifyEvent& GetOnProgress() const { return OnProgress; }
  void SetOnProgress(const TNotifyEvent& E) { OnProgress = E; }

  TNotifyEvent OnDone;
  TNotifyEvent OnProgress;

  // ---- C++ side ----
  // The high-resolution time of the last Process (0 after Reset).
  double StartTime() const { return StartTime_; }
  // Open progress levels.
  int ProgressLevelCount() const { return static_cast<int>(Levels_.size()); }
  // The cached value of a key, nullptr when none.
  const std::string* Cached(const std::string& Key) const;
  // True while this calculation's slice runs.
  bool InSlice() const { return InSlice_; }

  void DocumentNotify(TNyDocument* Document, std::uint8_t Code, xmlNodePtr Param) override;

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  // A new run or a reset asked for while the script runs; carried out once
  // it has returned.
  enum class TPending : std::uint8_t { None, Reset, Process };

  struct TLevel {
    std::int32_t Total = 1, Done = 0, Delta = 0;
  };
  struct TBank {
    std::string Name;
    TNyDocument* Document = nullptr;  // owned; nullptr when none
  };

  // The script runs now: a slice of this calculation, or a host call.
  bool Busy() const;
  void RunPending();
  // DocIn, DocOut, DocTmp by name (any case), else the bank's document.
  TNyDocument* DocByName(const std::string& Name) const;
  TBank* FindBank(const std::string& Name);
  const TBank* FindBank(const std::string& Name) const;
  void Finish();
  void StepLevel(std::int32_t i, bool Animate);
  void RecomputeProgress();
  void CacheStore(const std::string& Key, const std::string& Value);
  void FireEvent(const TNotifyEvent& E);

  TNyScript* Script_ = nullptr;
  TNyDocument* Input_ = nullptr;
  TNyDocument* Output_ = nullptr;
  TNyDocument* DocIn_ = nullptr;
  TNyDocument* DocOut_ = nullptr;
  TNyDocument* DocTmp_ = nullptr;
  std::vector<TBank> Banks_;
  std::unordered_map<std::string, std::string> Cache_;
  std::vector<TLevel> Levels_;
  std::string ResultName_;
  double StartTime_ = 0;
  double CpuDays_ = 0;
  std::int32_t Slice_ = 50;
  std::int32_t Steps_ = 0;
  std::int32_t Progress_ = 0;
  bool Done_ = false;
  bool Blocked_ = false;
  bool Modeling_ = false;
  bool InSlice_ = false;
  TPending Pending_ = TPending::None;
};

// The live calculations in the order they were made.
const std::vector<TNyCalc*>& nyCalcList();
// Runs Idle of every live calculation in list order; one that fails is
// passed on after the others had their turn.
void IdleAllCalcs();

// The unit's start-up: registers TNyCalendar and TNyCalc.
void InitCalcs();

}  // namespace ny
