/*
 * Owns a fresh directory made by mkdtemp under the system temporary directory; a non-empty path_
 * means ownership, so a move empties the source and remove() clears it, making destruction of a
 * moved-from or removed object a no-op.
 */
#include "common/temp_dir.h"

#include <stdlib.h>  // mkdtemp

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>

#include "common/file_io.h"

namespace quarvel {

Result<TempDir> TempDir::create(std::string_view prefix) {
  std::error_code error;
  std::filesystem::path base = std::filesystem::temp_directory_path(error);
  if (error) return Error{error.value() != 0 ? os_error_text(error.value()) : error.message()};
  std::string pattern = (base / prefix).string();
  pattern += "XXXXXX";
  // mkdtemp replaces the six X's in place, so pattern then holds the created directory's name.
  if (::mkdtemp(pattern.data()) == nullptr) return Error{os_error_text(errno)};
  return TempDir(std::move(pattern));
}

TempDir::TempDir(TempDir&& other) noexcept : path_(std::exchange(other.path_, std::string())) {}

TempDir& TempDir::operator=(TempDir&& other) noexcept {
  if (this != &other) {
    remove();
    path_ = std::exchange(other.path_, std::string());
  }
  return *this;
}

TempDir::~TempDir() { remove(); }

void TempDir::remove() noexcept {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
  path_.clear();
}

}  // namespace quarvel
