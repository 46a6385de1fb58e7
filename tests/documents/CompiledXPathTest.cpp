// An expression compiled once and evaluated on many current nodes gives what
// the text form gives, and fails the way it does.
#include <gtest/gtest.h>

#include "documents/nyDocuments.h"
#include "platform/text/Cp1250.h"
#include "tests/support/ErrorOf.h"

namespace ny {
namespace {

using test::ErrorOf;

TEST(CompiledXPath, AgreesWithTheTextFormOnEveryNode) {
  TNyDocument d(NyUnownedOwner);
  d.SetXmlString(std::string("<r xmlns:p='urn:p'><m v='1' p:w='x'/><m v='2'/><m v='Žluť'/></r>"_cp));
  d.DocAccessPath("/r/m");
  const xml::CompiledXPath plain = d.CompileExpression("concat(@v, '-', count(../m))");
  const xml::CompiledXPath prefixed = d.CompileExpression("string(@p:w)");
  int nodes = 0;
  for (; !d.EoF(); d.Next(), ++nodes) {
    EXPECT_EQ(d.XCompiledString(plain), d.XString("concat(@v, '-', count(../m))"));
    EXPECT_EQ(d.XCompiledString(prefixed), d.XString("string(@p:w)"));
  }
  EXPECT_EQ(nodes, 3);
  d.First();
  EXPECT_EQ(d.XCompiledString(prefixed), "x");
  d.Last();
  EXPECT_EQ(d.XCompiledString(plain), std::string("Žluť-3"_cp));
  d.DocRelease();

  const std::string compiled = ErrorOf([&] { d.CompileExpression("m[["); });
  EXPECT_NE(compiled, "");
  EXPECT_EQ(compiled, ErrorOf([&] { d.XString("m[["); }));
  // An expression that compiles but cannot run fails at the evaluation.
  const xml::CompiledXPath unknown = d.CompileExpression("nofunction(1)");
  EXPECT_NE(ErrorOf([&] { d.XCompiledString(unknown); }), "");
}

}  // namespace
}  // namespace ny
