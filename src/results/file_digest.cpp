#include "results/file_digest.h"

#include <QCryptographicHash>

#include "common/errors.h"
#include "common/input_file.h"

namespace results {

std::optional<std::string> file_sha256(const std::string& path) {
  try {
    // the RAM image or workbook is hashed before the slot reads it: a FIFO
    // there must not hang the slot here
    common::InputFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    char chunk[1 << 16];
    while (const std::size_t got = file.read_some(chunk, sizeof chunk)) hash.addData(chunk, static_cast<int>(got));
    return hash.result().toHex().toStdString();
  } catch (const common::FileError&) {
    return std::nullopt;
  }
}

std::string text_sha256(std::string_view bytes) {
  return QCryptographicHash::hash(QByteArray(bytes.data(), static_cast<int>(bytes.size())), QCryptographicHash::Sha256)
      .toHex()
      .toStdString();
}

}  // namespace results
