#pragma once

#include <string>
#include <string_view>

namespace nivo {

// What a page asks the view for.
enum class PermissionKind {
  Clipboard,
  Camera,
  Microphone,
  CameraAndMicrophone,
  DeviceList,  // names of the cameras and microphones
  Other,       // screen capture, location, notifications and the rest
};

// The user's answer for one device, remembered in the data directory.
enum class Answer { Unknown, Allowed, Denied };

struct RememberedAnswers {
  Answer camera = Answer::Unknown;
  Answer microphone = Answer::Unknown;
  bool operator==(const RememberedAnswers&) const = default;
};

enum class PermissionVerdict { Allow, Deny, AskUser };

// The program's pages may use the camera and microphone once the user has
// allowed it; every other origin, and every kind not listed, is refused.
// `page_url` is the document that asks.
PermissionVerdict decide_permission(std::string_view page_origin, std::string_view page_url,
                                    PermissionKind kind, const RememberedAnswers& remembered);

// The user's answer to the question about `kind`, applied to the devices it
// names.
RememberedAnswers with_answer(RememberedAnswers remembered, PermissionKind kind, Answer answer);

// The file's text: one "device answer" line each, unknown devices left out.
// Reading ignores lines it does not know, so a damaged file asks again.
std::string format_remembered_answers(const RememberedAnswers& remembered);
RememberedAnswers parse_remembered_answers(std::string_view text);

}  // namespace nivo
