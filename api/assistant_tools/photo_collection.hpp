// Photos that cadres take with the phone app for meetings (the meeting and its sign-in book),
// household visits and village projects: stored once in the upload folder, listed by month and
// subject, previewed, downloaded and deleted; repeated uploads of one photo are stored once.
#pragma once

#include "api/app.hpp"

namespace vamor::api {

// GET /api/photo-collections/meta, POST /api/photo-collections/subjects,
// GET /api/photo-collections/months, GET|POST /api/photo-collections,
// GET /api/photo-collections/{pid}/preview and /download, DELETE /api/photo-collections/{pid};
// and the schema step of the two tables.
void register_photo_collection(App& app, const Services& s);

}  // namespace vamor::api
