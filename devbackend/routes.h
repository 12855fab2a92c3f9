#pragma once

#include "devbackend/dev_request.h"
#include "devbackend/marketplace.h"
#include "devbackend/request_journal.h"

namespace kestrova::devbackend {

// The marketplace API under /api: what the agent talks to.
DevReply handle_api(Marketplace& marketplace, const DevRequest& request);

// The admin interface under /admin: set up owners, GPUs and sessions, complete sessions, switch
// list shapes, plant canned replies and read back everything the agent sent.
DevReply handle_admin(Marketplace& marketplace, RequestJournal& journal, const DevRequest& request);

}  // namespace kestrova::devbackend
