#include "backend/app/modules.hpp"

#include "backend/access/sessions.hpp"
#include "backend/access/users.hpp"
#include "backend/documents/routers.hpp"
#include "backend/routers/access_routers.hpp"
#include "backend/routers/joint_sketch.hpp"
#include "backend/routers/pldx_import.hpp"
#include "backend/pdf_export/sketch_engine.hpp"
#include "backend/records/asme_aws.hpp"
#include "backend/records/catalogues.hpp"
#include "backend/records/schema_upgrade.hpp"
#include "backend/routers/catalogues.hpp"
#include "backend/records/folders.hpp"
#include "backend/routers/folders.hpp"
#include "backend/records/wpqr.hpp"
#include "backend/records/wps.hpp"
#include "backend/routers/settings.hpp"

namespace tavrin::app {

const std::vector<RouterEntry>& api_routers() {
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
        {"welders router", "/api/welders", nullptr},
        {"qualifications router", "/api/welders/{welder_id}/qualifications", nullptr},
        {"qualification batch router", "/api/qualifications", nullptr},
        {"qualification calculation router", "/api/qualifications", nullptr},
        {"WPQR router", "/api/wpqr", documents::mount_wpqr},
        {"ASME WPS router", "/api/asme-wps", documents::mount_asme_wps},
        {"ASME PQR router", "/api/asme-pqr", documents::mount_asme_pqr},
        {"AWS WPS router", "/api/aws-wps", documents::mount_aws_wps},
        {"AWS PQR router", "/api/aws-pqr", documents::mount_aws_pqr},
        {"ASME WPQ router", "/api/asme-wpq", nullptr},
        {"ASME WOPQ router", "/api/asme-wopq", nullptr},
        {"backup router", "/api/backup", nullptr},
        {"authentication router", "/api/auth", routers::mount_auth},
        {"roles router", "/api/roles", routers::mount_roles},
        {"encryption router", "/api/encryption", nullptr},
        {"notifications router", "/api/notifications", nullptr},
        {"audit router", "/api/audit", routers::mount_audit},
        {"statistics router", "/api/stats", documents::mount_stats},
        {"document lists router", "/api/documents", documents::mount_document_lists},
    };
    return routers;
}

void register_schema() {
    access::register_access_tables();
    records::register_folder_tables();
    records::register_wps_tables();
    records::register_wpqr_tables();
    records::register_asme_aws_tables();
    records::register_catalogue_tables();
    records::register_schema_upgrade();
}

void install_access(http::Router& router) { access::install_guards(router); }

void configure_modules() {
    // The PDFs draw parametric joints with the same engine and renderer as the sketch API.
    pdf::set_joint_svg_renderer(pdf::engine_joint_svg);
}

}  // namespace tavrin::app
