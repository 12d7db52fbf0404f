/*
 * Binds the files, net and app commands on one dispatcher, first completing the files services
 * with the exit hook and the update key.
 */
#include "app/register_commands.hpp"

#include "app/packaged_config.hpp"
#include "files/commands.hpp"
#include "net/commands.hpp"

namespace tolva::app {

void register_commands(Dispatcher& d, const CommandDeps& deps) {
  files::Services services = deps.files_services ? *deps.files_services : files::system_services();
  services.request_exit = deps.app.quit;
  // Only a key left unset is filled in, whereas request_exit above replaces whatever the caller
  // supplied.
  if (!services.update_key) services.update_key = std::string(packaged_update_key());
  files::register_commands(d, std::move(services));
  net::register_commands(d, deps.pool, deps.conns, deps.sink, deps.lookup);
  register_app_commands(d, deps.app);
}

}  // namespace tolva::app
