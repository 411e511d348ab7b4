// The line writers every command prints through: what goes to which stream, in which colour.
#include "cli/output.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/style.h"

namespace quarvel {
namespace {

TEST(Output, ErrorsAndWarningsGoToStandardErrorResultsToStandardOutput) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  write_out("Re-priced 3/4 ");
  print_out_line("trials using catalog rates.");
  print_error("could not write out.json: No such file or directory");
  print_warnings(std::vector<std::string>{"⚠️ first warning", "⚠️ second warning"});
  print_warnings({});
  write_err("raw text\n");
  flush_out();
  const std::string err = ::testing::internal::GetCapturedStderr();
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "Re-priced 3/4 trials using catalog rates.\n");
  EXPECT_EQ(err, paint_text(kRed, "Error: could not write out.json: No such file or directory") +
                     "\n" + paint_text(kYellow, "⚠️ first warning") + "\n" +
                     paint_text(kYellow, "⚠️ second warning") + "\nraw text\n");
}

}  // namespace
}  // namespace quarvel
