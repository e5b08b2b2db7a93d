// Language identifiers of POSIX locale names.
#include "platform/locale.h"

#include <cstdlib>
#include <cstring>

#include "platform/ascii.h"

namespace fu {
namespace {

// Turns a POSIX locale name such as de_AT.UTF-8 into a Windows language identifier. The name is
// cut into a lower-case language and an optional upper-case country, and the table is then scanned
// for that pair. When the pair is not listed, the language's first entry answers, so the order of
// the rows matters. A null or malformed name, or a language not listed, gives US English, so
// callers get an identifier in every case.
struct LocaleEntry {
  const char* language;  // ISO 639 code, lower case
  const char* country;   // ISO 3166 code, upper case; "" = the language's main entry
  LANGID id;
};

// For each language the first entry is its main country (used for a
// language without a country, or with one not listed).
constexpr LocaleEntry kLocales[] = {
    {"zh", "CN", 2052}, {"zh", "SG", 4100}, {"zh", "TW", 1028}, {"zh", "HK", 3076}, {"zh", "MO", 5124},
    {"en", "US", 1033}, {"en", "GB", 2057}, {"en", "AU", 3081}, {"en", "CA", 4105}, {"en", "NZ", 5129},
    {"en", "IE", 6153}, {"en", "ZA", 7177}, {"en", "IN", 16393}, {"en", "SG", 18441}, {"en", "PH", 13321},
    {"de", "DE", 1031}, {"de", "CH", 2055}, {"de", "AT", 3079}, {"de", "LU", 4103}, {"de", "LI", 5127},
    {"fr", "FR", 1036}, {"fr", "BE", 2060}, {"fr", "CA", 3084}, {"fr", "CH", 4108}, {"fr", "LU", 5132},
    {"fr", "MC", 6156},
    {"es", "ES", 3082}, {"es", "MX", 2058}, {"es", "AR", 11274}, {"es", "CL", 13322}, {"es", "CO", 9226},
    {"es", "PE", 10250}, {"es", "VE", 8202}, {"es", "US", 21514},
    {"pt", "BR", 1046}, {"pt", "PT", 2070},
    {"it", "IT", 1040}, {"it", "CH", 2064},
    {"nl", "NL", 1043}, {"nl", "BE", 2067},
    {"sv", "SE", 1053}, {"sv", "FI", 2077},
    {"nb", "NO", 1044}, {"no", "NO", 1044}, {"nn", "NO", 2068},
    {"ja", "JP", 1041}, {"ko", "KR", 1042}, {"ru", "RU", 1049}, {"pl", "PL", 1045}, {"cs", "CZ", 1029},
    {"da", "DK", 1030}, {"fi", "FI", 1035}, {"el", "GR", 1032}, {"hu", "HU", 1038}, {"tr", "TR", 1055},
    {"uk", "UA", 1058}, {"he", "IL", 1037}, {"ar", "SA", 1025}, {"ar", "EG", 3073}, {"th", "TH", 1054},
    {"vi", "VN", 1066}, {"id", "ID", 1057}, {"ms", "MY", 1086}, {"ro", "RO", 1048}, {"sk", "SK", 1051},
    {"sl", "SI", 1060}, {"hr", "HR", 1050}, {"sr", "RS", 9242}, {"bg", "BG", 1026}, {"et", "EE", 1061},
    {"lv", "LV", 1062}, {"lt", "LT", 1063}, {"ca", "ES", 1027}, {"eu", "ES", 1069}, {"gl", "ES", 1110},
    {"is", "IS", 1039}, {"hi", "IN", 1081}, {"bn", "IN", 1093}, {"ta", "IN", 1097}, {"fa", "IR", 1065},
    {"ur", "PK", 1056}, {"af", "ZA", 1078}, {"sq", "AL", 1052}, {"mk", "MK", 1071}, {"be", "BY", 1059},
    {"ka", "GE", 1079}, {"hy", "AM", 1067}, {"az", "AZ", 1068}, {"kk", "KZ", 1087}, {"mn", "MN", 1104},
};

bool Letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

LANGID LangIdFromLocaleName(const char* name) {
  if (name == nullptr) return kLangIdEnglishUs;
  // language: 2 or 3 letters; then optionally "_" and a 2-letter country;
  // then anything from "." (codeset) or "@" (modifier).
  char language[4] = {};
  char country[3] = {};
  std::size_t i = 0;
  // The table's languages have two letters, so a three-letter code such as deu is read whole,
  // matches nothing and ends as US English.
  while (i < 3 && Letter(name[i])) {
    language[i] = AsciiLower(name[i]);
    ++i;
  }
  if (i < 2) return kLangIdEnglishUs;
  const char after = name[i];
  if (after != '\0' && after != '_' && after != '-' && after != '.' && after != '@') return kLangIdEnglishUs;
  // Each test runs only if the one before it held, so a name that ends early, such as de_A, is not
  // read past its terminator. A country part that is not exactly two letters is ignored rather
  // than refused: zh_Hant_TW keeps an empty country and gets 2052, the first zh entry.
  if ((after == '_' || after == '-') && Letter(name[i + 1]) && Letter(name[i + 2])) {
    const char end = name[i + 3];
    if (end == '\0' || end == '.' || end == '@') {
      country[0] = AsciiUpper(name[i + 1]);
      country[1] = AsciiUpper(name[i + 2]);
    }
  }
  const LocaleEntry* main = nullptr;
  for (const LocaleEntry& e : kLocales) {
    if (std::strcmp(e.language, language) != 0) continue;
    // The scan goes on after the first match, since the exact country may stand further down:
    // en_GB notes the US row here, then returns 2057 from the next one.
    if (main == nullptr) main = &e;
    if (std::strcmp(e.country, country) == 0) return e.id;
  }
  return main != nullptr ? main->id : kLangIdEnglishUs;
}

}  // namespace fu
