#pragma once
// The day's schedule: the operations and faults of a shop day, drawn from one seed. The schedule is
// a pure function of the seed (no clock, no answer of the program picks a step), so a seed always
// gives the same steps; where a step acts on something the day made earlier (a job to edit, a
// print to log), it carries a number that picks among what exists then.
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace tollmark::shopday {

enum class Op {
  SendOnePage,    // a one-page PDF of the corpus sent to a preset
  SendManyPages,  // a PDF of several pages sent to a preset
  SendRefused,    // a send the program must refuse (no such preset, not a PDF, a damaged PDF)
  SettingsSave,
  JobEdit,
  JobDelete,
  ExportCsv,
  PageLoad,
  LogPrint,     // the printer logs a print of a ripped job
  QueueAdd,     // a queue item for a job
  DesignerDoc,  // a designer document made
  PrepareSend,     // a PDF prepared (uploaded, placed on its artboard, layered) and sent, or refused on the way
  DesignerUpload,  // a file uploaded to the designer in chunks and finished
  AutoPrepSend,    // an AutoPrep artboard made, a PDF placed on it, the artboard sent (or refused)
  LanDevice,       // a LAN device saves a setting, is refused what only this PC may, also resetting at once
  LanFlood,        // a LAN device's framing that never ends, bodies that parse to many times their bytes, values of megabytes
                   // (not drawn of its own: a share of the LAN device's draws)
  RouteCall,       // a row of the route table drawn: its well-formed request and a malformed one
                   // (not drawn of its own: a share of the page loads' draws)
  Settle,       // the line is let run until every acknowledged send is through, and checked
  // Faults.
  Kill,           // SIGKILL of the program and a restart
  PowerCut,       // the power of this PC cut (the program's test-only power cut), the program killed and started again
                  // (not drawn of its own: a share of the kills' draws)
  LostTable,      // a table of the program's database dropped while the program is down, and the program started again
                  // (not drawn of its own: a share of the kills' draws)
  ClockJump,      // the program's clock jumps ahead (its test-only clock), and the line settles
                  // (not drawn of its own: a share of the settles' draws)
  RipStop,        // the RIP stand-in stopped (it is started again some steps later)
  RipStart,
  HeldConnections,  // connections held open, bodies trickled, replies read slowly
  DiskFull,  // a part's printer folder or hot folder full for some steps (where a small disk can be mounted)
  DiskFree,
  ProgramDiskFault,  // the program's own disk full or read-only for some steps (the test-only fault wrapper)
  ProgramDiskBack,
  ShareStall,  // the network share of a printer folder stops answering for a while (some also stop the program then)
  Count
};

const char* op_name(Op op);
bool is_fault(Op op);
// Whether the schedule draws steps of this kind by weight (the ends of lasting faults are not drawn:
// each comes at the step its fault's length picked).
bool is_drawn(Op op);
// The kind of step of a name (op_name's), or nullopt.
std::optional<Op> op_of_name(const std::string& name);

struct Step {
  int64_t index = 0;
  Op op = Op::Settle;
  uint64_t pick = 0;  // chooses among what exists when the step runs (a job, a corpus file, a value)
  int preset = 0;     // which preset (0 or 1) a send goes to
};

// The steps of a seed, one after the other. A day aimed at some kinds of step draws them with the
// weights given instead of their own (each weight in parts of the whole, as the schedule's own;
// 0 draws that kind never): the steps are then a function of the seed and the aims together.
using Aims = std::map<Op, int>;
class Schedule {
 public:
  explicit Schedule(uint64_t seed, const Aims& aims = {});
  Step next();
  uint64_t seed() const { return seed_; }

 private:
  uint64_t seed_;
  std::mt19937_64 rng_;
  std::vector<std::pair<Op, int>> weights_;
  int total_ = 0;
  int64_t index_ = 0;
  int64_t rip_back_at_ = -1;   // the step that starts the stopped RIP again
  int64_t disk_free_at_ = -1;  // the step that frees the full printer disk
  int64_t program_back_at_ = -1;  // the step that ends the program disk's fault
  // A kind drawn as a share of another's draws: a step of `of` becomes one of `share` when the bits
  // of its pick from `shift` up fall in the share's last `share_weight` parts of `whole_weight`.
  struct Share {
    Op share, of;
    int shift = 0;
    int share_weight = 0;  // the share's parts of the other's draws
    int whole_weight = 0;  // the other's draws, the share's among them
  };
  std::vector<Share> shares_;
};

// One line per step, "index op pick preset": what the determinism test compares.
std::string describe(const Step& s);

}  // namespace tollmark::shopday
