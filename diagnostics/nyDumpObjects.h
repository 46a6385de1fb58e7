// The script API reference writer.
//
// The script API exists only as the declaration texts that the script units
// register while a script compiles. To write it down, a small collecting
// script that names every registered unit is compiled while
// DeclarationDocHook points at a collector (TObjectDump), which files each
// reported declaration into an XML document by unit and kind:
//
//   <reference>
//     <articles>... the children of the root of Path + "-articles.xml"</articles>
//     <units>
//       <unit name="NyStd">
//         <consts><const name="nyEpsilon"><dcl/></const></consts>
//         <functions><function name="nyMd5"><dcl>function nyMd5(...</dcl></function></functions>
//         <types>...</types>
//         <classes>
//           <class name="TNyStd"><dcl>TNyObject</dcl>
//             <properties><property name="P"><dcl>[Integer]: String</dcl></property></properties>
//             <methods><method name="Breakpoint"><dcl>procedure Breakpoint;</dcl></method></methods>
//           </class>
//         </classes>
//       </unit>
//     </units>
//     <datetime>(today)</datetime>
//   </reference>
//
// The document is written as Path + ".xml" with a style-sheet processing
// instruction naming the file-name part of Path + ".xsl", and transformed
// by the sheet at Path + ".xsl" into Path + ".html".
#pragma once

#include <functional>
#include <string>
#include <thread>
#include <unordered_map>

#include "platform/core/Classes.h"

struct _xmlNode;

namespace ny {

class TNyDocument;

class TObjectDump : public TComponent {
  NY_CLASS(TObjectDump)
 public:
  // The reference document starts as
  // "<reference><articles/><units/></reference>" with today's date as the
  // root's value "datetime" and its cursor at "/reference/units".
  explicit TObjectDump(TComponent* AOwner);
  ~TObjectDump() override;

  // The collector (the target of DeclarationDocHook): files one reported
  // declaration. Items are found by element name and name attribute and
  // created only when missing, so a declaration reported twice is filed
  // once with its "dcl" overwritten. Reports from threads other than the one
  // that created the collector (other scripts compiling meanwhile) are left
  // out.
  void Collect(const std::string& Unit, const std::string& ClassName, const std::string& Kind,
               const std::string& Name, const std::string& Text, const std::string& Extra);

  // Merges the articles of Path + "-articles.xml" and writes Path + ".xml"
  // and, through the sheet Path + ".xsl", Path + ".html". False on any error
  // (the message is in LastError and traced); files already written stay.
  bool WriteReference(const std::string& Path);
  const std::string& LastError() const { return LastError_; }

  TNyDocument* Document() const { return Doc_; }

 private:
  // A filed element and its "dcl" (nil until the first report of it).
  struct Filed {
    _xmlNode* Node;
    _xmlNode* Dcl;
  };
  struct Key {
    _xmlNode* Parent;
    std::string Name;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& K) const noexcept;
  };
  // The child element Element (with the attribute name = Name unless Named
  // is false) of Parent, created when missing.
  Filed& Child(_xmlNode* Parent, const std::string& Element, const std::string& Name, bool Named = true);

  TNyDocument* Doc_ = nullptr;
  _xmlNode* Units_ = nullptr;
  std::thread::id Thread_;
  // Every filed element by its parent and name: one entry per element, so
  // each lookup takes constant time and the filing stays linear.
  std::unordered_map<Key, Filed, KeyHash> Index_;
  _xmlNode* LastUnit_ = nullptr;
  std::string LastUnitName_;
  std::string LastError_;
};

// The "dcl" of a property registered with TypeString: the first word is the
// property's type, the others its index types; "T I1 I2" gives
// "[I1,I2]: T", "T" gives ": T".
std::string nyPropertyDcl(const std::string& TypeString);

// The collecting script: a uses clause naming NyDlg, NyDocument and NyCalc
// first (those of them that are registered), then every other registered
// unit in the registry's order, and an empty main block.
std::string nyDumpReferenceScript();

// The file-name part of Path (after the last "/", "\" or ":") escaped as an
// attribute value, + ".xsl": the href of the reference's processing
// instruction.
std::string nyDumpStyleSheetHref(const std::string& Path);

// Builds the reference by compiling the collecting script with the collector
// installed, then writes it to Path (TObjectDump::WriteReference) and
// answers whether the writing succeeded. The hook is cleared and the
// collector freed in every case; an error of the collecting script passes
// on. One collection runs at a time.
bool nyDumpReference(const std::string& Path);

// Where a reference that was not written says why, besides the trace: the
// script runner shows it on its standard error. Empty: the trace only.
void SetDumpReferenceErrorOutput(std::function<void(const std::string& Text)> Output);

// The unit's start-up fills the standard unit's DumpReferenceHook with
// nyDumpReference; its exit empties it.
void InitDumpObjects();
void DoneDumpObjects();

}  // namespace ny
