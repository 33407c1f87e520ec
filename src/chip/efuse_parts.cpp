#include "chip/efuse_parts.h"

#include <map>

namespace chip {

namespace {

using Values = std::vector<std::uint32_t>;

std::map<std::string, std::vector<EfusePart>, std::less<>> make_tables() {
  std::map<std::string, std::vector<EfusePart>, std::less<>> tables;
  tables["KAV100"] = {{"KAV100-A", {}},
                      {"KAV105-A", {{"flash_code_a", {0x10}}, {"flash_code_b", {0x00}}}},
                      {"KAV105-B", {{"flash_code_a", {0x30}}, {"flash_code_b", {0x04}}}}};
  auto kav200 = [](const char* part, std::uint32_t package, Values single, std::uint32_t rev3) {
    return EfusePart{part, {{"package", {package}}, {"single_core", single}, {"rev3", {rev3}}}};
  };
  tables["KAV200"] = {kav200("KAV200-A", 1, {0}, 0),    kav200("KAV200-B", 1, {0}, 1), kav200("KAV200-C", 7, {0}, 1),
                      kav200("KAV200-D", 0, {0}, 0),    kav200("KAV200-E", 0, {0}, 1), kav200("KAV200-F", 1, {1}, 0),
                      kav200("KAV200-G", 4, {0, 1}, 1), kav200("KAV200-H", 5, {0}, 1), kav200("KAV200-J", 6, {0}, 1),
                      kav200("KAV200-K", 5, {0}, 0)};
  auto m1 = [](const char* part, std::uint32_t flash, std::uint32_t psram) {
    return EfusePart{part, {{"flash", {flash}}, {"psram", {psram}}}};
  };
  tables["KAV200-M1"] = {m1("KAV200-M1", 0, 0), m1("KAV200-M1A", 0, 1), m1("KAV200-M1B", 1, 0), m1("KAV200-M1C", 2, 0),
                         m1("KAV200-M1D", 2, 1)};
  auto flash_package = [](const char* part, std::uint32_t flash, Values package) {
    return EfusePart{part, {{"flash", {flash}}, {"package", package}}};
  };
  tables["KAV200-L7"] = {flash_package("KAV200-L7", 0, {0}),  flash_package("KAV200-L7A", 17, {0}),
                         flash_package("KAV200-L7B", 9, {0}), flash_package("KAV200-L7C", 9, {0, 2}),
                         flash_package("KAV200-L7D", 9, {2}), flash_package("KAV320-A", 10, {1}),
                         flash_package("KAV320-B", 9, {1}),   flash_package("KAV330-A", 9, {3})};
  tables["KAV200-L5"] = {flash_package("KAV310-A", 13, {1}), flash_package("KAV310-B", 9, {1}),
                         flash_package("KAV310-C", 5, {1}), flash_package("KAV310-D", 9, {1}),
                         flash_package("KAV310-E", 5, {1})};
  auto m4 = [](const char* part, std::uint32_t flash, std::uint32_t psram) {
    return EfusePart{part, {{"flash", {flash}}, {"psram", {psram}}, {"package", {0}}}};
  };
  tables["KAV200-M4"] = {m4("KAV200-M4", 0, 0),    m4("KAV200-M4A", 0, 9), m4("KAV200-M4B", 0, 10),
                         m4("KAV200-M4F", 0, 9),   m4("KAV200-M4G", 0, 7), m4("KAV200-M4C", 17, 0),
                         m4("KAV200-M4D", 17, 10), m4("KAV200-M4E", 10, 6)};
  return tables;
}

}  // namespace

const std::vector<EfusePart>& efuse_part_table(std::string_view family) {
  static const auto tables = make_tables();
  static const std::vector<EfusePart> none;
  auto it = tables.find(family);
  return it == tables.end() ? none : it->second;
}

}  // namespace chip
