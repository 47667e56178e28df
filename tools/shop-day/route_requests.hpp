#pragma once
// Every route is an operation of the day: a row here for every row of the program's route table
// (found by its handler's name), saying how to build a well-formed request of it from what exists
// at that moment (the jobs, presets, parts, designer documents, uploads and queue items the day
// made, an AutoPrep artboard made for it), the answer it must get while no fault is on, whether the
// day may send it at all, and which fields its body needs (the malformed requests drop each of
// them or give it a wrong type; a row whose path names something is also asked for something that
// is not there). The route-call step draws a row of the route table and sends both.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/route_table.hpp"
#include "util/json.hpp"

namespace tollmark::shopday {

// What a row's body is: JSON with the words filled, or bytes of a kind the route takes (a design's
// tile, deflated; a PNG picture; a font file; a form of one PDF of the day's).
enum class BodyKind { Json, Tile, Png, Font, PdfForm };

// A malformed value of a body field (or of the query, `field` "?name") that breaks the route's rules:
// a name that is empty, too long, `..`, a reserved Windows name or holds a slash; a path outside the
// program's folders or on a share. The answer must be a 4xx JSON with a code, and nothing looked at.
struct BadValue {
  std::string field;
  Json value;
  std::string variant;
  // Sent from a LAN device alone: from this PC the value may be taken (a folder this PC chooses).
  bool lan_only = false;
};

// Whether the day sends a route's requests: it may; only from this PC; never, because the day
// meets what it does in its own way (its kills and restarts end and start the program).
enum class Sending { Day, ThisPcOnly, MetByDay };

struct RouteRow {
  std::string handler;
  std::string method;  // the method sent ("": the route's first)
  // The target: the route's path with its parameters filled (empty: the route's own path) and a
  // query. Words in braces name what exists: {job} a job of the day, {ready_job} one through the
  // line, {deletable_job} one no queue item holds, {group} a part group made in {part},
  // {new_doc} a designer document made for the request, {version} a version made of {doc},
  // {exported} an artboard with an element, exported, {preset}, {part}, {doc}, {upload}, {queue},
  // {artboard} (one made for the request), {elem} (an element
  // of a PDF on an artboard made for it, which {artboard} then names), {customer}, {folder} (a folder of the line), {step} (the
  // step's index), {volume} (an alert volume drawn by the step), {art_folder}, {art_file} and
  // {art_path} (the line's art folder, a PDF in it and its path), {art_set} (that PDF with settings
  // saved for it), {template} (a designer part template made for it), {tile} (a tile put on
  // {new_doc}), {tiled_version} (a version of {new_doc} made after its tile), {pictured} (a version
  // of {doc} with its front picture), {font} (a font the designer lists), {ripped} (the path of a
  // ripped file in a printer folder), {ap_file} (an AutoPrep upload of a PDF), {ap_done} (one
  // prepared), {prep_temp} (a Prepare upload of a PDF), {prep_placed} (one placed on its artboard), {picture_elem} (an element of a picture on
  // an artboard made for it, which {artboard} then names), {mask_png} (a picture as a data URL),
  // {library_item} (an item of the designer's library), {place_job} (a placement of it on
  // {new_doc}), {placed} (its place once done), {picture_item}, {picture_place_job} and
  // {placed_picture} (the same of a picture uploaded for it, whose placement writes a layer), {compile_job} (a compile of {new_doc}), {compiled}
  // (its PDF once done), {former_install} (a program folder of an earlier install), {new_queue}
  // (a queue item of {ready_job} made for it), {unassigned} (a ripped file no job owns, once the
  // program lists it as unassigned), {designer_part} (a part of the printer's parts folder),
  // {lan_link} (the link of this PC's first LAN address the LAN card lists), {index_idle} (nothing:
  // the printer folders' index before the request's has ended), {adopted} (the job id of a ripped
  // file no job owned in a printer folder, once that folder's index adopted it), {printed_job} (a
  // job seen through whose ripped files are in its printer folder), {removable_job} (one of them no
  // queue item names), {renamable_job} (one of those of one page) and {new_job_name} (a new name
  // for it, its token kept), {route_part} and {route_part_folder} (the name and printer folder of
  // a part a request makes), {new_part} (a part made for the request, in a folder of its own),
  // {new_preset} (a preset of no hot folder made for the request), {route_art_folder} (a folder of the
// day's to pin as an art folder), {pinned_art_folder} (one pinned for the request), {lan_peer} (the
// address of a LAN device, where no program listens), {rip_root} (the RIP's folder the line's presets
// come from).
  std::string target;
  // What the route's <job_id> names when the target is its own path ("": {ready_job}).
  std::string job_word;
  std::string query;
  std::string body;                       // JSON, with the same words (where a row sends one)
  BodyKind body_kind = BodyKind::Json;
  int status = 0;                         // the answer of a well-formed request: 0 any 2xx
  Sending sending = Sending::Day;
  std::string reason;                     // why from this PC alone, or why the day builds none
  std::vector<std::string> required;      // the body's fields the route needs
  // A well-formed request can be built from the day's state.
  bool built = true;
  // The route's path names what need not exist (a file's settings answer their defaults): no
  // request with an unknown name is malformed.
  bool any_name = false;
  std::vector<BadValue> bad;              // values that break the route's rules, each a malformed request
  // Why a 2xx of a request not a GET may leave the line's state as it was (it reads, or acts on
  // this PC, or asks for what is so already); empty: every 2xx of it changes the state.
  std::string changes_nothing;
};

// The route's path with each of its parameters an id, number or name that nothing has.
std::string path_with_unknown_ids(const core::RouteEntry& e);
// The method a row sends: its own, else its route's first.
std::string method_of_route(const RouteRow& row, const core::RouteEntry& e);
// `s` as a URL's query takes it (every byte but letters, digits and "-_.~" %-encoded).
std::string url_encoded_text(const std::string& s);

// The table, one row per handler of the route table.
const std::vector<RouteRow>& route_rows();
const RouteRow* route_row(const std::string& handler);
// The rows of the route table with no row here, and the rows here that name no route, each as
// "METHODS path handler"; both empty when the table is whole.
std::vector<std::string> routes_without_rows();
std::vector<std::string> rows_without_routes();

// What a request is built from: the day's things, and a way to make what a route acts on.
struct RouteState {
  std::vector<std::string> jobs, ready_jobs, deletable_jobs, presets, parts, docs, uploads;
  std::vector<std::string> profiles;  // the profile keys of the line's presets
  // Jobs seen through whose ripped files are all in their printer folder now; of them, the jobs no
  // queue item names and those of one page, and each job's token (its files' names carry it).
  std::vector<std::string> printed_jobs, removable_jobs, renamable_jobs;
  std::map<std::string, std::string> tokens;
  std::vector<int64_t> queue_items;
  std::string customer;
  std::string folder;  // a folder of the day's line (the first preset's hot folder)
  std::string route_parts;  // the folder the printer folders of parts the route calls make go in
  std::string art_folder, art_file;  // the line's art folder and a PDF in it ("": none)
  std::vector<std::string> ripped;   // paths of ripped files in the printer folders
  std::string former_install;        // a program folder of an earlier install, to import from ("": none)
  std::string uninstaller;           // that install's uninstaller ("": none)
  int older_port = 0;                // the port of an older instance of the program on this PC
  std::string designer_part;         // a part of the printer's parts folder ("": none)
  std::string route_art;             // a folder of the day's where folders to pin as art folders are made
  std::string lan_peer;              // the address of a LAN device where no program listens ("": no LAN)
  std::string rip_root;              // the RIP's folder the line's presets come from
  std::string rip_output;            // the RIP's output folder
  std::vector<std::string> relinkable_jobs;  // listed jobs whose files were deleted (a ripped file may be linked to them)
  int64_t step = 0;
  uint64_t pick = 0;
  // Makes an AutoPrep artboard for the request (its id, "" when it could not).
  std::function<std::string()> artboard;
  // Makes an artboard with a PDF placed on it as an element: {artboard id, element id} ("" when not).
  std::function<std::pair<std::string, std::string>()> element;
  // A call of this PC made to have what a request names; its reply's JSON, null unless 2xx.
  std::function<Json(const std::string& method, const std::string& target, const std::string& body,
                     const std::string& content_type)>
      make;
  // A form of one file posted by this PC ("pdf": a PDF of the day's, "png": a picture); its reply's
  // JSON, null unless 2xx.
  std::function<Json(const std::string& target, const std::string& kind)> form;
  // Makes a ripped file in the RIP's output folder that no job owns (a copy of one there, with a
  // rip token nobody has); its file name, "" when it could not. `gone` takes it away again.
  std::function<std::string()> stray;
  std::function<void(const std::string& name)> gone;
  // Puts a ripped file no job owns into the printer folder of a part not on the share, as one from
  // before the program: {the part, its file name}, "" when it could not.
  std::function<std::pair<std::string, std::string>()> legacy;
  // Puts a PDF of the day's corpus into the shop's art folder under a name of the request's own (so
  // that its job's ripped file has a name of its own); its path, "" when it could not.
  std::function<std::string()> art_copy;
  // The bytes of a file of the day's: "pdf" a PDF of its corpus, "font" a font file of this PC
  // ("" when it has none).
  std::function<std::string(const std::string& kind)> file;
};

struct RouteRequest {
  std::string method, target, body, content_type = "application/json";
  std::string variant;                       // "well-formed", or what makes it malformed
  bool lan_only = false;                     // a malformed one that only a LAN device may be refused
  // A hostile value the route may read as it can (a number it cannot read as its default, a text
  // that finds nothing): served or refused, never answered 500. Else it must be refused.
  bool may_serve = false;
  int must_status = 0;                       // the refusal it must get (0: any 4xx)
  // Sent by the outside caller without the remote-access code, its hostile code in a url-encoded
  // form (the remote page posts it that way): refused 401 asking for the code.
  bool without_code = false;
  // Names `elsewhere` (a folder of this PC outside the program's folders, watched for looks) in
  // its path: the program must look at nothing there.
  bool names_elsewhere = false;
  std::map<std::string, std::string> used;   // the things it names, by word ("job" -> its id)
};

// The well-formed request of `row` for the route table's `entry`, or why none can be built now.
std::optional<RouteRequest> well_formed(const RouteRow& row, const core::RouteEntry& entry, RouteState& state,
                                        std::string* none_because);
// A small PNG picture, and a design's tile (deflated pixels), as the pages send them.
std::string png_picture();
std::string tile_bytes();

// The malformed requests of the row: its path naming nothing that exists, each needed field left
// out or given a wrong type, each of its values that break the rules. Built from the well-formed one where there is one, else from the
// route's path alone.
// A path in a bad value names `elsewhere`, a folder of this PC outside the program's folders.
std::vector<RouteRequest> malformed(const RouteRow& row, const core::RouteEntry& entry,
                                    const std::optional<RouteRequest>& good, const std::string& elsewhere);

// Hostile values where a route takes text of the request rather than JSON: its query's arguments
// and its form's fields (tools/shop-day/hostile_inputs.cpp).
// What a query argument is: a number, a free text (each may be read as the route can), a path it
// opens or a name it looks up (a token, an id: refused when broken).
enum class ArgKind { Number, Text, Path, Name };
struct QueryArg {
  std::string name;
  ArgKind kind = ArgKind::Text;
  bool required = false;
};
// The query arguments the row's route reads, its own query's among them.
std::vector<QueryArg> query_args(const RouteRow& row);
// Whether the row has hostile query or form requests (a GET, a route taking a form).
bool takes_hostile_inputs(const RouteRow& row, const core::RouteEntry& entry);
// The hostile query and form requests of the row: each argument of a GET's query over-long, many
// times over, badly %-encoded, with NUL and control bytes, climbing with ".." (a number out of range,
// negative, huge or no number), left out where it is needed; any GET's head past its limit; a form with
// no file part, a nameless part, more parts than a form may have, a part's head or its text past
// their limits, a file name past its limit, broken framing or another content type. Built from the
// well-formed request (a form's file is `pdf`), or for a form route without one from its path alone.
std::vector<RouteRequest> hostile_inputs(const RouteRow& row, const core::RouteEntry& entry,
                                         const std::optional<RouteRequest>& good, const std::string& pdf);

// Hostile values of a route's path parameters (tools/shop-day/path_params.cpp).
// Whether the row's well-formed request names anything in its path (a route whose pattern has
// parameters, its request built and sent by the day).
bool takes_hostile_path_params(const RouteRow& row, const core::RouteEntry& entry);
// The well-formed request with one parameter of its path given a hostile value in its place, for
// each parameter and value: a name or id nothing has, empty, `..` and `../../x`, %-encoded slash,
// backslash and NUL, control bytes, 10,000 bytes and past the request head's limit, bad
// %-encoding, Windows device names, a trailing dot or space, unicode; for a number, negative, past
// 64 bits or no number at all; for a path, folders reaching outside the program's folders (among
// them `elsewhere`, absolute or climbed to) or a drive's or a share's path. Each must be refused
// (where the route answers for any name, it may be served), the head past its limit 431.
std::vector<RouteRequest> hostile_path_params(const RouteRow& row, const core::RouteEntry& entry, const RouteRequest& good,
                                              const std::string& elsewhere);

}  // namespace tollmark::shopday
