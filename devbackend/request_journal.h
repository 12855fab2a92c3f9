#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "devbackend/dev_request.h"

namespace kestrova::devbackend {

// Everything the agent sent to the API, for tests and demos to read back, and the canned replies
// planted to stand in for an awkward backend. Secrets are not kept: the credentials of
// Authorization headers and the values of fields named like "password" are replaced by
// "[redacted]" (the marketplace keeps session passwords for the admin interface itself).
// Safe to use from the server's threads at once.
// "Bearer [redacted]" for "Bearer {token}": the scheme stays, the credential goes.
std::string redacted_authorization(const std::string& value);

class RequestJournal {
  public:
    struct Override {
        std::string method;
        std::string path;  // the raw path, e.g. "/api/gpus/"
        DevReply reply;
        int remaining = -1;  // replies left; -1: until cleared
    };

    void record(const DevRequest& request, const std::string& received_at, int status);
    ordered_json entries() const;
    void clear();

    void add_override(Override override_entry);
    void clear_overrides();
    // The canned reply for this request, if one is planted; uses it up once.
    std::optional<DevReply> take_override(const DevRequest& request);

  private:
    mutable std::mutex mutex_;
    ordered_json entries_ = ordered_json::array();
    std::vector<Override> overrides_;
};

}  // namespace kestrova::devbackend
