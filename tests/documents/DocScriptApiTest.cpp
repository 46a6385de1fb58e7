// The check behind the NyDocument unit's table: a property's declared type
// list against the C++ signatures of its reader and writer.
#include <gtest/gtest.h>

#include "documents/nyDocuments.h"
#include "tests/support/ErrorOf.h"

namespace ny {
namespace {

using test::ErrorOf;
using D = TNyDocument;

TEST(DocumentScriptApi, PropertyTypeListsMustFitTheirRoutines) {
  struct Case {
    const char* Types;
    TNySignatureFn Reader, Writer;
    const char* Want;  // "" when the list fits
  } cases[] = {
      {"String String", nydetail::SignatureFnOf<&D::Values>(), nydetail::SignatureFnOf<&D::SetValues>(), ""},
      {"Boolean String Boolean", nydetail::SignatureFnOf<&D::ValueB>(), nydetail::SignatureFnOf<&D::SetValueB>(),
       ""},
      {"TNyBookmark", nydetail::SignatureFnOf<&D::XBookmark>(), nullptr, ""},
      {"Integer String", nydetail::SignatureFnOf<&D::Values>(), nullptr,
       "Native routine property P: result is an ordinal but bound to a string"},
      {"Boolean String", nydetail::SignatureFnOf<&D::ValueB>(), nullptr,
       "Native routine property P: declared with 1 parameters, bound to 2"},
      {"String String String", nullptr, nydetail::SignatureFnOf<&D::SetValues>(),
       "Native routine property P: declared with 3 parameters, bound to 2"},
      {"", nullptr, nullptr, "Property P has no type"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ErrorOf([&] { nyCheckScriptPropertyTypes("P", c.Types, c.Reader, c.Writer); }), c.Want) << c.Types;
}

}  // namespace
}  // namespace ny
