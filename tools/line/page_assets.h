#pragma once

#include <cstddef>

namespace page {

// One file of the page, compiled into the program.
struct Asset {
  const char* name;  // its file name, served as /NAME (index.html as /)
  const char* type;  // its media type (the text is UTF-8)
  const unsigned char* bytes;
  std::size_t size;
};

extern const Asset kAssets[];
extern const std::size_t kAssetCount;

}  // namespace page
