// The HTML form view's field definitions, value conversion and checks: the
// definition item of a data node, the conversion between the stored, edit
// and display forms through the script hook and the typed values, and the
// checks ("regexp", "values", "function" and the typed value's own) with
// their messages.
#include <climits>
#include <optional>

#include "common/nyCommonText.h"
#include "desktop/forms/nyHtmlForms.h"
#include "desktop/types/nyTypes.h"
#include "documents/nyDocuments.h"
#include "documents/nyXml.h"
#include "platform/core/Exceptions.h"
#include "platform/core/RegexMatcher.h"
#include "platform/text/Cp1250.h"
#include "scripting/nyRegExps.h"
#include "scripting/nyScripts.h"

namespace ny {

namespace {

// Upper-cases one character through nyUpperCase; if that returns an empty string, the character is
// returned unchanged.
char UpperChar(char C) {
  const std::string u = nyUpperCase(std::string_view(&C, 1));
  return u.empty() ? C : u[0];
}

// The text of an element's own text nodes, trimmed (not its children's).
std::string OwnText(xmlNodePtr N) {
  // Only direct text and CDATA children count, so the text of child elements such as "text",
  // "edit" or "abbr" is left out.
  std::string t;
  for (xmlNodePtr c = N->children; c; c = c->next)
    if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE)
      if (c->content) t += xml::ToCp(c->content);
  return nyTrim(t);
}

// Joins a message line to the ones before.
void AddMessage(std::string& Messages, const std::string& Message) {
  // Trimming drops the leading CRLF when Messages was empty, so the first message has no separator
  // before it.
  Messages = nyTrim(Messages + "\r\n" + Message);
}

// The "value" lookup: the walk over one list, recursively into groups.
struct ListSearch {
  // Value refers to the caller's string. Best is the smallest distance seen so far. Candidate is
  // cleared on a tie, so two equally near entries give no candidate. Done stops the walk at every
  // recursion level.
  const std::string& Value;
  std::int32_t Best = INT_MAX;
  std::string Candidate;
  std::string Found;
  bool Done = false;

  void Walk(xmlNodePtr List) {
    // A "values" group whose own text equals Value, ignoring case, ends the search with that text;
    // otherwise the group is searched recursively.
    for (xmlNodePtr c = xml::FirstChildElement(List); c && !Done; c = xml::NextElement(c)) {
      const std::string name = xml::NodeName(c);
      if (name == "values") {
        const std::string t = xml::ChildTextCp(c, "text");
        if (AnsiSameText(t, Value)) {
          Found = t;
          Done = true;
          return;
        }
        Walk(c);
      } else if (name == "value") {
        std::string t = xml::ChildTextCp(c, "text");
        if (t.empty()) t = OwnText(c);
        // Distances are only measured for a non-empty Value, so an empty value can only be found
        // by an exact match.
        if (!Value.empty()) {
          const std::int32_t d = FieldTextDistance(t, Value);
          // On a tie the candidate is cleared but Best keeps the distance. A later entry at the
          // same distance cannot restore it; only a strictly nearer entry can. For example, with
          // "ab" typed, "aB" and "Ab" both cost 2 and leave no candidate.
          if (d <= Best) {
            if (d < Best) {
              Candidate = t;
              Best = d;
            } else {
              Candidate.clear();
            }
          }
        }
        // An entry matches by its text or by any "edit" or "abbr" child. Found is always the
        // entry's text, so an abbreviation typed is replaced by the full text.
        bool hit = AnsiSameText(t, Value);
        for (xmlNodePtr a = xml::FirstChildElement(c); a && !hit; a = xml::NextElement(a)) {
          const std::string an = xml::NodeName(a);
          if ((an == "edit" || an == "abbr") && AnsiSameText(xml::TextCp(a), Value)) hit = true;
        }
        if (hit) {
          Found = t;
          Done = true;
          return;
        }
      }
    }
  }
};

}  // namespace

// Compares the strings position by position from the front, with no realignment. Each step costs 0
// for equal characters, 2 for a case-only difference, 4 for a difference only in Czech diacritics,
// 10 for anything else, and 1 for each character beyond the shorter string. The loop stops as soon
// as the remaining suffixes are equal. For example, "Praha" against "praha" costs 2, and "abc"
// against "a" costs 2.
std::int32_t FieldTextDistance(std::string_view A, std::string_view B) {
  std::int32_t d = 0;
  while (A != B) {
    if (A.empty() || B.empty()) {
      d += 1;
    } else {
      const char a = A.front(), b = B.front();
      if (a == b) {
      } else if (UpperChar(a) == UpperChar(b)) {
        d += 2;
      } else if (UpperChar(nyUnCzechChar(a)) == UpperChar(nyUnCzechChar(b))) {
        d += 4;
      } else {
        d += 10;
      }
    }
    if (!A.empty()) A.remove_prefix(1);
    if (!B.empty()) B.remove_prefix(1);
  }
  return d;
}

// Returns false with Value untouched when List is null or nothing is close enough. On success,
// Value becomes the entry's text.
bool FieldValueListFind(xmlNodePtr List, std::string& Value) {
  if (!List) return false;
  ListSearch s{Value, INT_MAX, {}, {}, false};
  s.Walk(List);
  if (s.Done) {
    Value = s.Found;
    return true;
  }
  // A fuzzy match is accepted only if it is unique and costs under 40. For example, "brmo" against
  // "Brno" costs 2+10=12 and is accepted; four wholly different characters reach 40 and are
  // rejected.
  if (!s.Candidate.empty() && s.Best < 40) {
    Value = s.Candidate;
    return true;
  }
  return false;
}

// ---- definitions ------------------------------------------------------------

TNyDocument* TNyHtmlForm::FieldDefinition() const { return ObjectFromHandle<TNyDocument>(FieldDefinition_); }

// The definition is kept as the document's handle; a null document is stored as kNilHandle.
void TNyHtmlForm::SetFieldDefinition(TNyDocument* D) { FieldDefinition_ = D ? D->GetHandle() : kNilHandle; }

// Clears the old definition and advised type first, so a failed lookup leaves none.
void TNyHtmlForm::LookupDefinition() {
  SetFieldDefinition(nullptr);
  AdvisedTypeName.clear();
  TNyVariant r;
  ExecuteInChain("On_Form_FieldDefinition", ObjectRef(nullptr), r, {});
  if (nyIsObjectRef(r)) {
    // Only the low 32 bits of the script's object reference are taken as the bookmark.
    const auto b = static_cast<TNyBookmark>(static_cast<std::uint64_t>(r.Int) & 0xFFFFFFFFu);
    if (TNyDocument* d = nyBookmarkDocument(b)) {
      // The cursor is reset and then set on the bookmarked node, so the definition's CurrentNode
      // is that node.
      d->DocReleaseAll();
      d->DocAccessBookmark(b);
      SetFieldDefinition(d);
      return;
    }
  }
  TNyDocument* def = ViewDefinition();
  TNyDocument* c = GetContent();
  // An item's "match" is tested against the content's current node, so without one there is
  // nothing to match.
  if (!def || !c || !c->CurrentNode()) return;
  def->DocReleaseAll();
  xmlNodePtr root = def->DocumentElement();
  xmlNodePtr defs = root ? xml::FirstChildNamed(root, "definitions") : nullptr;
  for (xmlNodePtr item = defs ? xml::FirstChildElement(defs) : nullptr; item; item = xml::NextElement(item)) {
    if (xml::NodeName(item) != "item") continue;
    const std::string match = xml::AttrCp(item, "match");
    // Items with no "match" are skipped, and the first matching item in document order wins.
    if (match.empty() || !c->XIs(match)) continue;
    def->DocAccessBookmark(xml::NodeHandle(item));
    SetFieldDefinition(def);
    return;
  }
}

// Runs the same item scan as LookupDefinition but matches against NamePath, with no script hook.
bool TNyHtmlForm::FindDefinition(const std::string& NamePath) {
  SetFieldDefinition(nullptr);
  AdvisedTypeName.clear();
  TNyDocument* def = ViewDefinition();
  if (!def) return false;
  def->DocReleaseAll();
  xmlNodePtr root = def->DocumentElement();
  xmlNodePtr defs = root ? xml::FirstChildNamed(root, "definitions") : nullptr;
  for (xmlNodePtr item = defs ? xml::FirstChildElement(defs) : nullptr; item; item = xml::NextElement(item)) {
    if (xml::NodeName(item) != "item") continue;
    const std::string match = xml::AttrCp(item, "match");
    if (match.empty() || !NamePathMatches(match, NamePath)) continue;
    def->DocAccessBookmark(xml::NodeHandle(item));
    SetFieldDefinition(def);
    return true;
  }
  return false;
}

// False when there is no definition or it has no current node; "readonly" defaults to false.
bool TNyHtmlForm::DefinitionReadOnly() {
  TNyDocument* d = FieldDefinition();
  return d && d->CurrentNode() && d->ValueB("readonly", false);
}

// ---- conversion -------------------------------------------------------------

std::string TNyHtmlForm::GetDisplayValue() const {
  // While Convert runs, ConversionValue_ points at the value being converted, so scripts read and
  // write that value instead of the field's.
  if (ConversionValue_) return *ConversionValue_;
  return GetSelectedValue();
}

void TNyHtmlForm::SetDisplayValue(std::string Value) {
  if (ConversionValue_) {
    *ConversionValue_ = Value;
    // What the script leaves there is what the field shows, also when it
    // answers False.
    if (!ConversionFieldId.empty()) SetFields(ConversionFieldId, Value);
    return;
  }
  SetSelectedValue(std::move(Value));
}

// Scope restores the previous field id and value pointer on every exit, including exceptions, so
// nested conversions leave the outer one intact.
bool TNyHtmlForm::Convert(std::int32_t FieldIndex, const std::string& FieldId, std::string& Value,
                          TNyDocument* Definition, TNyDocument* Document, std::int32_t Mode) {
  (void)Document;
  struct Scope {
    TNyHtmlForm& F;
    std::string SavedId;
    std::string* SavedValue;
    ~Scope() {
      F.ConversionFieldId = SavedId;
      F.ConversionValue_ = SavedValue;
    }
  } scope{*this, ConversionFieldId, ConversionValue_};
  ConversionFieldId = FieldId;
  ConversionValue_ = &Value;
  bool result = true;
  {
    TNyVariant r;
    const TNyVariant p[] = {TNyVariant::OfInt(Mode)};
    ExecuteInChain("On_Form_Conversion", TNyVariant::OfBool(true), r, p);
    // The script's answer, True by default, decides whether the type converts at all. A False
    // answer is returned with whatever text the script left.
    result = VTrue(r);
  }
  if (result) {
    std::string typeName;
    // A definition without a current node leaves the type name empty; AdvisedTypeName is only used
    // when there is no definition at all.
    if (!Definition) {
      typeName = AdvisedTypeName;
    } else if (Definition->CurrentNode()) {
      typeName = Definition->ValueT("type", "");
      if (typeName.empty()) typeName = xml::AttrCp(Definition->CurrentNode(), "nytype");
    }
    if (TNyType* t = typeName.empty() ? nullptr : FindType(typeName)) {
      switch (Mode) {
        case dcmDataToDisplay: result = t->DataToDisplay(Definition, Value); break;
        case dcmDataToEdit: result = t->DataToEdit(Definition, Value); break;
        case dcmEditToData: result = t->EditToData(Definition, Value); break;
        default: break;
      }
    }
  }
  // An empty value keeps the height of an element that is not an input.
  if (FieldIndex >= 0 && Mode == dcmDataToDisplay && Value.empty() && !AnsiSameText(ElementTagAt(FieldIndex), "INPUT"))
    Value = "\xA0";
  return result;
}

// ---- checks -----------------------------------------------------------------

bool TNyHtmlForm::SingleCheck(std::string& Value, TNyDocument* Check, std::string& Message) {
  // Every child of the check runs in order, each failure adding its message. Later children see
  // Value as earlier ones rewrote it.
  Message.clear();
  xmlNodePtr check = Check ? Check->CurrentNode() : nullptr;
  if (!check) return true;
  bool result = true;
  for (xmlNodePtr c = xml::FirstChildElement(check); c; c = xml::NextElement(c)) {
    const std::string name = xml::NodeName(c);
    const std::string custom = xml::AttrCp(c, "message");
    if (name == "regexp") {
      const std::string expression = xml::TextCp(c);
      bool ok = false;
      std::string failure;
      try {
        ok = nyRegExpMatch(Value, expression);
      } catch (const ERegExpr& e) {
        // A search past the matcher's limits (or a bad expression) fails the
        // check with its own message instead of leaving the event.
        failure = ExceptionMessage(e);
      }
      // The message is chosen in this order: the exception's text, then the "message" attribute,
      // then the default text.
      if (!ok) {
        result = false;
        AddMessage(Message, !failure.empty() ? failure
                                             : !custom.empty() ? custom
                                                               : "Nevyhovuje podm\xEDnce \"" + expression + "\"!");
      }
    } else if (name == "values") {
      // The list is the first "values" child of the check's parent item, not one inside the check;
      // with no parent or no list, the check fails.
      xmlNodePtr list = check->parent ? xml::FirstChildNamed(check->parent, "values") : nullptr;
      // The lookup works on a copy, so a failed lookup leaves Value as typed.
      std::string v = Value;
      if (FieldValueListFind(list, v)) {
        Value = v;
      } else {
        AddMessage(Message, !custom.empty() ? custom : "Nezn\xE1m\xE1 hodnota \"" + Value + "\"!");
        result = false;
      }
    } else if (name == "function") {
      const std::string fn = nyTrim(xml::TextCp(c));
      if (fn.empty()) continue;
      TNyVariant r;
      {
        // The function gets the definition on the field's item, not on
        // this check.
        TNyDocument* def = FieldDefinition();
        std::optional<TNyCursorScope> item;
        // The cursor is moved to the item only when the check is read from the field's own
        // definition document.
        if (def && def == Check && check->parent && check->parent->type == XML_ELEMENT_NODE)
          item.emplace(def, check->parent);
        const TNyVariant p[] = {TNyVariant::OfString(Value), ObjectRef(GetContent()), ObjectRef(def)};
        ExecuteInChain(fn, TNyVariant::OfString(Value), r, p);
      }
      // The function's result always replaces Value. A result of "!msg!\r\nrest" fails the check
      // with msg, while "?msg?\r\nrest" only adds msg as a warning; in both cases Value becomes
      // rest. For example, "!Too long!\r\nabc" gives Value "abc" and result false.
      Value = VText(r);
      std::string msg;
      std::size_t end;
      // The search starts at 1 so the opening mark is not taken as the closing one.
      if (!Value.empty() && Value[0] == '!' && (end = Value.find("!\r\n", 1)) != std::string::npos) {
        // The added space keeps an empty text such as "!!\r\n" non-empty until the trim below,
        // where it falls back to the default message.
        msg = Value.substr(1, end - 1) + " ";
        Value.erase(0, end + 3);
        result = false;
      } else if (!Value.empty() && Value[0] == '?' && (end = Value.find("?\r\n", 1)) != std::string::npos) {
        msg = Value.substr(1, end - 1) + " ";
        Value.erase(0, end + 3);
      }
      if (!msg.empty()) {
        msg = nyTrim(msg);
        if (msg.empty()) msg = !custom.empty() ? custom : "Chybn\xEC vypln\xEC" "n\xE1 polo\x9Eka [" + fn + "]";
        AddMessage(Message, msg);
      }
    }
  }
  return result;
}

// Every "check" child of the definition item runs, and then the type's own CheckValue. The result
// is true only if all of them pass.
bool TNyHtmlForm::FieldChecks() {
  bool ok = true;
  std::string messages;
  TNyDocument* def = FieldDefinition();
  TNyType* type = nullptr;
  if (def && def->CurrentNode()) {
    xmlNodePtr item = def->CurrentNode();
    for (xmlNodePtr c = xml::FirstChildElement(item); c; c = xml::NextElement(c)) {
      if (xml::NodeName(c) != "check") continue;
      // The value is re-read for each check, so each check sees what the previous one wrote back.
      std::string value = GetSelectedValue();
      const std::string before = value;
      std::string message;
      bool passed;
      {
        // Puts the definition's cursor on this check, which SingleCheck reads as
        // Check->CurrentNode().
        TNyCursorScope check(def, c);
        passed = SingleCheck(value, def, message);
      }
      // Every check runs, each with its own message.
      ok = passed && ok;
      if (value != before) SetSelectedValue(value);
      // A message already contained in the collected text, even as a substring, is not added
      // again.
      if (!message.empty() && messages.find(message) == std::string::npos) AddMessage(messages, message);
    }
    const std::string typeName = def->ValueT("type", "");
    if (!typeName.empty()) type = FindType(typeName);
  } else if (!AdvisedTypeName.empty()) {
    type = FindType(AdvisedTypeName);
  }
  if (type) {
    std::string value = GetSelectedValue();
    const std::string before = value;
    std::string message;
    // The type gets the definition only when it has a current node.
    ok = type->CheckValue(def && def->CurrentNode() ? def : nullptr, value, message) && ok;
    if (value != before) SetSelectedValue(value);
    if (!message.empty() && messages.find(message) == std::string::npos) AddMessage(messages, message);
  }
  // With no messages, the form's existing message text is left as it was.
  if (!messages.empty()) SetMessageText(messages);
  return ok;
}

}  // namespace ny
