#pragma once

#include <string>
#include <string_view>

namespace nivo {

// The Content-Type of a page path, by its extension.
std::string_view content_type_for(std::string_view page_path);

}  // namespace nivo
