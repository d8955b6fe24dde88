#include "api/app.hpp"

#include <array>

#include "api/admin/accounts.hpp"
#include "api/admin/org_security_backups.hpp"
#include "api/admin/release_downloads.hpp"
#include "api/assistant_tools/documents.hpp"
#include "api/assistant_tools/farm_records.hpp"
#include "api/assistant_tools/one_card_accounts.hpp"
#include "api/assistant_tools/photo_collection.hpp"
#include "api/assistant_tools/portal_gate.hpp"
#include "api/core_routes.hpp"
#include "api/form_fields.hpp"
#include "api/households_residents/civil_affairs_lists.hpp"
#include "api/households_residents/family_links.hpp"
#include "api/households_residents/household_history.hpp"
#include "api/households_residents/households.hpp"
#include "api/households_residents/houses.hpp"
#include "api/households_residents/population_stats.hpp"
#include "api/households_residents/relation_plan_split_merge.hpp"
#include "api/households_residents/residents.hpp"
#include "api/households_residents/special_list_routes.hpp"
#include "api/households_residents/village_groups.hpp"
#include "api/insurance/insurance_results.hpp"
#include "api/spreadsheets/benefit_history_imports.hpp"
#include "api/spreadsheets/export_import.hpp"
#include "api/spreadsheets/recycle_bin_reports.hpp"
#include "api/storage/text_columns.hpp"
#include "api/village_affairs/data_quality_screen.hpp"
#include "api/village_affairs/grids_disputes.hpp"
#include "api/village_affairs/notices_workbench.hpp"
#include "api/village_affairs/party_organisation.hpp"
#include "api/village_affairs/team_rosters.hpp"
#include "platform/paths.hpp"

namespace vamor::api {
namespace {

void load_signing_secret(App&, const Services& s) { s.load_secret_from_db(); }

// Routes are matched in the order they were added, so where two modules answer the same path the
// one placed earlier wins: the order of both tables is part of what the service answers. The
// signing secret is read from app_settings between the grids and the settings module, so that the
// settings module's secret routes start from the stored value.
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
    ModuleSlot{"export_import", register_export_import},
    ModuleSlot{"accounts", register_accounts},  // /api/op_logs, /api/users
};

constexpr std::array kFeatureModules{
    ModuleSlot{"household_history", register_household_history},  // changes, visits, moves, buildings, attachments
    ModuleSlot{"grids_disputes_dashboard", register_grids_disputes_dashboard},
    ModuleSlot{"load_signing_secret", load_signing_secret},
    ModuleSlot{"org_security_backups", register_org_security_backups},  // organisation, own password, secret, backups, restore, sync
    // notices, to-dos and workbench, with the household events (head change, flags, batch moves)
    ModuleSlot{"notices_workbench_household_events", register_notices_workbench},
    ModuleSlot{"recycle_bin_reports", register_recycle_bin_reports},
    ModuleSlot{"data_quality_screen", register_data_quality_screen},  // duplicates, checkup, analytics screen
    ModuleSlot{"village_groups", register_village_groups},
    ModuleSlot{"farm_records", register_farm_records},
    ModuleSlot{"one_card_accounts", register_one_card_accounts},
    ModuleSlot{"family_links", register_family_links},
    ModuleSlot{"relation_plan_split_merge", register_relation_plan_split_merge},
    ModuleSlot{"party_organisation", register_party_organisation},  // branches, rosters by status, awards
    ModuleSlot{"benefit_history_imports", register_benefit_history_imports},  // benefit history, import kinds, replace import
    ModuleSlot{"team_rosters", register_team_rosters},  // /api/committee_members
    ModuleSlot{"portal_ledger_reimbursements", register_portal},
    ModuleSlot{"documents_templates", register_documents},
    ModuleSlot{"civil_affairs_lists", register_civil_affairs_lists},
    ModuleSlot{"insurance_results", register_insurance_results},
    ModuleSlot{"photo_collection", register_photo_collection},
};
// No step installs a medical-insurance store module from disk: this build links every module in,
// and there is no loadable module format to replace one at run time.

void register_all(std::span<const ModuleSlot> slots, App& app) {
    for (const auto& slot : slots) {
        if (!slot.fn) continue;
        app.set_registering_module(slot.name);
        slot.fn(app, app.services());
    }
    app.set_registering_module({});
}

}  // namespace

App::App(db::StorageSettings storage, std::string env_secret, web::ServerOptions server_options)
    : services_(std::move(storage), std::move(env_secret)), server_(server_options) {}

// A text the database refuses (too long for its column, or holding NUL) is invalid input: it
// answers 422 like any other field error, whichever route wrote it.
void App::add(std::string method, std::string_view pattern, web::Handler handler) {
    routes_.push_back({method, std::string(pattern), registering_});
    // One connection per request: the signed-in user, the route's blocks and its op-log row take turns on it.
    server_.add(std::move(method), pattern, [this, handler = std::move(handler)](web::Request& rq) -> web::Reply {
        const Services::RequestScope one_connection(services_);
        try {
            return handler(rq);
        } catch (const db::TextRefused& e) {
            throw HttpError(422, text_refusal_errors(e));
        }
    });
}

std::span<const ModuleSlot> core_route_groups() { return kCoreRoutes; }
std::span<const ModuleSlot> feature_modules() { return kFeatureModules; }

std::unique_ptr<App> assemble_app(const AppOptions& options) {
    std::string env_secret = platform::env_text("VAMOR_JWT_SECRET");
    db::StorageSettings storage = options.storage ? *options.storage : db::storage_settings_from_env();
    auto app = std::make_unique<App>(std::move(storage), std::move(env_secret), options.server);
    register_all(kCoreRoutes, *app);
    register_all(kFeatureModules, *app);
    // The tables, columns and indexes the modules added are there before the first request.
    app->services().run_schema_steps();
    return app;
}

}  // namespace vamor::api
