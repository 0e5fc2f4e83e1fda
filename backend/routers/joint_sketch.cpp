/*
 * Answers the joint sketch requests by turning the query string into a JointQuery and handing it
 * to the drawing code. read_query serves the SVG, DXF and vertex routes alike, so one query
 * describes the same joint in each of them. The SVG route asks for a finished document, while the
 * DXF and vertex routes configure a design first and derive their output from it. No handler here
 * touches the database.
 */
#include "backend/routers/joint_sketch.hpp"

#include <string>

#include "backend/http/errors.hpp"
#include "backend/joint_sketch/joint_sketch.hpp"
#include "joint_design_engine/engine.hpp"
#include "joint_design_engine/extract_vertices.hpp"

namespace tavrin::routers {

namespace {

struct JointQuery {
    std::string design_type;
    std::string component1;
    std::string component2;
    bool display_dimensions = true;
    joint::ParamMap params;
};

JointQuery read_query(const http::Request& rq) {
    JointQuery q;
    q.design_type = rq.query("design_type").value_or("FilletWeld");
    q.component1 = rq.query("component1").value_or("Plate");
    q.component2 = rq.query("component2").value_or("I");
    q.display_dimensions = rq.query_bool("display_dimensions", true).value_or(true);
    q.params = joint_sketch::collect_params(rq.query_items);
    return q;
}

}  // namespace

void mount_joint_sketch(http::Router& router) {
    using http::Guard;
    using http::Request;
    using http::Response;

    router.add("GET", "/api/joint-svg", Guard::login(), [](Request& rq) {
        JointQuery q = read_query(rq);
        dxf::Document doc = joint_sketch::build_joint_doc(q.design_type, q.component1, q.component2, q.params,
                                                          q.display_dimensions);
        return Response::text(joint_sketch::render_joint_svg(doc), "image/svg+xml");
    });

    router.add("GET", "/api/joint-dxf", Guard::login(), [](Request& rq) {
        JointQuery q = read_query(rq);
        auto design = joint_sketch::configure_drawable(q.design_type, q.component1, q.component2, q.params);
        std::string dxf = joint::create_dxf_document(*design, q.display_dimensions).to_dxf_string();
        Response r = Response::text(std::move(dxf), "application/dxf");
        r.header("Content-Disposition", "attachment; filename=joint_design.dxf");
        return r;
    });

    // max_import_bytes() is called once, while the routes are mounted, so the limit stays fixed
    // for the life of the route.
    router.add_upload("POST", "/api/joint-import", Guard::login(), http::Upload{joint_sketch::max_import_bytes()},
                      [](Request& rq) {
        const http::UploadedFile& file = rq.require_file("file");
        return Response::json(joint_sketch::import_drawing(file.filename, file.content));
    });

    router.add("GET", "/api/joint-vertices", Guard::login(), [](Request& rq) {
        JointQuery q = read_query(rq);
        // display_dimensions is read with the rest of the query but plays no part in the vertices.
        auto design = joint_sketch::configure_drawable(q.design_type, q.component1, q.component2, q.params);
        return Response::json(joint::extract_vertices(*design));
    });

    router.add("GET", "/api/joint-meta", Guard::login(),
               [](Request&) { return Response::json(joint_sketch::joint_meta()); });
}

}  // namespace tavrin::routers
