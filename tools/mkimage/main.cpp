// kav-mkimage: builds a RAM test image file.
//   kav-mkimage --family NAME --entry ADDR --segment ADDR:FILE | ADDR:fill:SIZE[:BYTE] ... -o OUT
#include <csignal>
#include <iostream>
#include <new>

#include "chip/families.h"
#include "common/errors.h"
#include "common/file_util.h"
#include "common/numbers.h"
#include "common/version.h"
#include "kavtool/bin_image.h"

namespace {

// The family names come from the chip table, so a family added there shows up here too.
std::string usage() {
  std::string names;
  for (const chip::FamilyDef& row : chip::families()) names += (names.empty() ? "" : ", ") + std::string(row.name);
  return "usage: kav-mkimage --family NAME --entry ADDR --segment ADDR:FILE | ADDR:fill:SIZE[:BYTE] ... -o OUT\n"
         "  NAME   chip family as the station names it (" +
         names +
         ")\n"
         "         or its image tag (kav200l7)\n"
         "  ADDR   load address or entry point, 0x-prefixed hexadecimal or decimal\n"
         "  FILE   a segment's bytes; fill: SIZE bytes of BYTE (default 0)\n"
         "  the image may hold at most 16 MiB, what the station reads\n"
         "  -h, --help     this text\n"
         "  -v, --version  the program's version\n";
}

// Marks errors in the command line, which main answers with a pointer to --help and status 2.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Refuses text that is not a number and values above 32 bits, so the cast cannot cut anything off;
// what names the value in the message.
std::uint32_t number(const std::string& text, const std::string& what) {
  const auto value = common::parse_literal(text);
  if (!value || *value > 0xFFFFFFFFu) throw UsageError("bad " + what + ": " + text);
  return static_cast<std::uint32_t>(*value);
}

// Segments count against the image's bound as they are read, so that a
// huge fill or file is refused before it takes the memory.
class SegmentReader {
 public:
  // Splits at the first colon only, so a file path may hold colons itself. used_ grows only after
  // a segment has been accepted.
  kavtool::ImageSegment read(const std::string& spec) {
    const auto colon = spec.find(':');
    if (colon == std::string::npos) throw UsageError("bad segment (ADDR:FILE or ADDR:fill:SIZE): " + spec);
    kavtool::ImageSegment out;
    out.addr = number(spec.substr(0, colon), "segment address");
    // room() gives 0 both for an exactly full image and for one without space for another header,
    // so an empty segment would pass the size checks below. The header therefore gets a check of
    // its own.
    if (used_ + kSegmentHeader > common::kMaxImageFile) throw UsageError("segment " + spec + ": " + too_large());
    const std::string rest = spec.substr(colon + 1);
    if (rest.rfind("fill:", 0) == 0) {
      const std::string fill = rest.substr(5);
      const auto second = fill.find(':');
      // For 0x1000:fill:16:0xff the text here is 16:0xff, giving size 16 and byte 255. Without a
      // second colon substr takes the whole text as the size and the byte is 0.
      const std::uint32_t size = number(fill.substr(0, second), "fill size");
      const std::uint32_t byte = second == std::string::npos ? 0 : number(fill.substr(second + 1), "fill byte");
      if (byte > 0xFF) throw UsageError("fill byte above 0xff: " + fill.substr(second + 1));
      // The size is tested before assign() allocates it.
      if (size > room()) throw UsageError("segment " + spec + ": " + too_large());
      used_ += kSegmentHeader + size;
      out.data.assign(size, static_cast<char>(byte));
      return out;
    }
    try {
      out.data = common::read_file(rest, room());
    } catch (const common::FileError& error) {
      // the bound is what the image has left, not a file's own
      if (error.reason().rfind("larger than", 0) == 0) throw common::FileError(rest, 0, too_large());
      throw;
    }
    used_ += kSegmentHeader + out.data.size();
    return out;
  }

 private:
  // Together with the segment headers this gives the file's size: two segments of 16 bytes make 36
  // + 24 + 24 = 84 bytes.
  static constexpr std::uintmax_t kFixedBytes = 32 + 4;  // header and checksum
  static constexpr std::uintmax_t kSegmentHeader = 8;

  // Data bytes one more segment may have.
  std::uintmax_t room() const {
    // Counts the header of the segment to come as well: with a limit of 16777216 bytes, the first
    // segment may have 16777216 - 36 - 8 = 16777172. The comparison keeps the unsigned subtraction
    // from wrapping.
    const std::uintmax_t taken = used_ + kSegmentHeader;
    return taken < common::kMaxImageFile ? common::kMaxImageFile - taken : 0;
  }
  static std::string too_large() {
    return "the image would be larger than " + std::to_string(common::kMaxImageFile) +
           " bytes, more than the station reads";
  }

  std::uintmax_t used_ = kFixedBytes;  // image bytes so far
};

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);  // a closed output pipe is a write error, not death
  const std::vector<std::string> args(argv + 1, argv + argc);
  // Declared outside the try block so that the handlers can name the output file.
  std::string output;
  try {
    kavtool::FirmwareImage image;
    SegmentReader segments;
    bool have_entry = false;
    // Arguments are taken from left to right and segments are read as they are met, so an error
    // before --help is reported instead of the help.
    for (std::size_t i = 0; i < args.size(); ++i) {
      const std::string& flag = args[i];
      if (flag == "-h" || flag == "--help") {
        std::cout << usage();
        return 0;
      }
      if (flag == "-v" || flag == "--version") {
        std::cout << "kav-mkimage " << common::kProjectVersion << "\n";
        return 0;
      }
      if (i + 1 >= args.size()) throw UsageError(flag + " needs a value");
      const std::string& value = args[++i];
      if (flag == "--family") {
        const auto tag = chip::image_family_tag(value);
        if (!tag) throw UsageError("unknown chip family " + value);
        image.family = *tag;
      } else if (flag == "--entry") {
        // Zero is an accepted entry point, so a flag and not the value records that one was given.
        image.entrypoint = number(value, "entry point");
        have_entry = true;
      } else if (flag == "--segment") {
        image.segments.push_back(segments.read(value));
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
    std::cerr << "kav-mkimage: " << error.what() << " (see kav-mkimage --help)\n";
    return 2;
  } catch (const std::invalid_argument& error) {
    std::cerr << "kav-mkimage: " << error.what() << '\n';
    return 2;
  } catch (const std::bad_alloc&) {
    std::cerr << "kav-mkimage: " << (output.empty() ? "image" : output) << ": out of memory\n";
    return 1;
  } catch (const std::exception& error) {
    std::cerr << "kav-mkimage: " << error.what() << '\n';
    return 1;
  } catch (...) {
    std::cerr << "kav-mkimage: " << (output.empty() ? "image" : output) << ": unexpected failure\n";
    return 1;
  }
  return 0;
}
