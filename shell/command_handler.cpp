/*
 * Routes window loop events: page messages start update tasks or are refused, and each outcome
 * returns as a later Done event, answered to the page under the command's id.
 */
#include "shell/command_handler.h"

#include "shell/ipc_command.h"
#include "shell/reply_script.h"

namespace nivo {

void CommandHandler::handle(ShellEvent event) {
  if (auto* ipc = std::get_if<shell_event::Ipc>(&event)) {
    on_message(ipc->text);
  } else if (auto* progress = std::get_if<shell_event::Progress>(&event)) {
    page_.evaluate_script(progress_script(progress->percent));
  } else if (std::holds_alternative<shell_event::Reload>(event)) {
    page_.reload();
  } else if (auto* done = std::get_if<shell_event::Done>(&event)) {
    // A check can finish while an installation runs, so its Done leaves the flag set.
    if (done->apply) update_busy_.store(false);
    page_.evaluate_script(done_script(done->id, done->result));
  }
}

void CommandHandler::on_message(const std::string& text) {
  auto command = parse_ipc_command(text);
  if (!command) return;  // nothing to answer without an id
  if (command->cmd == "check") {
    tasks_.start_check(command->id);
  } else if (command->cmd == "apply") {
    // exchange returns the old value: false claims the flag for this apply, true leaves the
    // running one's claim intact.
    if (update_busy_.exchange(true)) {
      refuse(command->id, kUpdateAlreadyRunning);
      return;
    }
    tasks_.start_apply(command->id);
  } else {
    refuse(command->id, kUnknownCommand);
  }
}

// Refusals travel the same path as task results, after the current event.
void CommandHandler::refuse(std::uint64_t id, const char* message) {
  // The false matters for a refused apply: true would clear the flag mid-installation and admit a
  // second one.
  events_.post(shell_event::Done{id, false, fail(message)});
}

}  // namespace nivo
