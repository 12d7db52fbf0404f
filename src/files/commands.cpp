/*
 * Connects the files area's command names to the functions that carry them out. Handlers that need
 * the desktop or another process receive a Services set of callables, which system_services()
 * fills with the platform's functions and a caller may fill with its own. Registration must agree
 * with the command table: a name that is absent there, or listed for the pool, makes bind_main
 * throw.
 */
#include "files/commands.hpp"

#include <memory>

#include "files/downloads.hpp"
#include "files/fs_commands.hpp"
#include "files/installer.hpp"
#include "files/open_url.hpp"
#include "files/protect.hpp"
#include "platform/file_manager.hpp"
#include "platform/process.hpp"

namespace tolva::files {

Services system_services() {
  Services s;
  s.spawn = platform::spawn_detached;
  s.show_item = platform::show_item_in_file_manager;
  s.program_path = platform::self_exe_path;
  s.hand_over = platform::hand_over_to_installer;
  return s;
}

void register_commands(Dispatcher& d, Services services) {
  // Shared by the lambdas below, so one const copy lives as long as the handlers that use it, past
  // the end of this call.
  auto s = std::make_shared<const Services>(std::move(services));
  d.bind_main("fs_read_text", fs_read_text);
  d.bind_main("fs_write_text", fs_write_text);
  d.bind_main("fs_read_bytes", fs_read_bytes);
  d.bind_main("fs_write_bytes", fs_write_bytes);
  d.bind_main("fs_append_bytes", fs_append_bytes);
  d.bind_main("fs_read_range", fs_read_range);
  d.bind_main("fs_exists", fs_exists);
  d.bind_main("fs_remove", fs_remove);
  d.bind_main("fs_rename", fs_rename);
  d.bind_main("fs_list", fs_list);
  d.bind_main("fs_list_accounts", fs_list_accounts);
  d.bind_main("protect", protect);
  d.bind_main("unprotect", unprotect);
  d.bind_main("dl_begin", dl_begin);
  d.bind_main("dl_append", dl_append);
  d.bind_main("dl_exists", dl_exists);
  d.bind_main("dl_reveal", [s](const Args& a) { return dl_reveal(a, *s); });
  d.bind_main("upd_write", upd_write);
  d.bind_main("upd_run", [s](const Args& a) { return upd_run(a, *s); });
  d.bind_main("upd_discard", upd_discard);
  d.bind_main("open_url", [s](const Args& a) { return open_url(a, *s); });
}

}  // namespace tolva::files
