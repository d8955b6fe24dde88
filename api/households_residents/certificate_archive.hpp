// Two read-only views over the attachments: the certificate archive of residents' and households'
// documents, and the search over image attachments for thumbnail grids.
#pragma once

#include "api/app.hpp"

namespace vamor::api {

// GET /api/cert-archive and GET /api/images/search. Registered by the civil-affairs lists.
void register_certificate_archive(App& app, const Services& s);

}  // namespace vamor::api
