/*
 * Runs sandbox_unavailable_reason against shell scripts that play the sandbox program. The first
 * test compares the whole reason for missing programs, failing scripts and a working one; the
 * second checks how a script's stderr is cut and cleaned before it is quoted.
 */
#include "shell/web_context.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_home.hpp"

namespace tolva {
namespace {

// A stand-in for bubblewrap: a shell script in the test's own folder that ignores its arguments.
std::string script(const testing::TempHome& tmp, const std::string& name, const std::string& body) {
  const std::string file = tmp.root() + "/" + name;
  testing::spit(file, "#!/bin/sh\n" + body + "\n");
  // spit creates the file without execute permission, so the probe could not run it without this.
  chmod(file.c_str(), 0700);
  return file;
}

TEST(SandboxProbe, SaysWhyTheSandboxCannotStartOrNothingWhenItCan) {
  testing::TempHome tmp;
  struct Case {
    const char* what;
    std::string program;
    std::optional<std::string> reason;
  };
  // Writes two lines to stderr; the expected reason quotes only the first.
  const std::string refuses =
      script(tmp, "refuses",
             "echo 'bwrap: No permissions to create new namespace' >&2\necho more >&2\nexit 1");
  const std::string quiet = script(tmp, "quiet", "exit 3");
  const Case cases[] = {
      {"a name not in PATH", "tolva-no-such-sandbox-program",
       "tolva-no-such-sandbox-program not found in PATH"},
      {"a missing path", tmp.root() + "/absent", tmp.root() + "/absent" + " not found"},
      {"a program that fails", refuses,
       refuses + " could not set up its namespaces (exit status 1: bwrap: No permissions to create "
                 "new namespace)"},
      {"a program that fails silently", quiet,
       quiet + " could not set up its namespaces (exit status 3)"},
      {"a program that works", script(tmp, "works", "exit 0"), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(sandbox_unavailable_reason(c.program), c.reason) << c.what;
}

TEST(SandboxProbe, QuotesOnlyAShortPrintableFirstLine) {
  testing::TempHome tmp;
  // The shell's printf makes this a tab between a and b, then 300 zeros. The expected quote has ?
  // for the tab and ends at 200 characters: the 3 of a?b and 197 zeros.
  const std::string noisy = script(tmp, "noisy", "printf 'a\\tb%0300d\\nsecond\\n' 0 >&2\nexit 1");
  const auto reason = sandbox_unavailable_reason(noisy);
  ASSERT_TRUE(reason);
  const std::string prefix = noisy + " could not set up its namespaces (exit status 1: a?b";
  EXPECT_EQ(*reason, prefix + std::string(197, '0') + ")");
}

}  // namespace
}  // namespace tolva
