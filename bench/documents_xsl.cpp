// A 1 MB view document through a view sheet (HTML output, keys, modes,
// choices, attribute templates, sorting): the sheet compiled once, the source
// parsed from its Windows-1250 text for every transformation, the result
// written as text. With --fixture-dir=DIR it writes view.xsl and view.xml
// into DIR first, for the comparison with xsltproc --timing in bench/xsl.sh,
// and leaves its result there as ours.html.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>

#include "common/nyHooks.h"
#include "documents/nyDocReader.h"
#include "documents/nyXsl.h"
#include "platform/text/Cp1250.h"
#include "documents/nyZipFiles.h"

using namespace ny;

namespace {

// The sheet stays UTF-8 here and becomes Windows-1250 only when Write saves it. Each order looks
// up its code's text through the key on code ids. The NYFIELD attribute appears only when nymode
// is 'edit', not under its default 'view'.
const char* const kSheet = R"xsl(<?xml version="1.0" encoding="windows-1250"?>
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="html" encoding="windows-1250"/>
  <xsl:param name="nymode" select="'view'"/>
  <xsl:key name="code" match="/view/codes/code" use="@id"/>

  <xsl:template match="/view">
    <html><head><title><xsl:value-of select="@title"/></title></head>
      <body>
        <h1><xsl:value-of select="@title"/> (<xsl:value-of select="count(patient)"/>)</h1>
        <xsl:apply-templates select="patient">
          <xsl:sort select="@bed" data-type="number"/>
        </xsl:apply-templates>
      </body></html>
  </xsl:template>

  <xsl:template match="patient">
    <div class="patient" NYREF="{@id}">
      <xsl:if test="$nymode = 'edit'"><xsl:attribute name="NYFIELD">p<xsl:value-of select="@id"/></xsl:attribute></xsl:if>
      <h2>Lůžko <xsl:value-of select="@bed"/>: <xsl:value-of select="name"/></h2>
      <table>
        <tr><td>Narozen</td><td><xsl:value-of select="concat(substring(birth, 9, 2), '.', substring(birth, 6, 2), '.', substring(birth, 1, 4))"/></td></tr>
        <xsl:apply-templates select="orders/order"/>
      </table>
      <xsl:apply-templates select="values" mode="values"/>
    </div>
  </xsl:template>

  <xsl:template match="order">
    <tr>
      <xsl:attribute name="class">
        <xsl:choose>
          <xsl:when test="@state = 'done'">done</xsl:when>
          <xsl:when test="@state = 'new'">new</xsl:when>
          <xsl:otherwise>open</xsl:otherwise>
        </xsl:choose>
      </xsl:attribute>
      <td><xsl:value-of select="key('code', @code)"/></td>
      <td><xsl:value-of select="."/></td>
      <td><xsl:value-of select="format-number(@dose, '#0.00')"/></td>
    </tr>
  </xsl:template>

  <xsl:template match="values" mode="values">
    <p class="values">
      <xsl:for-each select="v[. &gt; 0]">
        <span title="{@t}"><xsl:value-of select="."/></span>
        <xsl:if test="position() != last()">, </xsl:if>
      </xsl:for-each>
    </p>
  </xsl:template>
</xsl:stylesheet>
)xsl";

// About 1 MB of Windows-1250 XML with Czech text, indented as written.
std::string ViewDocument() {
  // A fixed seed, so every run, and the xsltproc comparison, gets the same document.
  std::mt19937 gen(7);
  const std::string names[] = {"Řehoř Čížek", "Žofie Šťastná", "Ludmila Dvořáková", "Václav Černý", "Jiří Novák"};
  const std::string orders[] = {"Infuze fyziologického roztoku", "Kontrola tlaku á 2 hodiny",
                                "Odběr krve na krevní obraz", "Převaz rány", "Analgezie dle potřeby"};
  const char* states[] = {"done", "new", "open"};
  // The text is built as UTF-8 under a windows-1250 declaration; the conversion on return makes
  // the bytes match it.
  std::string s = "<?xml version=\"1.0\" encoding=\"windows-1250\"?>\n<view title=\"JIP - pacienti\">\n  <codes>\n";
  for (int c = 0; c < 50; ++c)
    s += "    <code id=\"C" + std::to_string(c) + "\">Výkon číslo " + std::to_string(c) + "</code>\n";
  s += "  </codes>\n";
  // The size is checked only after each whole patient, in UTF-8 bytes before conversion, so the
  // loop stops a little past 1 000 000.
  for (int p = 0; s.size() < 1'000'000; ++p) {
    s += "  <patient id=\"" + std::to_string(p) + "\" bed=\"" + std::to_string(gen() % 400) + "\">\n";
    // Birth dates are always ten characters, YYYY-MM-DD: year 1930 to 1989, month 01 to 09, day 10
    // to 19. The sheet's substring positions 9, 6 and 1 rely on that.
    s += "    <name>" + names[gen() % 5] + "</name>\n    <birth>19" + std::to_string(30 + gen() % 60) + "-0" +
         std::to_string(1 + gen() % 9) + "-1" + std::to_string(gen() % 10) + "</birth>\n    <orders>\n";
    // Codes C0 to C49 always match one of the 50 codes above. The dose fraction is not
    // zero-padded, so 12 and 5 give "12.5", which format-number shows as 12.50.
    for (int o = 0; o < 5; ++o)
      s += "      <order code=\"C" + std::to_string(gen() % 50) + "\" state=\"" + states[gen() % 3] + "\" dose=\"" +
           std::to_string(gen() % 1000) + "." + std::to_string(gen() % 100) + "\">" + orders[gen() % 5] +
           "</order>\n";
    s += "    </orders>\n    <values>";
    // Six values per patient, each from -10 to 129; the sheet's v[. > 0] drops those at or below
    // zero.
    for (const char* t : {"hr", "sys", "dia", "spo2", "temp", "rr"})
      s += "<v t=\"" + std::string(t) + "\">" + std::to_string(static_cast<int>(gen() % 140) - 10) + "</v>";
    s += "</values>\n  </patient>\n";
  }
  s += "</view>\n";
  return Utf8ToCp1250(s);
}

// Dir stays empty until Write runs from --fixture-dir. The benchmark loads the sheet from that
// folder, so it skips without it.
struct Fixture {
  std::string Source, Dir;
  Fixture() : Source(ViewDocument()) {}
  void Write(const std::string& Folder) {
    Dir = Folder;
    SaveStringToFile(Dir + "/view.xsl", Utf8ToCp1250(kSheet));
    SaveStringToFile(Dir + "/view.xml", Source);
  }
};

// Built on first use, so main's Write and the benchmark share one source text.
Fixture& Get() {
  static Fixture f;
  return f;
}

void BM_ViewSheet(benchmark::State& state) {
  Fixture& f = Get();
  if (f.Dir.empty()) {
    state.SkipWithError("no --fixture-dir");
    return;
  }
  // Sends every DocLoadFromURL hook call to ResolveUrlContent, set before the sheet is loaded.
  SetHook(&NyHooks::DocLoadFromURL, TNyDocLoadFromURL([](const std::string& URL, bool) { return ResolveUrlContent(URL); }));
  TXslTransformer t;
  // The sheet is compiled once, outside the timed loop, so only Transform is measured.
  t.LoadFromFile(f.Dir + "/view.xsl");
  std::size_t out = 0;
  for (auto _ : state) {
    std::string html = t.Transform(f.Source, "");
    out = html.size();
    benchmark::DoNotOptimize(html.data());
  }
  // The size of the last iteration's result; each one transforms the same source.
  state.counters["result_bytes"] = static_cast<double>(out);
  // The result beside the fixture, to compare with xsltproc's.
  SaveStringToFile(f.Dir + "/ours.html", t.Transform(f.Source, ""));
  // Throughput counts source bytes parsed, not result bytes.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.Source.size()));
}
BENCHMARK(BM_ViewSheet)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    // The option is removed from argv before benchmark::Initialize sees it. Shifting the rest down
    // and stepping i back rechecks the slot that now holds the next argument.
    if (std::strncmp(argv[i], "--fixture-dir=", 14) == 0) {
      Get().Write(argv[i] + 14);
      for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
      --argc;
      --i;
    }
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
