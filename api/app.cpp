#include "api/app.hpp"

#include <array>

#include "api/admin/accounts.hpp"
#include "api/households_residents/household_history.hpp"
#include "api/households_residents/civil_affairs_lists.hpp"
#include "api/core_routes.hpp"
#include "api/households_residents/houses.hpp"
#include "api/households_residents/households.hpp"
#include "api/admin/release_downloads.hpp"
#include "api/households_residents/population_stats.hpp"
#include "api/households_residents/residents.hpp"
#include "api/households_residents/special_list_routes.hpp"
#include "api/households_residents/village_groups.hpp"
#include "platform/paths.hpp"

namespace vamor::api {
namespace {

void load_signing_secret(App&, const Services& s) { s.load_secret_from_db(); }

// Core routes, in the order a request is matched against them.
constexpr std::array kCoreRoutes{
    ModuleSlot{"health", register_health},
    ModuleSlot{"release_downloads", register_release_downloads},
    ModuleSlot{"login", register_login},
    ModuleSlot{"me", register_me},
    ModuleSlot{"stats", register_stats},
    ModuleSlot{"houses", register_houses},
    ModuleSlot{"households", register_households},  // list, dossier, then the writes
    ModuleSlot{"residents", register_residents},
    // veterans, party_members, dibao_households, tekun_households, disabled_persons
    ModuleSlot{"special_lists", register_special_list_routes},
    ModuleSlot{"check_id_card", register_check_id_card},  // /api/check/id_card
    ModuleSlot{"check_household_no", register_check_household_no},
    ModuleSlot{"export_import", nullptr},
    ModuleSlot{"accounts", register_accounts},  // /api/op_logs, /api/users
};

// Feature modules in their fixed registration order. The signing secret is read from app_settings
// after batch3, so that batch4's secret routes start from the stored value.
constexpr std::array kFeatureModules{
    ModuleSlot{"batch2", register_batch2},
    ModuleSlot{"batch3", nullptr},
    ModuleSlot{"load_secret_from_db", load_signing_secret},
    ModuleSlot{"batch4", nullptr},
    ModuleSlot{"batch6", nullptr},
    ModuleSlot{"batch7", nullptr},
    ModuleSlot{"batch8", nullptr},
    ModuleSlot{"batch9", register_village_groups},
    ModuleSlot{"batch10", nullptr},
    ModuleSlot{"batch11", nullptr},
    ModuleSlot{"batch13", nullptr},
    ModuleSlot{"batch14", nullptr},
    ModuleSlot{"batch16", nullptr},
    ModuleSlot{"batch17", nullptr},
    ModuleSlot{"batch18", nullptr},
    ModuleSlot{"batch19_portal", nullptr},
    ModuleSlot{"batch20_docs", nullptr},
    ModuleSlot{"batch21_civil", register_civil_affairs},
    ModuleSlot{"batch_yibao", nullptr},
    ModuleSlot{"batch22_photo_collect", nullptr},
};
// No step installs a medical-insurance store module from disk: this build links every module in,
// and there is no loadable module format to replace one at run time.

void register_all(std::span<const ModuleSlot> slots, App& app) {
    for (const auto& slot : slots)
        if (slot.fn) slot.fn(app, app.services());
}

}  // namespace

App::App(db::StorageSettings storage, std::string env_secret, web::ServerOptions server_options)
    : services_(std::move(storage), std::move(env_secret)), server_(server_options) {}

void App::add(std::string method, std::string_view pattern, web::Handler handler) {
    server_.add(std::move(method), pattern, std::move(handler));
}

std::span<const ModuleSlot> core_route_groups() { return kCoreRoutes; }
std::span<const ModuleSlot> feature_modules() { return kFeatureModules; }

std::unique_ptr<App> assemble_app(const AppOptions& options) {
    std::string env_secret = platform::env_text("VAMOR_JWT_SECRET");
    db::StorageSettings storage = options.storage ? *options.storage : db::storage_settings_from_env();
    auto app = std::make_unique<App>(std::move(storage), std::move(env_secret), options.server);
    register_all(kCoreRoutes, *app);
    register_all(kFeatureModules, *app);
    return app;
}

}  // namespace vamor::api
