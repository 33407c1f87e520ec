// kav-mkimage: builds a RAM test image file.
//   kav-mkimage --family NAME --entry ADDR --segment ADDR:FILE | ADDR:fill:SIZE[:BYTE] ... -o OUT
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include "common/errors.h"
#include "kavtool/bin_image.h"

namespace {

constexpr const char* kUsage =
    "usage: kav-mkimage --family NAME --entry ADDR --segment ADDR:FILE | ADDR:fill:SIZE[:BYTE] ... -o OUT\n"
    "  NAME   the image reader's family name (kav100, kav200, kav200m1, kav200l7, ...)\n"
    "  ADDR   load address or entry point, 0x-prefixed hexadecimal or decimal\n"
    "  fill   SIZE bytes of BYTE (default 0)\n";

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::uint32_t number(const std::string& text, const std::string& what) {
  try {
    std::size_t used = 0;
    const unsigned long value = std::stoul(text, &used, 0);
    if (used == text.size() && value <= 0xFFFFFFFFul) return static_cast<std::uint32_t>(value);
  } catch (const std::exception&) {
  }
  throw UsageError("bad " + what + ": " + text);
}

kavtool::ImageSegment segment(const std::string& spec) {
  const auto colon = spec.find(':');
  if (colon == std::string::npos) throw UsageError("bad segment (ADDR:FILE or ADDR:fill:SIZE): " + spec);
  kavtool::ImageSegment out;
  out.addr = number(spec.substr(0, colon), "segment address");
  const std::string rest = spec.substr(colon + 1);
  if (rest.rfind("fill:", 0) == 0) {
    const std::string fill = rest.substr(5);
    const auto second = fill.find(':');
    const std::uint32_t size = number(fill.substr(0, second), "fill size");
    const std::uint32_t byte = second == std::string::npos ? 0 : number(fill.substr(second + 1), "fill byte");
    if (byte > 0xFF) throw UsageError("fill byte above 0xff: " + fill.substr(second + 1));
    out.data.assign(size, static_cast<char>(byte));
    return out;
  }
  std::ifstream in(rest, std::ios::binary);
  if (!in) throw common::FileError(rest, 0, std::string("cannot open: ") + std::strerror(errno));
  std::ostringstream data;
  data << in.rdbuf();
  out.data = data.str();
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  try {
    kavtool::FirmwareImage image;
    std::string output;
    bool have_entry = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
      const std::string& flag = args[i];
      if (flag == "-h" || flag == "--help") {
        std::cout << kUsage;
        return 0;
      }
      if (i + 1 >= args.size()) throw UsageError(flag + " needs a value");
      const std::string& value = args[++i];
      if (flag == "--family") {
        image.family = value;
      } else if (flag == "--entry") {
        image.entrypoint = number(value, "entry point");
        have_entry = true;
      } else if (flag == "--segment") {
        image.segments.push_back(segment(value));
      } else if (flag == "-o") {
        output = value;
      } else {
        throw UsageError("unknown option " + flag);
      }
    }
    if (image.family.empty() || !have_entry || output.empty()) {
      throw UsageError("--family, --entry and -o are required");
    }
    if (image.segments.empty()) throw UsageError("at least one --segment is required");
    kavtool::save_image(image, output);
  } catch (const UsageError& error) {
    std::cerr << "kav-mkimage: " << error.what() << '\n' << kUsage;
    return 2;
  } catch (const std::invalid_argument& error) {
    std::cerr << "kav-mkimage: " << error.what() << '\n';
    return 2;
  } catch (const std::exception& error) {
    std::cerr << "kav-mkimage: " << error.what() << '\n';
    return 1;
  }
  return 0;
}
