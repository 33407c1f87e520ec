/*
 * Registers the line view's HTTP routes: embedded page files, JSON queries on the results database
 * and a stream of server-sent events. A JSON request goes through json_route, which lends the
 * worker thread's connection to a query function and turns its result or exception into a
 * response. Event streams bypass the database and take their events from the hub, which they join
 * at the start and leave at the end. The routes keep a reference to the hub, so it must outlive
 * the server. Registration order matters, because httplib uses the first pattern that matches.
 */
#include "line_server.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "line/line_db.h"
#include "line/line_params.h"
#include "line/line_time.h"
#include "line/rf_query.h"
#include "line/stations.h"
#include "line/yield_query.h"
#include "page_assets.h"

namespace linetool {

namespace {

using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// Each worker thread's own connection (Qt SQL's rule), opened at its first
// request and opened again after a failure.
thread_local std::unique_ptr<line::LineDb> thread_db;

// Sent with page files, JSON answers and event streams alike; no-store keeps browsers from showing
// old figures after a reload.
void common_headers(httplib::Response& res) {
  res.set_header("Cache-Control", "no-store");
  res.set_header("X-Content-Type-Options", "nosniff");
}

void send_json(httplib::Response& res, int status, const Json& body) {
  res.status = status;
  common_headers(res);
  res.set_content(body.dump() + "\n", "application/json");
}

void send_error(httplib::Response& res, int status, const std::string& message) {
  send_json(res, status, Json{{"error", message}});
}

using Answer = std::function<Json(line::LineDb&, const line::Params&)>;

// A JSON route: a bad parameter is 400, a database that fails 503 (the
// thread's connection then opened anew at its next request).
httplib::Server::Handler json_route(const results::ResultsUrl& url, Answer answer) {
  // The URL and the query function are copied into the handler, since it runs long after
  // json_route has returned.
  return [url, answer](const httplib::Request& req, httplib::Response& res) {
    try {
      // One connection per thread serves all JSON routes, so they must all be given the same URL.
      // If opening throws, the pointer stays empty and the thread's next request tries again.
      if (!thread_db) thread_db = std::make_unique<line::LineDb>(url);
      send_json(res, 200, answer(*thread_db, req.params));
    } catch (const line::ParamError& error) {
      // A bad parameter says nothing about the connection, so it is kept.
      send_error(res, 400, error.what());
    } catch (const line::LineError& error) {
      thread_db.reset();
      send_error(res, 503, error.what());
    }
  };
}

void add_page(httplib::Server& server) {
  for (std::size_t i = 0; i < page::kAssetCount; ++i) {
    const page::Asset& asset = page::kAssets[i];
    const std::string name = asset.name;
    // index.html is served at "/" alone; a request for "/index.html" falls through to the 404
    // route.
    const std::string path = name == "index.html" ? "/" : "/" + name;
    // The reference is to the element of kAssets, not to a loop local, so it stays valid after the
    // loop.
    server.Get(path, [&asset](const httplib::Request&, httplib::Response& res) {
      common_headers(res);
      // the page's own files only: no script, style or picture from elsewhere
      res.set_header("Content-Security-Policy",
                     "default-src 'self'; img-src 'self' data:; object-src 'none'; frame-ancestors 'none'");
      res.set_content(reinterpret_cast<const char*>(asset.bytes), asset.size,
                      std::string(asset.type) + "; charset=utf-8");
    });
  }
}

void add_events(httplib::Server& server, line::EventHub& hub) {
  server.Get("/api/events", [&hub](const httplib::Request& req, httplib::Response& res) {
    // Checked before joining, so that a refused request takes no place in the hub.
    if (!req.params.empty()) return send_error(res, 400, req.params.begin()->first + ": no such parameter here");
    const std::shared_ptr<line::EventClient> client = hub.join();
    if (!client) return send_error(res, 503, "too many event streams open; try again later");
    common_headers(res);
    res.set_chunked_content_provider(
        "text/event-stream",
        [client](std::size_t offset, httplib::DataSink& sink) {
          // The offset counts the bytes already sent, so it is 0 only on the first call. The
          // greeting tells the browser to reconnect after 2000 ms.
          if (offset == 0) {
            const std::string hello = "retry: 2000\n: connected\n\n";
            return sink.write(hello.data(), hello.size());
          }
          const auto events = client->take(15s);
          // No result ends the stream, whereas an empty list only means there is nothing to send
          // yet and leads to a keep-alive comment, which event clients ignore.
          if (!events) return false;
          if (events->empty()) {
            const std::string keep_alive = ": keep-alive\n\n";
            return sink.write(keep_alive.data(), keep_alive.size());
          }
          for (const std::string& event : *events) {
            // Events are written as the hub gives them, with no framing added. A failed write
            // means the client is gone, and returning false ends the stream.
            if (!sink.write(event.data(), event.size())) return false;
          }
          return true;
        },
        [&hub, client](bool) { hub.leave(client); });
  });
}

}  // namespace

void add_routes(httplib::Server& server, const results::ResultsUrl& url, line::EventHub& hub) {
  add_page(server);
  server.Get("/api/stations", json_route(url, [](line::LineDb& db, const line::Params& params) {
               // Parameters are checked against the names this route accepts. The time is read
               // once, so the query's window and its "now" agree.
               const line::Query query = line::checked_query(params, {"since"}, line::now_ms());
               return line::stations_json(db, query.now_ms, query.since_ms);
             }));
  server.Get("/api/yield", json_route(url, [](line::LineDb& db, const line::Params& params) {
               return line::yield_json(db, line::checked_query(params, {"since", "family"}, line::now_ms()));
             }));
  server.Get("/api/pareto", json_route(url, [](line::LineDb& db, const line::Params& params) {
               return line::pareto_json(db, line::checked_query(params, {"since", "family"}, line::now_ms()));
             }));
  server.Get("/api/rf", json_route(url, [](line::LineDb& db, const line::Params& params) {
               return line::rf_json(db, line::checked_query(params, {"item", "family", "since"}, line::now_ms(), true));
             }));
  add_events(server, hub);
  // anything else: JSON answers, as the API's own
  server.Get(".*", [](const httplib::Request& req, httplib::Response& res) {
    // Must stay the last GET route, as its pattern would otherwise take the requests of those
    // registered after it.
    send_error(res, 404, "no such path: " + req.path);
  });
  const httplib::Server::Handler refuse = [](const httplib::Request& req, httplib::Response& res) {
    // HTTP requires a 405 answer to list the allowed methods; httplib serves HEAD through the GET
    // routes.
    res.set_header("Allow", "GET, HEAD");
    send_error(res, 405, req.method + ": the line view is read-only (GET, HEAD)");
  };
  server.Post(".*", refuse);
  server.Put(".*", refuse);
  server.Patch(".*", refuse);
  server.Delete(".*", refuse);
  server.Options(".*", refuse);
}

}  // namespace linetool
