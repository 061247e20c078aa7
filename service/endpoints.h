/*
 * Declares the handlers behind the API, which share one signature: the service's context and one
 * parsed request go in, and a status with a JSON body comes out. They are ordinary blocking
 * functions. The HTTP service calls the router either on the connection's own executor or, for
 * slow endpoints, on a worker pool, so two handlers may run at the same time.
 */
#pragma once

#include "service/api_types.h"
#include "service/service_context.h"

namespace nivo::service {

// Each endpoint answers one "/api/<name>.php" for every method it knows; the
// router has already checked that a session exists where one is needed.
ApiAnswer me_endpoint(ServiceContext& context, const ApiRequest& request);
ApiAnswer login_endpoint(ServiceContext& context, const ApiRequest& request);
ApiAnswer logout_endpoint(ServiceContext& context, const ApiRequest& request);
ApiAnswer profile_endpoint(ServiceContext& context, const ApiRequest& request);
ApiAnswer search_endpoint(ServiceContext& context, const ApiRequest& request);
ApiAnswer drivers_endpoint(ServiceContext& context, const ApiRequest& request);
ApiAnswer users_endpoint(ServiceContext& context, const ApiRequest& request);
ApiAnswer invites_endpoint(ServiceContext& context, const ApiRequest& request);
ApiAnswer register_endpoint(ServiceContext& context, const ApiRequest& request);
ApiAnswer plan_endpoint(ServiceContext& context, const ApiRequest& request);
ApiAnswer shift_tabs_endpoint(ServiceContext& context, const ApiRequest& request);
ApiAnswer chat_endpoint(ServiceContext& context, const ApiRequest& request);
ApiAnswer chat_read_endpoint(ServiceContext& context, const ApiRequest& request);
ApiAnswer chat_unread_endpoint(ServiceContext& context, const ApiRequest& request);
ApiAnswer schedules_endpoint(ServiceContext& context, const ApiRequest& request);

// The shared refusal of an unknown method. Uploads and media, which are answered outside the
// router, return it too, ahead of the refusal for a missing session.
ApiAnswer method_not_allowed();

}  // namespace nivo::service
