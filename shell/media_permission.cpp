#include "shell/media_permission.h"

#include <optional>

#include "shell/navigation_policy.h"

namespace nivo {
namespace {

bool wants_camera(PermissionKind kind) {
  return kind == PermissionKind::Camera || kind == PermissionKind::CameraAndMicrophone;
}

bool wants_microphone(PermissionKind kind) {
  return kind == PermissionKind::Microphone || kind == PermissionKind::CameraAndMicrophone;
}

// Both answers for what the request needs, combined: one refusal refuses.
PermissionVerdict combine(Answer first, Answer second) {
  if (first == Answer::Denied || second == Answer::Denied) return PermissionVerdict::Deny;
  if (first == Answer::Unknown || second == Answer::Unknown) return PermissionVerdict::AskUser;
  return PermissionVerdict::Allow;
}

std::string_view answer_word(Answer answer) {
  return answer == Answer::Allowed ? "allowed" : "denied";
}

std::optional<Answer> answer_of(std::string_view word) {
  if (word == "allowed") return Answer::Allowed;
  if (word == "denied") return Answer::Denied;
  return std::nullopt;
}

}  // namespace

PermissionVerdict decide_permission(std::string_view page_origin, std::string_view page_url,
                                    PermissionKind kind, const RememberedAnswers& remembered) {
  // Granted to any document, as the original view did; only the program's
  // own pages can load.
  if (kind == PermissionKind::Clipboard) return PermissionVerdict::Allow;
  if (kind == PermissionKind::Other || !is_page_origin_url(page_origin, page_url)) {
    return PermissionVerdict::Deny;
  }
  if (kind == PermissionKind::DeviceList) {
    // Device names follow a device the user allowed, without a question.
    bool any_allowed =
        remembered.camera == Answer::Allowed || remembered.microphone == Answer::Allowed;
    return any_allowed ? PermissionVerdict::Allow : PermissionVerdict::Deny;
  }
  Answer camera = wants_camera(kind) ? remembered.camera : Answer::Allowed;
  Answer microphone = wants_microphone(kind) ? remembered.microphone : Answer::Allowed;
  return combine(camera, microphone);
}

RememberedAnswers with_answer(RememberedAnswers remembered, PermissionKind kind, Answer answer) {
  if (wants_camera(kind)) remembered.camera = answer;
  if (wants_microphone(kind)) remembered.microphone = answer;
  return remembered;
}

std::string format_remembered_answers(const RememberedAnswers& remembered) {
  std::string text;
  if (remembered.camera != Answer::Unknown) {
    text += "camera " + std::string(answer_word(remembered.camera)) + "\n";
  }
  if (remembered.microphone != Answer::Unknown) {
    text += "microphone " + std::string(answer_word(remembered.microphone)) + "\n";
  }
  return text;
}

RememberedAnswers parse_remembered_answers(std::string_view text) {
  RememberedAnswers remembered;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    auto space = line.find(' ');
    if (space == std::string_view::npos) continue;
    auto answer = answer_of(line.substr(space + 1));
    if (!answer) continue;
    std::string_view device = line.substr(0, space);
    if (device == "camera") remembered.camera = *answer;
    if (device == "microphone") remembered.microphone = *answer;
  }
  return remembered;
}

}  // namespace nivo
