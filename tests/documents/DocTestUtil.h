// Helpers shared by the document tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "documents/nyDocuments.h"

namespace ny::test {

// The document's text without the XML declaration line and the final line
// break, for comparing small trees.
inline std::string Body(const TNyDocument& D) {
  std::string s = D.XmlString();
  auto p = s.find("?>\n");
  if (p != std::string::npos) s.erase(0, p + 3);
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

inline std::unique_ptr<TNyDocument> Doc(const std::string& Xml) {
  auto d = std::make_unique<TNyDocument>(NyUnownedOwner);
  d->SetXmlString(Xml);
  return d;
}

// A listener that records the codes it receives, as "code:name" (the
// parameter's name, "-" for nil).
class RecordingListener : public TComponent, public INyDocument {
 public:
  explicit RecordingListener(TComponent* Owner = nullptr) : TComponent(Owner) {}
  void DocumentNotify(TNyDocument* Document, std::uint8_t Code, xmlNodePtr Param) override {
    std::string name = Param ? (Param->name ? reinterpret_cast<const char*>(Param->name) : "?") : "-";
    Log.push_back(std::to_string(Code) + ":" + name);
    if (OnNotify) OnNotify(Document, Code);
  }
  std::vector<std::string> Log;
  std::function<void(TNyDocument*, std::uint8_t)> OnNotify;
};

}  // namespace ny::test
