// Documents for scripts: loading a document by URL and the fast documents,
// small documents that scripts read many times and that are parsed once per
// run.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "common/nyCommonText.h"
#include "common/nyHooks.h"
#include "documents/nyDocReader.h"
#include "documents/nyDocuments.h"
#include "platform/core/Exceptions.h"
#include "platform/text/Cp1250.h"

namespace ny {

TNyDocument* nyDocumentLoad(TComponent* Owner, const std::string& URL, bool FromCache) {
  if (!ReadHook(&NyHooks::DocLoadFromURL)) throw Exception("Method DocLoadFromURL not implemented/linked");
  auto* d = static_cast<TNyDocument*>(NyObjectFactory<TNyDocument>(Owner));
  try {
    d->LoadFromURL(URL, FromCache);  // DocPath: the URL with its password masked
  } catch (...) {
    TObject::Free(d);
    throw;
  }
  return d;
}

// ---- the fast documents ------------------------------------------------------------------

namespace {

struct FastEntry {
  std::string Url;
  TNyDocument* Doc = nullptr;  // owned (unowned document); nil when loading failed
};

// Most recently requested first; main thread. Made with the program (its
// end registered then), not at its first use, which may be the unit's exit:
// registering it there allocated after a large document's millions of
// blocks were freed, and the allocator then sorted them all out first.
std::vector<FastEntry> gFastDocuments;

std::vector<FastEntry>& FastDocumentList() { return gFastDocuments; }

// URL split at the first "#": the trimmed document URL and the XPath.
void SplitFastUrl(const std::string& URL, std::string& DocUrl, std::string& XPath) {
  const std::size_t hash = URL.find('#');
  if (hash == std::string::npos) {
    DocUrl = nyTrim(URL);
    XPath.clear();
  } else {
    DocUrl = nyTrim(std::string_view(URL).substr(0, hash));
    XPath = URL.substr(hash + 1);
  }
}

TNyDocument* FastDocument(const std::string& DocUrl) {
  std::vector<FastEntry>& list = FastDocumentList();
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (!AnsiSameText(list[i].Url, DocUrl)) continue;
    if (i > 0) {
      FastEntry e = std::move(list[i]);
      list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
      list.insert(list.begin(), std::move(e));
    }
    return list.front().Doc;
  }
  TNyDocument* d = nullptr;
  try {
    d = nyDocumentLoad(NyUnownedOwner, DocUrl, true);
  } catch (...) {
    d = nullptr;  // remembered: the URL answers nil until the list is cleared
  }
  list.push_back({DocUrl, d});
  return d;
}

// The document of URL with its cursor at the document element, and the
// XPath of URL; nil when it has none or its set is empty.
TNyDocument* FastValueDocument(const std::string& URL, std::string& XPath) {
  std::string docUrl;
  SplitFastUrl(URL, docUrl, XPath);
  TNyDocument* d = FastDocument(docUrl);
  if (!d || d->EoF()) return nullptr;
  d->DocReleaseAll();
  if (XPath.empty()) XPath = "/";
  return d;
}

}  // namespace

TNyDocument* nyFastDocumentLoad(const std::string& URL) {
  std::string docUrl, xpath;
  SplitFastUrl(URL, docUrl, xpath);
  TNyDocument* d = FastDocument(docUrl);
  if (!d) return nullptr;
  d->DocReleaseAll();
  if (!xpath.empty()) d->DocAccessPath(xpath);  // left pushed for the caller
  return d;
}

std::string nyFastDocumentString(const std::string& URL, const std::string& Default) {
  std::string xpath;
  TNyDocument* d = FastValueDocument(URL, xpath);
  if (!d) return Default;
  std::string s = d->XString(xpath);
  return s.empty() ? Default : s;
}

double nyFastDocumentDouble(const std::string& URL, double Default) {
  std::string xpath;
  TNyDocument* d = FastValueDocument(URL, xpath);
  if (!d) return Default;
  const double v = d->XDouble(xpath);
  return std::isnan(v) ? Default : v;
}

std::int32_t nyFastDocumentInteger(const std::string& URL, std::int32_t Default) {
  const double v = nyFastDocumentDouble(URL, static_cast<double>(Default));
  // Halves go to the even neighbour.
  double r = std::floor(v);
  const double frac = v - r;
  if (frac > 0.5 || (frac == 0.5 && std::fmod(r, 2.0) != 0.0)) r += 1.0;
  if (!(r >= static_cast<double>(std::numeric_limits<std::int32_t>::min()) &&
        r <= static_cast<double>(std::numeric_limits<std::int32_t>::max())))
    throw ERangeError("Range check error");
  return static_cast<std::int32_t>(r);
}

void ClearFastDocuments() {
  std::vector<FastEntry>& list = FastDocumentList();
  while (!list.empty()) {
    TNyDocument* d = list.back().Doc;
    list.pop_back();  // off the list before it goes
    try {
      if (d) TObject::Free(d);
    } catch (...) {
      // an error while freeing is not the caller's
    }
  }
}

std::vector<std::string> FastDocumentUrls() {
  std::vector<std::string> urls;
  for (const FastEntry& e : FastDocumentList()) urls.push_back(e.Url);
  return urls;
}

}  // namespace ny
