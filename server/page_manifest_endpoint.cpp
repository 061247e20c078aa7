#include "server/page_manifest_endpoint.h"

namespace nivo {

HttpResponse serve_page_manifest(const ServerState&) {
  // The manifest comes with the page updater.
  return empty_response(boost::beast::http::status::service_unavailable);
}

}  // namespace nivo
