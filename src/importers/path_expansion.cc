// Expansion of input texts into files: directories, wildcard patterns, plain files.
//
// Patterns are matched here, component by component, against directory listings. No shell,
// glob() or wordexp() is involved: they would expand braces, tildes, variables or even run
// commands, none of which an input text may do.
#include "importers/path_expansion.h"

#include <algorithm>
#include <cstdint>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "common/file_io.h"

namespace quarvel {
namespace fs = std::filesystem;
namespace {

// One component of a path, as the platform splits it: the root, a leading ".", "..", or a name.
// Repeated separators count once; "." inside the path is dropped.
std::vector<std::string_view> split_components(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  if (!path.empty() && path.front() == '/') {
    parts.push_back(path.substr(0, 1));
    while (i < path.size() && path[i] == '/') ++i;
  }
  bool leading = parts.empty();
  while (i < path.size()) {
    std::size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(i, end - i);
    if (part != "." || leading) parts.push_back(part);
    leading = false;
    i = end;
    while (i < path.size() && path[i] == '/') ++i;
  }
  return parts;
}

bool has_wildcard(std::string_view text) {
  return text.find_first_of("*?") != std::string_view::npos;
}

bool is_hidden(std::string_view name) { return !name.empty() && name.front() == '.'; }

std::string system_error_text(const std::error_code& error) {
  if (error.category() == std::generic_category() || error.category() == std::system_category()) {
    return os_error_text(error.value());
  }
  return error.message();
}

bool has_evaluation_extension(std::string_view name) {
  std::string extension = lowercase_extension(name);
  return extension == "json" || extension == "jsonl" || extension == "csv";
}

bool is_regular_file_followed(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

// A listing of `directory` ("." for an empty path).
fs::directory_iterator open_listing(const fs::path& directory, std::error_code& error) {
  return fs::directory_iterator(directory.empty() ? fs::path(".") : directory, error);
}

int compare_components(std::span<const std::string_view> left,
                       std::span<const std::string_view> right) {
  std::size_t common = std::min(left.size(), right.size());
  for (std::size_t i = 0; i < common; ++i) {
    // char_traits<char>::compare orders bytes as unsigned values.
    if (int order = left[i].compare(right[i]); order != 0) return order < 0 ? -1 : 1;
  }
  if (left.size() == right.size()) return 0;
  return left.size() < right.size() ? -1 : 1;
}

// Stable, in path order. Each path is split once, not once per comparison.
void sort_paths(std::vector<fs::path>& paths) {
  std::vector<std::vector<std::string_view>> keys;
  keys.reserve(paths.size());
  for (const fs::path& path : paths) keys.push_back(split_components(path.native()));
  std::vector<std::size_t> order(paths.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return compare_components(keys[a], keys[b]) < 0;
  });
  std::vector<fs::path> sorted;
  sorted.reserve(paths.size());
  for (std::size_t i : order) sorted.push_back(std::move(paths[i]));
  paths = std::move(sorted);
}

// The next Unicode scalar value of UTF-8 `text` at `i`; a byte that starts no well-formed
// sequence stands for itself (as a value above the Unicode range) so names that are not UTF-8
// still match character by character.
std::uint32_t next_char(std::string_view text, std::size_t& i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char lead = byte(i);
  std::size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2
                     : lead >= 0xE0 && lead <= 0xEF                   ? 3
                     : lead >= 0xF0 && lead <= 0xF4                   ? 4
                                                                      : 0;
  if (length == 1) {
    ++i;
    return lead;
  }
  if (length == 0 || i + length > text.size()) return 0x110000u + byte(i++);
  std::uint32_t value = lead & (0xFF >> (length + 1));
  for (std::size_t k = 1; k < length; ++k) {
    unsigned char c = byte(i + k);
    if ((c & 0xC0) != 0x80) return 0x110000u + byte(i++);
    value = (value << 6) | (c & 0x3F);
  }
  bool well_formed = (length == 3 && value >= 0x800 && (value < 0xD800 || value > 0xDFFF)) ||
                     (length == 4 && value >= 0x10000 && value <= 0x10FFFF) || length == 2;
  if (!well_formed) return 0x110000u + byte(i++);
  i += length;
  return value;
}

std::vector<std::uint32_t> to_chars(std::string_view text) {
  std::vector<std::uint32_t> chars;
  chars.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) chars.push_back(next_char(text, i));
  return chars;
}

// The entries of `directory` whose names match `component`, joined to it.
void append_matches(const fs::path& directory, std::string_view component,
                    std::vector<fs::path>& out) {
  std::error_code error;
  fs::directory_iterator it = open_listing(directory, error);
  if (error) return;
  bool may_match_hidden = is_hidden(component);
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) return;
    std::string name = it->path().filename().string();
    if (is_hidden(name) && !may_match_hidden) continue;
    if (match_wildcard(name, component)) out.push_back(directory / name);
  }
}

Error no_files_matched(const std::string& pattern) {
  return Error{"No files matched pattern \"" + pattern + "\"."};
}

// Removes later copies of a path, keeping the first of each.
void drop_repeated(std::vector<fs::path>& paths) {
  std::unordered_set<std::string> seen;
  seen.reserve(paths.size());
  std::size_t kept = 0;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (!seen.insert(paths[i].native()).second) continue;
    if (kept != i) paths[kept] = std::move(paths[i]);
    ++kept;
  }
  paths.resize(kept);
}

// Whether a component of a pattern is no name to match: the root, "." or "..".
bool is_structural(std::string_view component, std::size_t index) {
  return (index == 0 && component == "/") || component == "." || component == "..";
}

// The paths that the pattern's `components` lead to, whatever their kind, "**" for any depth of
// directories; the empty path for no components.
std::vector<fs::path> pattern_candidates(std::span<const std::string_view> components) {
  std::vector<fs::path> candidates(1);
  for (std::size_t index = 0; index < components.size(); ++index) {
    std::string_view component = components[index];
    bool structural = is_structural(component, index);
    std::vector<fs::path> next;
    if (!structural && component == "**") {
      for (const fs::path& candidate : candidates) walk_directory(candidate, next);
      // A directory below two candidates ("**/**") is reached twice; keeping it once stops
      // every further "**" from multiplying the candidates again.
      drop_repeated(next);
    } else if (!structural && has_wildcard(component)) {
      for (const fs::path& candidate : candidates) append_matches(candidate, component, next);
    } else {
      next = std::move(candidates);
      for (fs::path& candidate : next) candidate /= fs::path(component);
    }
    candidates = std::move(next);
  }
  return candidates;
}

Result<std::vector<std::string>> expand_pattern(const std::string& pattern) {
  std::vector<fs::path> candidates = pattern_candidates(split_components(pattern));
  std::vector<fs::path> files;
  for (fs::path& candidate : candidates) {
    if (is_regular_file_followed(candidate)) files.push_back(std::move(candidate));
  }
  sort_paths(files);
  files.erase(std::unique(files.begin(), files.end(),
                          [](const fs::path& a, const fs::path& b) {
                            return compare_paths(a, b) == 0;
                          }),
              files.end());
  if (files.empty()) return no_files_matched(pattern);
  std::vector<std::string> texts;
  texts.reserve(files.size());
  for (const fs::path& file : files) texts.push_back(file.string());
  return texts;
}

Result<std::vector<std::string>> expand_directory(const std::string& input) {
  std::error_code error;
  fs::path directory(input);
  fs::directory_iterator it(directory, error);
  if (error) {
    return Error{"Could not read directory \"" + input + "\": " + system_error_text(error)};
  }
  std::vector<fs::path> files;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) return Error{system_error_text(error)};
    const fs::path& entry = it->path();
    if (has_evaluation_extension(entry.filename().string()) && is_regular_file_followed(entry)) {
      files.push_back(entry);
    }
  }
  if (error) return Error{system_error_text(error)};
  if (files.empty()) {
    return Error{"Directory \"" + input +
                 "\" contains no .json, .jsonl, or .csv evaluation files."};
  }
  sort_paths(files);
  std::vector<std::string> texts;
  texts.reserve(files.size());
  for (const fs::path& file : files) texts.push_back(file.string());
  return texts;
}

// Whether the expansion of `input` would list `file` once it is a regular file.
bool input_lists(const std::string& input, const fs::path& file) {
  const std::string name = file.filename().string();
  if (name.empty() || name == "." || name == "..") return false;
  const fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
  const auto is_folder = [&folder](const fs::path& candidate) {
    std::error_code unused;
    return fs::equivalent(candidate.empty() ? fs::path(".") : candidate, folder, unused);
  };
  std::error_code error;
  if (fs::is_directory(input, error)) return has_evaluation_extension(name) && is_folder(input);
  if (!has_wildcard(input)) return false;
  std::vector<std::string_view> components = split_components(input);
  const std::string_view last = components.back();
  if (is_structural(last, components.size() - 1) || last == "**") return false;
  if ((is_hidden(name) && !is_hidden(last)) || !match_wildcard(name, last)) return false;
  components.pop_back();
  const std::vector<fs::path> folders = pattern_candidates(components);
  return std::any_of(folders.begin(), folders.end(), is_folder);
}

}  // namespace

std::string lowercase_extension(std::string_view path) {
  std::string_view name = path.substr(path.rfind('/') + 1);  // npos + 1 == 0
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  std::string extension(name.substr(dot + 1));
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return extension;
}

int compare_paths(const fs::path& a, const fs::path& b) {
  return compare_components(split_components(a.native()), split_components(b.native()));
}

bool match_wildcard(std::string_view name, std::string_view component) {
  std::vector<std::uint32_t> text = to_chars(name);
  std::vector<std::uint32_t> pattern = to_chars(component);
  std::size_t i = 0;
  std::size_t j = 0;
  std::size_t star = SIZE_MAX;  // position of the last "*" seen in the component
  std::size_t star_i = 0;       // name position where that "*" began to absorb
  while (i < text.size()) {
    if (j < pattern.size() && (pattern[j] == '?' || pattern[j] == text[i])) {
      ++i;
      ++j;
    } else if (j < pattern.size() && pattern[j] == '*') {
      star = j++;
      star_i = i;
    } else if (star != SIZE_MAX) {
      i = ++star_i;
      j = star + 1;
    } else {
      return false;
    }
  }
  while (j < pattern.size() && pattern[j] == '*') ++j;
  return j == pattern.size();
}

void walk_directory(const fs::path& directory, std::vector<fs::path>& out) {
  out.push_back(directory);
  std::error_code error;
  fs::directory_iterator it = open_listing(directory, error);
  if (error) return;
  std::vector<fs::path> subdirectories;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    std::string name = it->path().filename().string();
    if (is_hidden(name)) continue;
    std::error_code status_error;
    // The entry's own type, links not followed: directory links are not entered.
    fs::file_status status = it->symlink_status(status_error);
    if (status_error || !fs::is_directory(status)) continue;
    subdirectories.push_back(it->path());
  }
  sort_paths(subdirectories);
  for (const fs::path& subdirectory : subdirectories) walk_directory(subdirectory, out);
}

bool input_takes_in(const std::string& input, const std::string& path) {
  if (input.find('\0') != std::string::npos || path.find('\0') != std::string::npos) return false;
  std::error_code error;
  // Whatever a write makes at the path is a regular file, which the expansion lists; anything
  // else standing there now (a FIFO, a device) it leaves out.
  const fs::file_status status = fs::status(path, error);
  if (!fs::is_regular_file(status) && status.type() != fs::file_type::not_found) return false;
  // The write follows the path's links to their end and makes its file there: the path, each
  // link on the way and that file all lead to it, and a folder that lists any of them reads it.
  const std::vector<std::string> steps = write_path_steps(path);
  return std::any_of(steps.begin(), steps.end(),
                     [&input](const std::string& step) { return input_lists(input, step); });
}

Result<std::vector<std::string>> expand_input_paths(std::span<const std::string> inputs) {
  if (inputs.empty()) return Error{"No evaluation input files provided."};
  std::vector<std::string> paths;
  for (const std::string& input : inputs) {
    // The system would read a text holding a NUL byte only up to it, and so reach another
    // file than the one named; such a text names nothing.
    const bool nameable = input.find('\0') == std::string::npos;
    std::error_code error;
    Result<std::vector<std::string>> found = Error{""};
    if (nameable && fs::is_directory(input, error)) {
      found = expand_directory(input);
    } else if (has_wildcard(input)) {
      if (!nameable) return no_files_matched(input);
      found = expand_pattern(input);
    } else {
      if (nameable) (void)fs::status(input, error);
      if (!nameable || error) return Error{"File not found: " + input};
      paths.push_back(input);
      continue;
    }
    if (!found.ok()) return found.error();
    for (std::string& path : *found) paths.push_back(std::move(path));
  }
  return paths;
}

}  // namespace quarvel
