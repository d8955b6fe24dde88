// Release downloads, open without sign-in: the phone app's package and the PC client's installers
// with their version descriptions, served from the release folders on the local network.
#pragma once

#include "api/app.hpp"

namespace vamor::api {

// GET /api/app/version, /api/app/apk, /api/pc/version and /api/pc/download/{item_id}. File names
// from a request or from version.json reach only files inside their release folder (else 404).
void register_release_downloads(App& app, const Services& s);

}  // namespace vamor::api
