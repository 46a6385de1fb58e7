// nyContributions: TNyContributions (script unit NyContributions), one
// "contributions" document: remarks or entries attached to a topic, with
// author, times and validity, built from XML text, from another document or
// from the rows of a data set. Rows whose validto lies in the past are
// marked obsolete="1", rows without content deleted="1".
//
// Text that does not parse does not raise: the document becomes
// "<error-contribution/>" holding the text and the parser's message.
#pragma once

#include <string>

#include "common/nyObjects.h"

namespace ny {

class TNyDocument;
class TNyDataSet;

class TNyContributions : public TNyObject {
  NY_OBJECT(TNyContributions)
 public:
  explicit TNyContributions(TComponent* AOwner);
  static void RegisterDeclarations(const TNyClassInfo& Class);
  static std::string RequiredUnits() { return "NyDocument,NyDataSet"; }

  TNyDocument* Document() const { return Document_; }

  // Document takes Text as its XML (else the error document); answers self.
  TNyContributions* Add(const std::string& Text);
  // Add of d's whole XML text; '' or the parser's message.
  std::string AddDocument(TNyDocument* d);
  // The document of ds's rows from the current one to the end; '' or the
  // error message.
  std::string AddDataSet(TNyDataSet* ds);

  // The message of the last Add, '' when the text parsed.
  const std::string& LastError() const { return LastError_; }

 private:
  TNyDocument* Document_;
  std::string LastError_;
};

// The contributions text of ds's rows from the current one to the end, with
// Now ("yyyymmddhhnnss") as the time before which validto is obsolete.
std::string nyContributionsText(TNyDataSet* ds, const std::string& Now);

// The unit's start-up: the script class.
void InitContributions();

}  // namespace ny
