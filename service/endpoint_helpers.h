#pragma once

#include <variant>

#include "service/api_types.h"

namespace nivo::service {

// The refusal held by a reader's result, or null when it holds a value.
template <class T>
const ApiAnswer* refusal(const std::variant<T, ApiAnswer>& result) {
  return std::get_if<ApiAnswer>(&result);
}

inline ApiAnswer admins_only() {
  return answer_error(403, "Нужны права администратора");
}

}  // namespace nivo::service
