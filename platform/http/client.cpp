#include "platform/http/client.hpp"

namespace nubo_http {

Response post(const PostRequest&) { throw TransportError("The HTTP client is not available yet"); }

}  // namespace nubo_http
