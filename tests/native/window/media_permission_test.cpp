#include "shell/media_permission.h"

#include <gtest/gtest.h>

namespace nivo {
namespace {

constexpr const char* kOrigin = "http://127.0.0.1:47321";
using Kind = PermissionKind;
using Verdict = PermissionVerdict;
constexpr Answer U = Answer::Unknown;
constexpr Answer A = Answer::Allowed;
constexpr Answer D = Answer::Denied;

TEST(MediaPermission, DecisionByOriginKindAndRememberedAnswers) {
  const struct {
    const char* url;
    Kind kind;
    RememberedAnswers remembered;
    Verdict verdict;
  } cases[] = {
      // The program's own pages: asked once, then as answered.
      {"http://127.0.0.1:47321/", Kind::Camera, {U, U}, Verdict::AskUser},
      {"http://127.0.0.1:47321/?chat=1", Kind::Camera, {A, U}, Verdict::Allow},
      {"http://127.0.0.1:47321/", Kind::Camera, {D, A}, Verdict::Deny},
      {"http://127.0.0.1:47321/", Kind::Microphone, {A, U}, Verdict::AskUser},
      {"http://127.0.0.1:47321/", Kind::Microphone, {D, A}, Verdict::Allow},
      {"http://127.0.0.1:47321/", Kind::CameraAndMicrophone, {A, U}, Verdict::AskUser},
      {"http://127.0.0.1:47321/", Kind::CameraAndMicrophone, {A, A}, Verdict::Allow},
      {"http://127.0.0.1:47321/", Kind::CameraAndMicrophone, {A, D}, Verdict::Deny},
      {"http://127.0.0.1:47321/", Kind::CameraAndMicrophone, {U, D}, Verdict::Deny},
      // Device names only after a device was allowed, never asked for.
      {"http://127.0.0.1:47321/", Kind::DeviceList, {U, U}, Verdict::Deny},
      {"http://127.0.0.1:47321/", Kind::DeviceList, {U, A}, Verdict::Allow},
      {"https://example.org/", Kind::DeviceList, {A, A}, Verdict::Deny},
      // Any other origin, even one that merely starts like the page origin.
      {"https://example.org/", Kind::Camera, {A, A}, Verdict::Deny},
      {"http://127.0.0.1:473210/", Kind::Camera, {A, A}, Verdict::Deny},
      {"http://127.0.0.1:47321@example.org/", Kind::Microphone, {A, A}, Verdict::Deny},
      {"", Kind::Camera, {A, A}, Verdict::Deny},
      // Other kinds are refused; the clipboard is granted as before.
      {"http://127.0.0.1:47321/", Kind::Other, {A, A}, Verdict::Deny},
      {"http://127.0.0.1:47321/", Kind::Clipboard, {D, D}, Verdict::Allow},
  };
  for (const auto& [url, kind, remembered, verdict] : cases) {
    EXPECT_EQ(decide_permission(kOrigin, url, kind, remembered), verdict)
        << url << " kind " << static_cast<int>(kind);
  }
}

TEST(MediaPermission, AnAnswerCoversTheDevicesAsked) {
  EXPECT_EQ(with_answer({U, D}, Kind::Camera, A), (RememberedAnswers{A, D}));
  EXPECT_EQ(with_answer({A, U}, Kind::Microphone, D), (RememberedAnswers{A, D}));
  EXPECT_EQ(with_answer({U, U}, Kind::CameraAndMicrophone, A), (RememberedAnswers{A, A}));
}

TEST(MediaPermission, RememberedAnswersSurviveTheFileAndDamageAsksAgain) {
  for (RememberedAnswers answers : {RememberedAnswers{U, U}, RememberedAnswers{A, U},
                                    RememberedAnswers{U, D}, RememberedAnswers{D, A}}) {
    EXPECT_EQ(parse_remembered_answers(format_remembered_answers(answers)), answers);
  }
  EXPECT_EQ(format_remembered_answers({A, D}), "camera allowed\nmicrophone denied\n");
  EXPECT_EQ(parse_remembered_answers("camera maybe\nmicrophone\nscreen allowed\ncamera denied"),
            (RememberedAnswers{D, U}));
}

}  // namespace
}  // namespace nivo
