// /api/backup: status, making and verifying backups, the verification log, settings, the list,
// restore and deletion. Making, verifying and restoring block for their whole duration on the
// server's worker thread of the request; other requests are served meanwhile.
#include "backend/routers/backup.hpp"

#include "backend/backup/backup.hpp"
#include "backend/http/validation.hpp"

namespace tavrin::routers {

using http::Guard;
using http::HttpError;
using http::Request;
using http::Response;
using json = nlohmann::ordered_json;

namespace {

// Permission asked of the routes that make, change, verify, restore or delete backups; the status,
// the log, the list and reading the settings need only a login.
constexpr const char* kManage = "backup.manage";

// BackupSettingsUpdate: every member optional; present and not null means "apply".
json read_settings_update(const Request& rq) {
    // Runs before the stored settings are touched, so a member of the wrong kind ends the request
    // with nothing applied.
    auto body = rq.json_object();
    http::ValidationError errors;
    json update = json::object();
    // Copies one member into update after coercing it to the wanted kind. A bad value only adds to
    // errors, so the later members are still looked at.
    auto take = [&](const char* name, db::Kind kind) {
        auto it = body.find(name);
        // An absent member and an explicit null both leave the key out of update, which keeps the
        // stored setting as it is.
        if (it == body.end() || it->is_null()) return;
        if (auto v = http::coerce(*it, kind, json::array({"body", name}), errors)) update[name] = *v;
    };
    take("backup_path", db::Kind::Text);
    take("interval", db::Kind::Text);
    take("retention_days", db::Kind::Int);
    take("backup_on_exit", db::Kind::Bool);
    // Thrown after all four members are read, so one answer names every wrong member.
    if (!errors.empty()) throw errors;
    return update;
}

}  // namespace

void mount_backup(http::Router& router) {
    auto r = router.scope("/api/backup");

    r.get("/status", Guard::login(), [](Request&) { return Response::json(backup::get_backup_status()); });

    r.post("/now", Guard::permission_(kManage), [](Request&) {
        auto result = backup::create_backup_and_verify();
        // Only a JSON true counts as success; a missing key compares unequal and takes the error
        // path too. That path needs the error member to be a string, since get<std::string>()
        // throws on another type.
        if (result["success"] != true) throw HttpError(500, result["error"].get<std::string>());
        return Response::json(result);
    });

    r.get("/verification-log", Guard::login(), [](Request& rq) {
        // The bounds keep the value well inside a 32-bit int, so the cast below loses nothing.
        // Without the parameter the limit is 50.
        auto limit = *rq.query_int("limit", 50, -1000000, 1000000);
        return Response::json(backup::read_verification_log(static_cast<int>(limit)));
    });

    r.get("/settings", Guard::login(), [](Request&) { return Response::json(backup::load_backup_settings()); });

    r.put("/settings", Guard::permission_(kManage), [](Request& rq) {
        auto update = read_settings_update(rq);
        // The callback edits the settings object handed to it and writes just the members present
        // in update. A refused value leaves by exception through update_backup_settings.
        return Response::json(backup::update_backup_settings([&](json& settings) {
            if (update.contains("backup_path")) {
                auto path = update["backup_path"].get<std::string>();
                // The path is checked before it is assigned, and the reason for a refusal goes
                // into the 400 text.
                auto [ok, message] = backup::validate_backup_path(path);
                if (!ok) throw HttpError(400, "Backup path not writable: " + message);
                settings["backup_path"] = path;
            }
            if (update.contains("interval")) {
                auto v = update["interval"].get<std::string>();
                // The match is exact and case-sensitive: "daily" passes, "Daily" answers 400.
                if (v != "never" && v != "on_start" && v != "daily" && v != "weekly" && v != "manual")
                    throw HttpError(400, "Invalid interval");
                settings["interval"] = v;
            }
            if (update.contains("retention_days")) {
                // 0 and negative numbers answer 400; 1 is the smallest retention accepted.
                if (update["retention_days"].get<long long>() < 1) throw HttpError(400, "retention_days must be >= 1");
                settings["retention_days"] = update["retention_days"];
            }
            if (update.contains("backup_on_exit")) settings["backup_on_exit"] = update["backup_on_exit"];
        }));
    });

    r.get("/list", Guard::login(), [](Request&) { return Response::json(backup::list_backups()); });

    r.post("/restore/{filename}", Guard::permission_(kManage), [](Request& rq) {
        // A single false stands for both a missing and an invalid file, so the answer is 400 for
        // either.
        if (!backup::restore_backup(rq.path_str("filename")))
            throw HttpError(400, "Restore failed — backup file not found or invalid");
        return Response::json({{"restored", true}});
    });

    r.post("/{filename}/verify", Guard::permission_(kManage), [](Request& rq) {
        auto report = backup::verify_backup(rq.path_str("filename"));
        // Only these two errors turn into an HTTP error. A backup that fails for another reason
        // still answers 200, with the failure listed in the report, so clients must read the
        // report and not just the status.
        for (const auto& e : report["errors"]) {
            if (e == "not_found") throw HttpError(404, "Backup file not found");
            if (e == "invalid_filename") throw HttpError(400, "Invalid backup filename");
        }
        return Response::json(report);
    });

    r.del("/{filename}", Guard::permission_(kManage), [](Request& rq) {
        // As with restoring, one false covers two causes, but here the answer is 404.
        if (!backup::delete_backup(rq.path_str("filename")))
            throw HttpError(404, "Backup file not found or invalid filename");
        return Response::json({{"deleted", true}});
    });
}

}  // namespace tavrin::routers
