#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "common/shell_event.h"

namespace nivo {

// The page the handler answers: scripts run in its main document.
class PageView {
 public:
  virtual ~PageView() = default;
  virtual void evaluate_script(const std::string& script) = 0;
  virtual void reload() = 0;
};

// The updater's check and installation, started as runtime tasks.  Each
// task posts exactly one Done for its id (the installation with the apply
// flag set), and the installation its Progress and Reload events before.
class UpdateTasks {
 public:
  virtual ~UpdateTasks() = default;
  virtual void start_check(std::uint64_t id) = 0;
  virtual void start_apply(std::uint64_t id) = 0;
};

inline constexpr const char* kUnknownCommand = "Неизвестная команда";
inline constexpr const char* kUpdateAlreadyRunning = "Обновление уже идёт";

// Handles the window loop's events, on the main thread only.
class CommandHandler {
 public:
  CommandHandler(PageView& page, UpdateTasks& tasks, ShellEventSink& events)
      : page_(page), tasks_(tasks), events_(events) {}

  void handle(ShellEvent event);

  bool update_busy() const { return update_busy_.load(); }

 private:
  void on_message(const std::string& text);
  void refuse(std::uint64_t id, const char* message);

  PageView& page_;
  UpdateTasks& tasks_;
  ShellEventSink& events_;
  std::atomic<bool> update_busy_{false};  // one installation at a time
};

}  // namespace nivo
