// Parsing HTML text into the page model with gumbo.
//
// gumbo builds its own tree, which we copy into ours and then drop. Its
// memory comes from an arena that is freed at once: gumbo's own destructor
// walks the tree recursively, which deep markup would overflow. Before gumbo
// sees the text, nesting beyond HtmlPage::MaxDepth is flattened (see
// HtmlCapNesting), since gumbo's scope checks walk the whole open-element
// stack for each tag.
#include <gumbo.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>

#include "platform/html/HtmlPage.h"
#include "platform/html/HtmlPageText.h"

namespace ny {

namespace {

// A bump allocator handed to gumbo: pieces are cut from malloc'd blocks and never freed one by
// one. Every block is freed together when the arena is destroyed, so nothing gumbo returned may be
// used after that.
class GumboArena {
 public:
  GumboArena() = default;
  GumboArena(const GumboArena&) = delete;
  GumboArena& operator=(const GumboArena&) = delete;
  ~GumboArena() {
    for (void* b : Blocks_) std::free(b);
  }
  // Matches gumbo's allocator signature; Self is the userdata that Parse sets to this arena.
  static void* Allocate(void* Self, size_t Size) { return static_cast<GumboArena*>(Self)->Take(Size); }
  // Single pieces cannot be returned to a bump arena, so this does nothing; the memory goes back
  // only with the whole arena.
  static void Release(void*, void*) {}

 private:
  void* Take(size_t Size) {
    // Rounds up to a multiple of 16, e.g. 20 -> 32 and 16 -> 16, so each piece keeps the alignment
    // of its block's start.
    Size = (Size + 15) & ~size_t(15);
    // Whatever is left of the current block is abandoned once a new block is taken.
    if (Size > Left_) {
      // Blocks grow with the text: small pages stay small.
      BlockSize_ = std::min(BlockSize_ * 2, kMaxBlock);
      // The piece gets its own malloc and the current block stays in use. With the first block of
      // 8192, a 2049-byte piece goes here, while a 2048-byte piece is cut from the block.
      if (Size > BlockSize_ / 4) return Fresh(Size);  // a large piece of its own
      Next_ = static_cast<char*>(Fresh(BlockSize_));
      Left_ = BlockSize_;
    }
    void* p = Next_;
    Next_ += Size;
    Left_ -= Size;
    return p;
  }
  void* Fresh(size_t Size) {
    void* b = std::malloc(Size);
    if (!b) std::abort();  // gumbo is C: nothing may unwind through it
    Blocks_.push_back(b);
    return b;
  }
  static constexpr size_t kMaxBlock = 1 << 20;
  size_t BlockSize_ = 4096;
  std::vector<void*> Blocks_;
  char* Next_ = nullptr;
  size_t Left_ = 0;
};

std::string LowerAscii(std::string_view S) {
  std::string out(S);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

HtmlNode* HtmlTreeBuilder::NewNode(HtmlNodeKind Kind) { return new HtmlNode(Page_, Kind); }

HtmlNode* HtmlTreeBuilder::NewElement(std::string Tag) {
  HtmlNode* n = NewNode(HtmlNodeKind::Element);
  n->Tag_ = std::move(Tag);
  return n;
}

HtmlNode* HtmlTreeBuilder::NewText(std::string Data) {
  HtmlNode* n = NewNode(HtmlNodeKind::Text);
  n->Data_ = std::move(Data);
  return n;
}

// Copies depth-first with a stack of its own, so deep trees cannot overflow the call stack. Each
// pending item carries the model node it belongs under. Siblings are pushed in reverse so they pop
// in document order, and each node is appended to its own parent, which keeps the order within
// every parent.
void HtmlTreeBuilder::CopyChildren(const GumboNode* G, HtmlNode* Parent, std::vector<HtmlNode*>* Out) {
    struct Item {
      const GumboNode* g;
      HtmlNode* parent;
    };
    std::vector<Item> pending;
    auto pushChildren = [&](const GumboNode* g, HtmlNode* parent) {
      // A document keeps its children in v.document, every other element in v.element. Only
      // elements and the start node get here (see the descent below).
      const GumboVector* kids = g->type == GUMBO_NODE_DOCUMENT ? &g->v.document.children : &g->v.element.children;
      // The decrementing loop also handles a length of 0 without wrapping.
      for (unsigned i = kids->length; i-- > 0;) pending.push_back({static_cast<const GumboNode*>(kids->data[i]), parent});
    };
    pushChildren(G, Parent);
    while (!pending.empty()) {
      Item it = pending.back();
      pending.pop_back();
      HtmlNode* n = nullptr;
      switch (it.g->type) {
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_WHITESPACE:
        // Whitespace and CDATA nodes become plain text nodes; the distinction is not kept.
        case GUMBO_NODE_CDATA:
          n = NewNode(HtmlNodeKind::Text);
          n->Data_ = it.g->v.text.text;
          break;
        case GUMBO_NODE_COMMENT:
          n = NewNode(HtmlNodeKind::Comment);
          n->Data_ = it.g->v.text.text;
          break;
        case GUMBO_NODE_ELEMENT:
        case GUMBO_NODE_TEMPLATE: {
          const GumboElement& e = it.g->v.element;
          n = NewNode(HtmlNodeKind::Element);
          // For an unknown tag gumbo keeps only the original tag text;
          // gumbo_tag_from_original_text cuts that down to the bare name, which is then
          // lower-cased.
          if (e.tag == GUMBO_TAG_UNKNOWN) {
            GumboStringPiece name = e.original_tag;
            gumbo_tag_from_original_text(&name);
            n->Tag_ = LowerAscii(std::string_view(name.data, name.length));
          } else {
            n->Tag_ = gumbo_normalized_tagname(e.tag);
          }
          n->Attrs_.reserve(e.attributes.length);
          for (unsigned i = 0; i < e.attributes.length; ++i) {
            auto* a = static_cast<const GumboAttribute*>(e.attributes.data[i]);
            // Attribute names are lower-cased; values are taken as gumbo decoded them.
            n->Attrs_.push_back({LowerAscii(a->name), a->value});
          }
          break;
        }
        default:
          // Any other node kind is skipped together with its subtree: continue passes over both
          // the append and the descent.
          continue;
      }
      // A null parent only happens for the top-level items of a call made with a null Parent. Out
      // must then be non-null.
      if (it.parent) {
        n->Parent_ = it.parent;
        it.parent->Children_.push_back(n);
      } else {
        Out->push_back(n);
      }
      if (n->IsElement()) pushChildren(it.g, n);
    }
}

namespace {

// gumbo output of the (nesting-capped) text, parsed with Options.
struct GumboRun {
  // Declared first, so it is destroyed last. Output points into its memory and is only read while
  // the run is alive.
  GumboArena arena;
  GumboOptions options = kGumboDefaultOptions;
  std::string capped;
  GumboOutput* output = nullptr;

  // The allocator hooks must be set before every parse. A max_errors of 0 keeps gumbo from
  // collecting parse errors.
  void Parse(std::string_view Html) {
    options.allocator = &GumboArena::Allocate;
    options.deallocator = &GumboArena::Release;
    options.userdata = &arena;
    options.max_errors = 0;
    // Html then views capped, which lives in the run, so the text gumbo reads stays valid through
    // the parse and the copy.
    if (HtmlCapNesting(Html, HtmlPage::MaxDepth, capped)) Html = capped;
    output = gumbo_parse_with_options(&options, Html.data(), Html.size());
  }
};

}  // namespace

HtmlNode* HtmlParseDocument(HtmlPage* Page, std::string_view Html) {
  GumboRun run;
  run.Parse(Html);
  HtmlTreeBuilder builder(Page);
  HtmlNode* doc = builder.NewNode(HtmlNodeKind::Document);
  // Without gumbo output the result is an empty document node.
  if (run.output && run.output->document) builder.CopyChildren(run.output->document, doc, nullptr);
  return doc;
}

std::vector<HtmlNode*> HtmlParseFragment(HtmlPage* Page, std::string_view ContextTag, std::string_view Html) {
  GumboRun run;
  GumboTag tag = gumbo_tagn_enum(ContextTag.data(), static_cast<unsigned>(ContextTag.size()));
  // The html context and unknown contexts parse as body content. E.g. "section", if gumbo does not
  // know it, gets the body rules.
  if (tag == GUMBO_TAG_UNKNOWN || tag == GUMBO_TAG_HTML) tag = GUMBO_TAG_BODY;
  run.options.fragment_context = tag;
  run.options.fragment_namespace = GUMBO_NAMESPACE_HTML;
  run.Parse(Html);
  std::vector<HtmlNode*> out;
  HtmlTreeBuilder builder(Page);
  // The fragment's top-level nodes are the children of gumbo's root; copying with a null parent
  // collects them unparented in out.
  if (run.output && run.output->root) builder.CopyChildren(run.output->root, nullptr, &out);
  return out;
}

void HtmlNode::SetInnerHtml(std::string_view Html) {
  // Non-elements and void elements ignore the call. The text is Windows-1250 and is converted
  // before it is parsed in the context of this element's own tag.
  if (!IsElement() || HtmlIsVoidTag(Tag_)) return;
  ReplaceChildren(HtmlParseFragment(Page_, Tag_, HtmlToPageText(Html)));
}

// ---------------------------------------------------------- nesting cap

namespace {

bool IsAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsTagBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Position of "</" + Tag (without regard to case) at or after From.
std::size_t FindEndTag(std::string_view S, std::string_view Tag, std::size_t From) {
  // Tag must be lower case, since only the text's letters are folded. The scan stops once fewer
  // characters remain than the tag's name needs.
  for (std::size_t p = S.find("</", From); p != std::string_view::npos; p = S.find("</", p + 2)) {
    if (p + 2 + Tag.size() > S.size()) return std::string_view::npos;
    bool same = true;
    for (std::size_t k = 0; k < Tag.size() && same; ++k) {
      char c = S[p + 2 + k];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      same = c == Tag[k];
    }
    if (same) return p;
  }
  return std::string_view::npos;
}

bool ClosesParagraph(std::string_view T) {
  static constexpr std::string_view kTags[] = {
      "address", "article", "aside", "blockquote", "center", "details", "dialog", "dir", "div", "dl",
      "fieldset", "figcaption", "figure", "footer", "form", "h1", "h2", "h3", "h4", "h5", "h6", "header",
      "hgroup", "hr", "li", "main", "menu", "nav", "ol", "p", "pre", "section", "summary", "table", "ul"};
  for (auto t : kTags)
    if (t == T) return true;
  return false;
}

}  // namespace

// Tracks an approximate open-element stack while scanning tags. When a start tag would make the
// nesting reach MaxDepth, an end tag for the innermost open element is written before it. E.g.
// with MaxDepth 3, "<div><div><div><b>" becomes "<div><div><div></div><b>". Out is changed only
// when something was capped.
bool HtmlCapNesting(std::string_view Html, int MaxDepth, std::string& Out) {
  std::vector<std::string> open;  // what the markup keeps open, roughly as a parser would
  std::string out;
  // Output is built lazily: untouched stretches are copied only when an insertion or removal
  // happens.
  std::size_t copied = 0;  // Html[copied..] is not yet in out
  bool capped = false;
  std::size_t i = 0;
  const std::size_t n = Html.size();
  auto readName = [&](std::size_t p) {
    std::size_t e = p;
    while (e < n && !IsTagBlank(Html[e]) && Html[e] != '/' && Html[e] != '>') ++e;
    return e;
  };
  while (i < n) {
    std::size_t p = Html.find('<', i);
    if (p == std::string_view::npos || p + 1 >= n) break;
    char c = Html[p + 1];
    if (Html.substr(p, 4) == "<!--") {
      std::size_t e = Html.find("-->", p + 4);
      // An unterminated comment ends the scan.
      i = e == std::string_view::npos ? n : e + 3;
    } else if (c == '!' || c == '?' || (c == '/' && (p + 2 >= n || !IsAsciiAlpha(Html[p + 2])))) {
      std::size_t e = Html.find('>', p + 2);
      i = e == std::string_view::npos ? n : e + 1;
    } else if (c == '/') {
      std::size_t nameEnd = readName(p + 2);
      std::string name = LowerAscii(Html.substr(p + 2, nameEnd - p - 2));
      std::size_t e = Html.find('>', nameEnd);
      std::size_t end = e == std::string_view::npos ? n : e + 1;
      std::size_t k = open.size();
      while (k > 0 && open[k - 1] != name) --k;
      if (k > 0) {
        open.resize(k - 1);
      } else if (capped) {
        // Its element was closed early (or never opened): the end tag goes.
        out.append(Html.substr(copied, p - copied));
        copied = end;
      }
      i = end;
    } else if (IsAsciiAlpha(c)) {
      std::size_t nameEnd = readName(p + 1);
      std::string name = LowerAscii(Html.substr(p + 1, nameEnd - p - 1));
      // The end of the tag: quotes count only as attribute values.
      std::size_t k = nameEnd;
      // A ">" inside a quoted value does not end the tag; an unquoted value is scanned like the
      // rest of the tag.
      while (k < n && Html[k] != '>') {
        if (Html[k] == '=') {
          ++k;
          while (k < n && IsTagBlank(Html[k])) ++k;
          if (k < n && (Html[k] == '"' || Html[k] == '\'')) {
            std::size_t q = Html.find(Html[k], k + 1);
            k = q == std::string_view::npos ? n : q + 1;
          }
          continue;
        }
        ++k;
      }
      i = k < n ? k + 1 : n;
      // Void elements never go on the stack.
      if (HtmlIsVoidTag(name)) continue;
      // The implied end tags that matter for long runs of siblings.
      const std::string_view top = open.empty() ? std::string_view() : std::string_view(open.back());
      // Only the top of the stack is checked, e.g. "<li>" over an open "li" closes it, so long
      // runs of siblings do not count as nesting.
      if ((name == "li" && top == "li") || ((name == "dt" || name == "dd") && (top == "dt" || top == "dd")) ||
          (name == "option" && top == "option") || ((name == "td" || name == "th") && (top == "td" || top == "th")) ||
          (name == "tr" && top == "tr") || (top == "p" && ClosesParagraph(name)))
        open.pop_back();
      // Checked after the implied close, so a sibling that closes its predecessor never triggers a
      // cap.
      if (static_cast<int>(open.size()) >= MaxDepth) {
        out.append(Html.substr(copied, p - copied));
        out += "</" + open.back() + ">";
        copied = p;
        open.pop_back();
        capped = true;
      }
      // Everything after plaintext is raw text, so the scan stops and the rest is copied
      // unchanged.
      if (name == "plaintext") break;
      const bool rawText = HtmlIsRawTextTag(name) || name == "textarea" || name == "title";
      open.push_back(std::move(name));
      if (rawText) {
        std::size_t e = FindEndTag(Html, open.back(), i);
        // i is left at the "</" itself, so the next pass reads that end tag and pops the raw-text
        // element.
        i = e == std::string_view::npos ? n : e;
      }
    } else {
      i = p + 1;
    }
  }
  if (!capped) return false;
  out.append(Html.substr(copied));
  Out = std::move(out);
  return true;
}

bool HtmlIsVoidTag(std::string_view Tag) {
  static constexpr std::string_view kTags[] = {"area", "base", "basefont", "bgsound", "br", "col", "embed",
                                               "frame", "hr", "img", "input", "keygen", "link", "meta",
                                               "param", "source", "track", "wbr"};
  for (auto t : kTags)
    if (t == Tag) return true;
  return false;
}

bool HtmlIsRawTextTag(std::string_view Tag) {
  static constexpr std::string_view kTags[] = {"script", "style", "xmp", "iframe", "noembed", "noframes",
                                               "noscript", "plaintext"};
  for (auto t : kTags)
    if (t == Tag) return true;
  return false;
}

}  // namespace ny
