#pragma once

#include <optional>
#include <string>

// What keeps other web pages out of the development backend. It listens on the loopback address,
// but a browser on this machine lets any page send it requests: a page whose own name is made to
// resolve to 127.0.0.1 (DNS rebinding) sends its own name as Host, and a cross-origin form or
// "text/plain" POST gets through without the browser asking the server first.
namespace kestrova::devbackend {

// Whether a Host header names this server: 127.0.0.1 or localhost with `port` (the port may be
// left out only when it is 80, as clients then do).
bool names_this_server(const std::optional<std::string>& host, int port);

// Whether a Content-Type is JSON ("application/json", parameters such as a charset allowed), which
// a page can send to another origin only when the server allows it, and this one never does.
bool is_json_content_type(const std::optional<std::string>& content_type);

}  // namespace kestrova::devbackend
