#include "results/file_digest.h"

#include <QCryptographicHash>
#include <QFile>

namespace results {

std::optional<std::string> file_sha256(const std::string& path) {
  QFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  QCryptographicHash hash(QCryptographicHash::Sha256);
  if (!hash.addData(&file)) return std::nullopt;
  return hash.result().toHex().toStdString();
}

}  // namespace results
