#pragma once
// Rip tokens: every file handed to the RIP carries its job's token ("tm" and up to 12 letters or
// digits of the job id) after two underscores in its name, so the ripped file that comes back can be
// tied to its job. Also the safe file-name rule that submitted names pass through.
// Pure functions (the fallback token draws from the random source): safe from any thread; none
// fails for any input.
#include <string>
#include <string_view>

namespace tollmark::isi {

constexpr const char* DEFAULT_ARTWORK_NAME = "artwork.pdf";  // for a missing or unusable file name

// A file name made safe for any file system: accents and other non-ASCII characters dropped
// (after compatibility decomposition), slashes and white space runs turned into one underscore,
// everything but letters, digits, "_", "." and "-" removed, dots and underscores stripped from both
// ends, and a Windows device name (CON, NUL, COM1...) prefixed with "_". May be empty.
std::string safe_file_name(std::string_view name);

// True for a name Windows keeps for a device (CON, PRN, AUX, NUL, COM0-COM9, LPT0-LPT9, and COM
// or LPT with a superscript 1, 2 or 3) in any letter case, with or without an extension and with
// the blanks and dots Windows drops before it ("con .pdf", "LPT1 ", "NUL.").
bool is_reserved_device_name(std::string_view file_name);

// Last component of a Windows or POSIX path ("\" and "/" both separate; a drive letter goes).
std::string last_path_component(std::string_view path);

// "tm" and the first 12 ASCII letters and digits of the job id; "tm" and 8 random lower-case hex
// digits when the id holds none.
std::string rip_token(std::string_view job_id);

// The name under which a submission goes to the RIP: the safe stem, "__", the token and the
// extension (".pdf", or the name's own ".pdf" in any case). A name already carrying this job's
// token is returned unchanged; another job's token at the end of the stem is replaced.
std::string tokenized_rip_filename(std::string_view original_filename, std::string_view job_id);

// The last component of a name or path with a rip token at the end of its stem removed (an
// optional "_pgN" page suffix, "-N" number suffix and extension are kept). May be empty.
std::string strip_rip_token_from_name(std::string_view filename);

}  // namespace tollmark::isi
