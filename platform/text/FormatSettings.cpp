/*
 * Builds the Czech default settings and the one shared instance of them. The constructor fills the
 * currency symbol and the month and day name arrays through the _cp literal, while separators and
 * patterns keep the initialisers written in the header. DefaultFormatSettings hands that instance
 * to every conversion given no settings of its own.
 */
#include "platform/text/FormatSettings.h"

#include "platform/text/Cp1250.h"

namespace ny {

// Month arrays run January to December and day arrays start at Sunday. That order is the indexing
// the header promises, so reordering an entry changes every date text.
TFormatSettings::TFormatSettings()
    : CurrencyString("Kč"_cp),
      ShortMonthNames{std::string("led"_cp), std::string("úno"_cp), std::string("bře"_cp),
                      std::string("dub"_cp), std::string("kvě"_cp), std::string("čvn"_cp),
                      std::string("čvc"_cp), std::string("srp"_cp), std::string("zář"_cp),
                      std::string("říj"_cp), std::string("lis"_cp), std::string("pro"_cp)},
      LongMonthNames{std::string("leden"_cp),  std::string("únor"_cp),     std::string("březen"_cp),
                     std::string("duben"_cp),  std::string("květen"_cp),   std::string("červen"_cp),
                     std::string("červenec"_cp), std::string("srpen"_cp),  std::string("září"_cp),
                     std::string("říjen"_cp),  std::string("listopad"_cp), std::string("prosinec"_cp)},
      ShortDayNames{std::string("ne"_cp), std::string("po"_cp), std::string("út"_cp),
                    std::string("st"_cp), std::string("čt"_cp), std::string("pá"_cp),
                    std::string("so"_cp)},
      LongDayNames{std::string("neděle"_cp), std::string("pondělí"_cp), std::string("úterý"_cp),
                   std::string("středa"_cp), std::string("čtvrtek"_cp), std::string("pátek"_cp),
                   std::string("sobota"_cp)} {}

TFormatSettings& DefaultFormatSettings() {
  // A function-local static is built once, on first call. It is returned by non-const reference,
  // so any change made through it is seen by every later call and every conversion that takes the
  // default.
  static TFormatSettings settings;
  return settings;
}

}  // namespace ny
