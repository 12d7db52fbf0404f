#include "files/installer.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include "core/base64.hpp"
#include "core/names.hpp"
#include "files/file_io.hpp"
#include "platform/paths.hpp"

namespace tolva::files {
namespace {

constexpr std::size_t kMaxVersionChars = 16;

}  // namespace

std::string installer_name(std::string_view version) {
  std::string kept;
  for (char c : version) {
    if (kept.size() == kMaxVersionChars) break;
    if ((c >= '0' && c <= '9') || c == '.') kept += c;
  }
  return std::string(names::kProduct) + "_Setup_" + kept + ".exe";
}

Result upd_write(const Args& args) {
  auto decoded = base64_decode(args.bytes_b64("d"));
  if (!decoded.ok()) return Result::err(decoded.error);
  const auto dir = platform::private_temp_dir();
  if (!dir) return Result::err(dir.error());
  const std::string path = *dir + "/" + installer_name(args.text("version"));
  // Never through a link planted at that name; executable, since it is run next.
  const int flags =
      O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (args.boolean("first") ? O_TRUNC : O_APPEND);
  if (auto written = write_file(path, flags, 0700, decoded.bytes); !written) {
    return Result::err(written.error());
  }
  return Result::ok();
}

Result upd_run(const Args& args, const Services& services) {
  // Without a usable private folder no installer can have been written there.
  const auto dir = platform::private_temp_dir();
  if (!dir) return Result::err(kNoInstaller);
  const std::string installer = *dir + "/" + installer_name(args.text("version"));
  struct stat st {};
  if (::lstat(installer.c_str(), &st) != 0) return Result::err(kNoInstaller);
  const auto program = services.program_path();
  if (!program) return Result::err(program.error());
  if (auto handed = services.hand_over(installer, {"/S"}, *program); !handed) {
    return Result::err(handed.error());
  }
  services.request_exit();
  return Result::ok(true);
}

}  // namespace tolva::files
