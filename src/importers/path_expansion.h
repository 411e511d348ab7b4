// Input texts (files, directories, wildcard patterns) into the list of files to read.
//
//   Result<std::vector<std::string>> files = expand_input_paths({"runs/**/*.json", "base.csv"});
//
// A directory gives its own .json, .jsonl and .csv files (not those of its subdirectories);
// a text holding "*" or "?" is a pattern, matched here component by component over directory
// listings ("**" stands for any depth of non-hidden subdirectories); anything else must exist.
// Reads metadata and directory listings only; prints nothing.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace quarvel {

// The paths in input order; within one input in path order. A file reached by two inputs is
// listed twice; one pattern lists each file once. Failures (first failing input wins):
//   "No evaluation input files provided."
//   "Could not read directory "{input}": {reason}"   (or the reason alone for a bad entry)
//   "Directory "{input}" contains no .json, .jsonl, or .csv evaluation files."
//   "No files matched pattern "{input}"."
//   "File not found: {input}"
Result<std::vector<std::string>> expand_input_paths(std::span<const std::string> inputs);

// Whether expand_input_paths({input}) would list the file at `path` once a write has made it a
// regular file there: `input` is a directory that holds it under a name with an evaluation
// extension, or a pattern whose last component matches its name and whose other components lead
// to its folder. Folders are compared as files, however each is spelt. The path is followed as
// the write follows it (write_path_steps): a link, each link it leads through, or the file at the
// end of them, a dangling link's target, that the input would list is listed. A path that stands
// for anything but a regular file now is not listed.
bool input_takes_in(const std::string& input, const std::string& path);

// Appends `directory` and then, depth first in path order, every subdirectory below it,
// skipping names that begin with "." and directory links. An unreadable directory ends its own
// branch silently. An empty path stands for the current directory.
void walk_directory(const std::filesystem::path& directory,
                    std::vector<std::filesystem::path>& out);

// Whether the whole `name` matches `component`: "?" is one character, "*" any run of them;
// characters are Unicode scalar values of UTF-8 text; no classes, no escapes. Hidden names are
// the caller's concern.
bool match_wildcard(std::string_view name, std::string_view component);

// The extension of the final name of `path`, ASCII lower-cased: the text after its last ".";
// empty when the name has no "." or its only one leads the name (".json" has none).
std::string lowercase_extension(std::string_view path);

// Path order: component by component, each compared by its bytes; a prefix comes first.
// Negative, zero or positive, as a three-way comparison.
int compare_paths(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace quarvel
