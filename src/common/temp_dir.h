// A private temporary directory that removes itself, with everything in it, when it goes out of
// scope.
//
//   Result<TempDir> dir = TempDir::create("quarvel-baseline-");
//   if (!dir.ok()) return dir.error();
//   std::string index = dir->path() + "/index";
//
// The directory is made in one step by mkdtemp: its name is the prefix and 6 random letters and
// digits, it is new (never one that somebody else made first) and only its owner may enter it
// (mode 0700).
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace quarvel {

class TempDir {
 public:
  // Makes "<system temporary directory>/<prefix>XXXXXX". The system temporary directory is
  // TMPDIR (or TMP, TEMP, TEMPDIR) when set, else /tmp. Fails with the operating system's text.
  static Result<TempDir> create(std::string_view prefix);

  TempDir(TempDir&& other) noexcept;
  TempDir& operator=(TempDir&& other) noexcept;
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();  // removes the directory and its contents; failures are ignored

  const std::string& path() const noexcept { return path_; }

 private:
  explicit TempDir(std::string path) noexcept : path_(std::move(path)) {}
  void remove() noexcept;
  std::string path_;  // empty once moved from
};

}  // namespace quarvel
