/*
 * Turns the hexadecimal text of the first argument into bytes and prints their checksum. Malformed
 * text ends in a UsageError before anything is printed.
 */
#include <iostream>

#include "chip/crc.h"
#include "commands.h"
#include "common/numbers.h"

namespace cli {

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

int run_crc(const ParsedArgs& args) {
  const std::string& given = args.positional[0];
  std::string hex = given;
  if (hex.rfind("0x", 0) == 0 || hex.rfind("0X", 0) == 0) hex.erase(0, 2);
  if (hex.size() % 2 != 0) throw UsageError("odd number of hexadecimal digits: " + given);
  std::vector<std::uint8_t> bytes;
  // The length check above keeps hex[i + 1] in range. "0x1aF0" gives 1 * 16 + 10 = 26, then 240; a
  // bare "0x" leaves bytes empty.
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = hex_digit(hex[i]);
    const int low = hex_digit(hex[i + 1]);
    if (high < 0 || low < 0) throw UsageError("not a hexadecimal byte string: " + given);
    bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  std::cout << common::hex_text(chip::calcrc(bytes), 2) << '\n';
  return kOk;
}

}  // namespace cli
