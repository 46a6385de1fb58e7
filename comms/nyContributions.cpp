// The contributions document. See nyContributions.h.
#include "comms/nyContributions.h"

#include "common/nyCommonConvert.h"
#include "comms/nyDbs.h"
#include "documents/nyDocuments.h"
#include "platform/core/DateTime.h"
#include "platform/core/Exceptions.h"
#include "platform/text/Markup.h"

namespace ny {

namespace {

// The attributes of a contribution, in the order written.
constexpr const char* kAttributes[] = {"contype",    "topic",  "conid",  "refid",  "conref",
                                       "usertime",   "systemtime", "author", "validto"};

}  // namespace

// Walks ds forward from its current row and leaves it at EoF. Each row becomes one contribution
// element whose non-empty attributes appear in kAttributes order, escaped with spaces kept. Empty
// values are left out, so a row without validto never gets an obsolete mark. validto and Now are
// compared as strings, which orders them by time only because both are digit strings of the same
// form.
std::string nyContributionsText(TNyDataSet* ds, const std::string& Now) {
  std::string text = "<?xml version=\"1.0\" encoding=\"WINDOWS-1250\"?>\r\n<contributions>\r\n";
  for (; !ds->EoF(); ds->Next()) {
    text += "<contribution";
    std::string validto;
    for (const char* name : kAttributes) {
      const std::string v = ds->Values(name);
      if (v.empty()) continue;
      text += std::string(" ") + name + "=\"" + MarkupEscape(v, MarkupSet::AttributeKeepingSpace) + "\"";
      if (std::string_view(name) == "validto") validto = v;
    }
    const std::string content = ds->Values("content");
    // Only a validto strictly before Now counts as obsolete; a validto equal to Now does not.
    if (!validto.empty() && validto < Now) text += " obsolete=\"1\"";
    // An empty content still writes the element, with no children and the deleted mark.
    if (content.empty()) text += " deleted=\"1\"";
    // The content is markup of its own and goes in as it is.
    text += ">" + content + "</contribution>";
  }
  text += "\r\n</contributions>";
  return text;
}

const TNyClassInfo& TNyContributions::StaticClassInfo() {
  static const TNyClassInfo& info = []() -> const TNyClassInfo& {
    static TNyClassInfo c("TNyContributions", TNyObject::StaticClassInfo(), &NyObjectFactory<TNyContributions>,
                          &TNyContributions::RegisterDeclarations, &TNyContributions::RequiredUnits);
    c.AddProperty(MakeProperty("Document", "TNyDocument", &TNyContributions::Document));
    return c;
  }();
  return info;
}

void TNyContributions::RegisterDeclarations(const TNyClassInfo& Class) {
  TNyObject::RegisterDeclarations(Class);
  using C = TNyContributions;
  RegisterScriptMethod<&C::Add>(Class, "function Add(const Text: String): TNyContributions;");
  RegisterScriptMethod<&C::AddDocument>(Class, "function AddDocument(d: TNyDocument): String;");
  RegisterScriptMethod<&C::AddDataSet>(Class, "function AddDataSet(ds: TNyDataSet): String;");
}

// The document is created with this object as its owner.
TNyContributions::TNyContributions(TComponent* AOwner) : TNyObject(AOwner), Document_(new TNyDocument(this)) {}

TNyContributions* TNyContributions::Add(const std::string& Text) {
  LastError_.clear();
  // Clearing first means a failed parse never leaves part of an earlier document behind.
  Document_->Clear();
  try {
    Document_->SetXmlString(Text);
    return this;
  } catch (const Exception& e) {
    // The parser's own words, else the whole error.
    LastError_ = Document_->GetErrorMessage().empty() ? e.Message : Document_->GetErrorMessage();
    // Trailing line breaks and spaces are trimmed off the message, so it can be shown inline.
    while (!LastError_.empty() && (LastError_.back() == '\n' || LastError_.back() == '\r' || LastError_.back() == ' '))
      LastError_.pop_back();
  }
  // Reached only after a parse error, because a successful parse returns above.
  Document_->Clear();
  Document_->SetXmlString("<error-contribution/>");
  Document_->SetValues("text", Text);
  Document_->SetValues("message", LastError_);
  return this;
}

std::string TNyContributions::AddDocument(TNyDocument* d) {
  if (!d) throw Exception("No document given");
  // Goes through Add: d is written out as text and parsed again into this object's own document.
  Add(d->XmlString());
  return LastError_;
}

std::string TNyContributions::AddDataSet(TNyDataSet* ds) {
  if (!ds) throw Exception("No data set given");
  std::string text;
  try {
    // A failure while building the text returns its message at once, leaving Document and
    // LastError as they were.
    text = nyContributionsText(ds, nyDateTimeToText(Now(), 3));
  } catch (const Exception& e) {
    return e.Message;
  }
  Add(text);
  return LastError_;
}

void InitContributions() { RegisterNyClasses({&TNyContributions::StaticClassInfo()}); }

}  // namespace ny
