/*
 * Joins the feature modules to the application: one table lists the routers with their prefixes
 * and mount functions, and the other functions register the tables and set-up steps, install the
 * access guards and attach start-up and shut-down hooks. Opening the database or answering a
 * request is not done here. Order carries meaning, both in the router table, where several entries
 * share a prefix, and in the schema steps, where later ones build on tables registered before
 * them.
 */
#include "backend/app/modules.hpp"

#include "backend/access/sessions.hpp"
#include "backend/access/users.hpp"
#include "backend/app/application.hpp"
#include "backend/backup/backup.hpp"
#include "backend/db/list_support.hpp"
#include "backend/documents/asme_wpq.hpp"
#include "backend/documents/routers.hpp"
#include "backend/routers/access_routers.hpp"
#include "backend/routers/backup.hpp"
#include "backend/routers/joint_sketch.hpp"
#include "backend/routers/pldx_import.hpp"
#include "backend/pdf_export/sketch_engine.hpp"
#include "backend/records/asme_aws.hpp"
#include "backend/records/asme_wpq.hpp"
#include "backend/records/catalogues.hpp"
#include "backend/records/samples.hpp"
#include "backend/records/schema_upgrade.hpp"
#include "backend/routers/catalogues.hpp"
#include "backend/records/folders.hpp"
#include "backend/routers/folders.hpp"
#include "backend/records/wpqr.hpp"
#include "backend/records/wps.hpp"
#include "backend/routers/settings.hpp"
#include "backend/records/welders.hpp"
#include "backend/routers/notifications.hpp"
#include "backend/routers/qualifications.hpp"
#include "backend/routers/welders.hpp"

namespace tavrin::app {

const std::vector<RouterEntry>& api_routers() {
    // Place in this list decides who gets a request first when two routers share a prefix: for
    // /api/wps the .pldx import comes before the WPS router, and the WPS PDF router after both.
    // Moving an entry can therefore change which handler answers a path. The list is built once,
    // on the first call, so the returned reference stays valid for the rest of the run.
    static const std::vector<RouterEntry> routers = {
        {"joint sketch router", "", routers::mount_joint_sketch},
        {"WPS router: .pldx import", "/api/wps", routers::mount_pldx_import},
        {"WPS router", "/api/wps", documents::mount_wps},
        {"folders router", "/api/folders", routers::mount_folders},
        {"settings router", "/api/settings", routers::mount_settings},
        {"base metals router", "/api/materials", routers::mount_materials},
        {"filler metals router", "/api/filler-metals", routers::mount_filler_metals},
        {"shielding gases router", "/api/gases", routers::mount_gases},
        {"WPS PDF router", "/api/wps", documents::mount_wps_pdf},
        {"WPQR PDF router", "/api/wpqr", documents::mount_wpqr_pdf},
        {"welders router", "/api/welders", routers::mount_welders},
        {"qualifications router", "/api/welders/{welder_id}/qualifications", routers::mount_qualifications},
        {"qualification batch router", "/api/qualifications", routers::mount_qualification_batch},
        {"qualification calculation router", "/api/qualifications", routers::mount_qualification_calculation},
        {"WPQR router", "/api/wpqr", documents::mount_wpqr},
        {"ASME WPS router", "/api/asme-wps", documents::mount_asme_wps},
        {"ASME PQR router", "/api/asme-pqr", documents::mount_asme_pqr},
        {"AWS WPS router", "/api/aws-wps", documents::mount_aws_wps},
        {"AWS PQR router", "/api/aws-pqr", documents::mount_aws_pqr},
        {"ASME WPQ router", "/api/asme-wpq", documents::mount_asme_wpq},
        {"ASME WOPQ router", "/api/asme-wopq", documents::mount_asme_wopq},
        {"backup router", "/api/backup", routers::mount_backup},
        {"authentication router", "/api/auth", routers::mount_auth},
        {"roles router", "/api/roles", routers::mount_roles},
        {"encryption router", "/api/encryption", routers::mount_encryption},
        {"notifications router", "/api/notifications", routers::mount_notifications},
        {"audit router", "/api/audit", routers::mount_audit},
        {"statistics router", "/api/stats", documents::mount_stats},
        {"document lists router", "/api/documents", documents::mount_document_lists},
    };
    return routers;
}

// Tables go first, then the upgrade and the list indexes; sample seeding is last, so that its rows
// find the finished tables.
void register_schema() {
    access::register_access_tables();
    records::register_folder_tables();
    records::register_wps_tables();
    records::register_wpqr_tables();
    records::register_asme_aws_tables();
    records::register_catalogue_tables();
    records::register_welder_tables();
    records::register_asme_wpq_tables();
    records::register_schema_upgrade();
    // After the upgrade: some list indexes cover columns that older tables gain there.
    documents::register_list_indexes();
    records::register_sample_seeding();
}

void install_access(http::Router& router) { access::install_guards(router); }

void configure_modules() {
    // The PDFs draw parametric joints with the same engine and renderer as the sketch API.
    pdf::set_joint_svg_renderer(pdf::engine_joint_svg);
    backup::ignore_file_size_signal();
    // The start-up backup is attached ahead of the indexer, and at shutdown the indexer's stop is
    // attached ahead of the backup. Taken in this order, neither backup overlaps with a running
    // indexer. Keep the two pairs mirrored when adding a hook that writes to the database.
    on_startup("startup backup", backup::startup_backup);
    on_startup("search window indexer", db::start_window_indexer);
    on_shutdown("search window indexer", db::stop_window_indexer);
    on_shutdown("shutdown backup", backup::shutdown_backup);
}

}  // namespace tavrin::app
