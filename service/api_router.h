#pragma once

#include "service/api_types.h"
#include "service/service_context.h"

namespace nivo::service {

// The largest body an endpoint reads; a larger request is refused before
// its body is read.
std::size_t body_limit_for(const std::string& endpoint);

// Runs the endpoint named by the request, with the access rules applied first.
ApiAnswer route_api(ServiceContext& context, const ApiRequest& request);

}  // namespace nivo::service
