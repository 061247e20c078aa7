#pragma once

namespace nivo::updater_message {

// What the page shows when an update check or installation fails.
inline constexpr const char* kNoConnection = "Нет связи с сервером";
inline constexpr const char* kDownloadFailed = "Не удалось скачать обновление";
inline constexpr const char* kCannotPrepare = "Не удалось подготовить обновление";
inline constexpr const char* kBadFile = "Недопустимый файл";
inline constexpr const char* kDigestMismatch = "Файл обновления не совпал";
inline constexpr const char* kCannotSave = "Не удалось сохранить обновление";
inline constexpr const char* kNotOnlyData = "Обновление меняет не только расписания";

}  // namespace nivo::updater_message
