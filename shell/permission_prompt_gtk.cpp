#include "shell/permission_prompt_gtk.h"

#include <fstream>
#include <sstream>

#include "common/diagnostics.h"
#include "platform/atomic_file.h"
#include "shell/app_config.h"

namespace nivo {
namespace {

PermissionKind kind_of(WebKitPermissionRequest* request) {
  if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) return PermissionKind::Clipboard;
  if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) return PermissionKind::DeviceList;
  if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) return PermissionKind::Other;
  auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
  if (webkit_user_media_permission_is_for_display_device(media)) return PermissionKind::Other;
  bool camera = webkit_user_media_permission_is_for_video_device(media);
  bool microphone = webkit_user_media_permission_is_for_audio_device(media);
  if (camera && microphone) return PermissionKind::CameraAndMicrophone;
  if (camera) return PermissionKind::Camera;
  if (microphone) return PermissionKind::Microphone;
  return PermissionKind::Other;
}

const char* question_for(PermissionKind kind) {
  switch (kind) {
    case PermissionKind::Camera:
      return "Разрешить программе доступ к камере?";
    case PermissionKind::Microphone:
      return "Разрешить программе доступ к микрофону?";
    default:
      return "Разрешить программе доступ к камере и микрофону?";
  }
}

RememberedAnswers read_answers(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return parse_remembered_answers(text.str());
}

void settle(WebKitPermissionRequest* request, bool allow) {
  if (allow) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  g_object_unref(request);
}

}  // namespace

PermissionPrompt::PermissionPrompt(std::string page_origin, std::filesystem::path answers_file)
    : page_origin_(std::move(page_origin)),
      answers_file_(std::move(answers_file)),
      remembered_(read_answers(answers_file_)) {}

PermissionPrompt::~PermissionPrompt() {
  if (dialog_) gtk_widget_destroy(dialog_);
  for (Pending& pending : waiting_)
    settle(pending.request, false);
}

void PermissionPrompt::handle(WebKitPermissionRequest* request, const char* page_url,
                              GtkWidget* view) {
  parent_ = gtk_widget_get_toplevel(view);
  g_object_ref(request);
  settle_or_ask(Pending{request, kind_of(request), page_url ? page_url : ""});
}

void PermissionPrompt::settle_or_ask(Pending pending) {
  switch (decide_permission(page_origin_, pending.page_url, pending.kind, remembered_)) {
    case PermissionVerdict::Allow:
      settle(pending.request, true);
      return;
    case PermissionVerdict::Deny:
      settle(pending.request, false);
      return;
    case PermissionVerdict::AskUser:
      waiting_.push_back(std::move(pending));
      if (!dialog_) ask_next();
      return;
  }
}

void PermissionPrompt::ask_next() {
  if (waiting_.empty()) return;
  GtkWindow* parent = GTK_IS_WINDOW(parent_) ? GTK_WINDOW(parent_) : nullptr;
  dialog_ = gtk_message_dialog_new(
      parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", question_for(waiting_.front().kind));
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog_), "%s",
                                           "Программа запомнит ответ.");
  gtk_window_set_title(GTK_WINDOW(dialog_), kWindowTitle);
  gtk_dialog_add_buttons(GTK_DIALOG(dialog_), "Запретить", GTK_RESPONSE_REJECT, "Разрешить",
                         GTK_RESPONSE_ACCEPT, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog_), GTK_RESPONSE_ACCEPT);
  gtk_widget_grab_focus(
      gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog_), GTK_RESPONSE_ACCEPT));
  g_signal_connect(dialog_, "response", G_CALLBACK(on_response), this);
  gtk_widget_show(dialog_);
}

void PermissionPrompt::on_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* self = static_cast<PermissionPrompt*>(data);
  gtk_widget_destroy(GTK_WIDGET(dialog));
  self->dialog_ = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    self->answer(Answer::Allowed);
  } else if (response == GTK_RESPONSE_REJECT) {
    self->answer(Answer::Denied);
  } else {
    self->answer(Answer::Unknown);  // closed without an answer
  }
}

void PermissionPrompt::answer(Answer given) {
  Pending asked = std::move(waiting_.front());
  waiting_.pop_front();
  std::deque<Pending> others = std::move(waiting_);
  waiting_.clear();
  if (given == Answer::Unknown) {
    // Whatever waited behind the closed dialog is refused this time too.
    settle(asked.request, false);
    for (Pending& pending : others)
      settle(pending.request, false);
    return;
  }
  remembered_ = with_answer(remembered_, asked.kind, given);
  if (auto saved = write_file_atomically(answers_file_, format_remembered_answers(remembered_));
      !saved) {
    log_failure("camera permission not saved", saved.error());  // holds for this run
  }
  settle(asked.request, given == Answer::Allowed);
  for (Pending& pending : others)
    settle_or_ask(std::move(pending));
}

}  // namespace nivo
