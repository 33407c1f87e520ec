/*
 * Maps the report step in which a test failed to its error code, by a linear search over a small
 * fixed table.
 */
#include "engine/kav_error_code.h"

namespace engine {

// The size is repeated in the header's declaration, and both must change with the rows. A row
// taken out without lowering 21 leaves an empty pair, which an empty key would match.
const std::array<std::pair<std::string_view, std::string_view>, 21> item_error_code = {{
    {"RUN MANU CMD FIELDS:", "E00-000"},
    {"ORLA ADC_VREF CHECK FIELDS:", "E01-000"},
    {"QRCODE MATCH FIELDS:", "E02-000"},
    {"MES QUERY FIELDS:", "E03-000"},
    {"HARDWARE CHECK FIELDS:", "E04-000"},
    {"LOAD RAM FIELDS:", "E05-000"},
    {"RF TEST FIELDS:", "E06-000"},
    {"FLASH ID CHECK FIELDS:", "E07-000"},
    {"GPIO TEST FIELDS:", "E08-000"},
    {"RUN EXT_COMPONENTS FIELDS:", "E10-000"},
    {"RUN EFUSE BIT CHECK FIELDS:", "E11-000"},
    {"WRITE PASS INFO AND REBOOT FIELDS:", "E12-000"},
    {"EFUSE CHECK FIELDS:", "E13-000"},
    {"FIRMWARE CHECK FIELDS:", "E14-000"},
    {"FIRMWARE CHECK FIELDS2:", "E14-002"},
    {"SSID SCAN FIELDS:", "E15-000"},
    {"DELMOR ACTIVATE FIELDS:", "E16-000"},
    {"UPLOAD FIELDS:", "E17-000"},
    {"FLASH DATA CHECK FIELDS:", "E18-000"},
    // the station's own refusals, before the RAM load: the MES holds the
    // module, or it has been tested too often
    {"MES CHECK FIELDS:", "E19-000"},
    {"RETEST LIMIT FIELDS:", "E20-000"},
}};

ErrorCodeLookup lookup_error_code(std::string_view test_item_error_key, std::string_view spec_errorcode_key) {
  const std::string_view key = spec_errorcode_key.empty() ? test_item_error_key : spec_errorcode_key;
  // The whole key is compared, colon included: "RF TEST FIELDS:" gives E06-000, while "RF TEST
  // FIELDS" falls through to E00 with key_found false.
  for (const auto& [step, code] : item_error_code) {
    if (step == key) return {std::string(code), true};
  }
  return {std::string(kUnknownStepCode), false};
}

}  // namespace engine
