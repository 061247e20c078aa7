#pragma once

#include <string_view>

#include "service/api_types.h"
#include "service/service_context.h"

namespace nivo::service {

// The largest body an endpoint reads; a larger request is refused before
// its body is read.
std::size_t body_limit_for(const std::string& endpoint);

// Endpoints that hash passwords, answered on the slow workers.
bool is_slow_endpoint(std::string_view endpoint);

// Runs the endpoint named by the request, with the access rules applied first.
ApiAnswer route_api(ServiceContext& context, const ApiRequest& request);

}  // namespace nivo::service
