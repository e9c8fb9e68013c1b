// The skeleton of an HTTP request to one base URL: where to connect and the request target.
#pragma once

#include <string_view>

#include "core/base/error.h"
#include "core/endpoint/url.h"
#include "core/transport/https_client.h"

namespace norvalet::transport {

inline const ErrorKind kErrBadTarget{"endpoint: 请求路径或查询含无效字符"};

// A request to base: the base URL's scheme ("https", or "http" for a loopback host), host and
// port, and the target made of the base URL's path without its trailing "/", then path (which
// starts with "/"), then "?" and query when the query is not empty. path and query must already
// be escaped.
Result<HttpsRequest> NewRequest(std::string_view method, const endpoint::URL& base,
                                std::string_view path, std::string_view query = {});

}  // namespace norvalet::transport
