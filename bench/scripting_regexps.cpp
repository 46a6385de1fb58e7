// TNyRegExp against the same work done with libpcre2-8 directly: stepping
// through every match of a few expressions over 1 MB of Windows-1250 text
// (the expression compiled once per run on both sides); and Process over a
// 1 MB input with a three-rule document.
#include <benchmark/benchmark.h>

// PCRE2_CODE_UNIT_WIDTH has to be defined before pcre2.h is included, so that the generic pcre2_*
// names map to the 8-bit library that works on this single-byte Windows-1250 text.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <string>

#include "documents/nyDocuments.h"
#include "platform/text/Cp1250.h"
#include "platform/core/RegexMatcher.h"
#include "scripting/nyRegExps.h"

using namespace ny;

namespace {

// About 1 MB of Czech clinical-looking lines.
const std::string& MegabyteText() {
  // The static is built on the first call only, so every benchmark and every iteration reads the
  // same string, and building it is never timed.
  static const std::string text = [] {
    const std::string lines[] = {
        std::string("Pacient Novák přijat, tlak 120,80 a puls 72.\r\n"_cp),
        std::string("Krev odebrána v 8.30, moč bez nálezu; ČERVENÁ karta.\r\n"_cp),
        std::string("Příliš žluťoučký kůň úpěl ďábelské ódy 17 krát.\r\n"_cp),
    };
    std::string s;
    // Appends the three lines in turn until the size reaches at least 1,000,000 bytes, so the text
    // ends on a whole line a little past one megabyte.
    for (int i = 0; s.size() < 1'000'000; ++i) s += lines[i % 3];
    return s;
  }();
  return text;
}

// One pattern per benchmark argument: DenseRange(0, 3) passes indexes 0 to 3 into kExprs. The
// pattern is written in UTF-8 source text, and Caseless turns on matching without regard to case.
struct Expr {
  const char* Pattern;
  bool Caseless;
};
const Expr kExprs[] = {
    {"pacient", false},
    {"krev|moč|tlak|puls", false},
    {"[čřž]\\w*", true},
    {"(\\w+)\\s+(\\d+)[,.](\\d*)", false},
};

// The pattern is converted to Windows-1250 so that letters such as č compare with the text's
// bytes. State.range(0) must stay in 0..3.
std::string PatternOf(const benchmark::State& State) {
  return Utf8ToCp1250(kExprs[State.range(0)].Pattern);
}

void BM_TNyRegExpAllMatches(benchmark::State& State) {
  const std::string& text = MegabyteText();
  const std::string pattern = PatternOf(State);
  auto* r = new TNyRegExp(NyUnownedOwner);
  r->SetModifierI(kExprs[State.range(0)].Caseless);
  std::int64_t matches = 0;
  for (auto _ : State) {
    // The input is set and the expression set again on each iteration, so each pass starts from
    // the beginning of the text. matches keeps counting across all iterations.
    r->SetInput(text);
    for (r->SetExpression(pattern); !r->GetEoF(); r->Next()) ++matches;
  }
  benchmark::DoNotOptimize(matches);
  State.SetBytesProcessed(State.iterations() * static_cast<std::int64_t>(text.size()));
  TObject::Free(r);
}
BENCHMARK(BM_TNyRegExpAllMatches)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

void BM_RawPcre2AllMatches(benchmark::State& State) {
  const std::string& text = MegabyteText();
  const std::string pattern = PatternOf(State);
  // PCRE2_MULTILINE lets ^ and $ match at each line break as well as at the ends of the subject.
  std::uint32_t options = PCRE2_MULTILINE;
  if (kExprs[State.range(0)].Caseless) options |= PCRE2_CASELESS;
  int error = 0;
  PCRE2_SIZE offset = 0;
  // The same tables and line breaks as the matcher, so both do the same work.
  pcre2_compile_context* cc = pcre2_compile_context_create(nullptr);
  pcre2_set_character_tables(cc, RegExprCp1250Tables());
  pcre2_set_newline(cc, PCRE2_NEWLINE_ANYCRLF);
  pcre2_code* code =
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options, &error, &offset, cc);
  pcre2_compile_context_free(cc);
  pcre2_match_data* md = pcre2_match_data_create_from_pattern(code, nullptr);
  std::int64_t matches = 0;
  for (auto _ : State) {
    PCRE2_SIZE at = 0;
    const auto* subject = reinterpret_cast<PCRE2_SPTR>(text.data());
    // pcre2_match returns a positive count on a match. The test at <= size still allows one empty
    // match at the very end of the text.
    while (at <= text.size() && pcre2_match(code, subject, text.size(), at, 0, md, nullptr) > 0) {
      const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
      ++matches;
      // After an empty match the search moves one byte past it, so it cannot find the same empty
      // spot forever. An empty match at 10..10 resumes at 11, and a match at 10..15 resumes at 15.
      at = ov[1] == ov[0] ? ov[1] + 1 : ov[1];
    }
  }
  benchmark::DoNotOptimize(matches);
  State.SetBytesProcessed(State.iterations() * static_cast<std::int64_t>(text.size()));
  pcre2_match_data_free(md);
  pcre2_code_free(code);
}
BENCHMARK(BM_RawPcre2AllMatches)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// Three rules: a line rule whose words go to a nested rule, and a number rule.
void BM_ProcessMegabyte(benchmark::State& State) {
  const std::string& text = MegabyteText();
  // The rules document lives through all iterations. The data document and the matcher are made
  // fresh on each iteration, so no results carry over from one pass to the next.
  auto* rules = new TNyDocument(NyUnownedOwner);
  rules->SetXmlString(
      "<rules>"
      "<regexp name=\"line\"><pattern><first name=\"word\">\\w+</first>~<rest>[^\\r\\n]*</rest></pattern></regexp>"
      "<regexp name=\"word\"><pattern name=\".\"><w>\\w+</w></pattern></regexp>"
      "<regexp name=\"number\"><pattern><n>\\d+</n></pattern></regexp>"
      "</rules>");
  for (auto _ : State) {
    auto* data = new TNyDocument(NyUnownedOwner);
    auto* r = new TNyRegExp(NyUnownedOwner);
    r->SetInput(text);
    // Each Process call sits between positioning the rules document on one regexp element and
    // DocRelease. This runs the line rule and then the number rule over the same input into the
    // same data document.
    rules->DocAccessPath("/rules/regexp[@name='line']");
    r->Process(rules, data);
    rules->DocRelease();
    rules->DocAccessPath("/rules/regexp[@name='number']");
    r->Process(rules, data);
    rules->DocRelease();
    TObject::Free(r);
    TObject::Free(data);
  }
  State.SetBytesProcessed(State.iterations() * static_cast<std::int64_t>(text.size()));
  TObject::Free(rules);
}
BENCHMARK(BM_ProcessMegabyte)->Unit(benchmark::kMillisecond);

}  // namespace
