#include "schedule.hpp"

#include <array>

namespace tollmark::shopday {
namespace {

// How often each step comes, in parts of the whole. A day is mostly sends and reads; faults are
// rare enough that the line is through most of its work between two.
struct Weight {
  Op op;
  int weight;
};
constexpr std::array<Weight, 21> WEIGHTS{{
    {Op::SendOnePage, 30},
    {Op::SendManyPages, 8},
    {Op::SendRefused, 8},
    {Op::SettingsSave, 8},
    {Op::JobEdit, 8},
    {Op::JobDelete, 4},
    {Op::ExportCsv, 4},
    {Op::PageLoad, 8},
    {Op::LogPrint, 8},
    {Op::QueueAdd, 4},
    {Op::DesignerDoc, 4},
    {Op::PrepareSend, 6},
    {Op::DesignerUpload, 4},
    {Op::AutoPrepSend, 5},
    {Op::LanDevice, 4},
    {Op::Settle, 3},
    {Op::Kill, 2},
    {Op::RipStop, 2},
    {Op::HeldConnections, 3},
    {Op::ProgramDiskFault, 2},
    {Op::ShareStall, 2},
}};
constexpr int DISK_FULL_WEIGHT = 2;
// Kinds that came after the schedule was fixed. Days kept for their replays must keep their steps,
// so none of them is drawn of its own: each takes some parts of an older kind's draws (an aim at it
// adds its weight to the older kind's and takes that), chosen by bits of the step's pick that the
// older kind does not read, so that a seed gives the steps it always gave, some of them now the
// newer kind.
struct ShareOf {
  Op share, of;
  int weight;  // the share's parts of the older kind's draws
  int shift;   // the pick's bits from here up choose
};
constexpr std::array<ShareOf, 5> SHARES{{
    // A LAN device's floods: three of its four parts.
    {Op::LanFlood, Op::LanDevice, 3, 56},
    // The route calls: three of the page loads' eight.
    {Op::RouteCall, Op::PageLoad, 3, 52},
    // The power cuts: one of the kills' two, from bits no kill reads (a kill reads the lowest ones
    // and those from the 40th up).
    {Op::PowerCut, Op::Kill, 1, 20},
    // The lost tables: one of the kills' two that are not power cuts, from bits no kill (nor a
    // power cut) reads.
    {Op::LostTable, Op::Kill, 1, 28},
    // The clock jumps: one of the settles' three. A settle reads no bits of its pick, a clock jump
    // the lowest eight, and it is drawn from those above them (which leave the settles of the days
    // kept in the schedule's test settles).
    {Op::ClockJump, Op::Settle, 1, 8},
}};
constexpr int RIP_STOPPED_STEPS_MIN = 3, RIP_STOPPED_STEPS_MAX = 12;
constexpr int DISK_FULL_STEPS_MIN = 3, DISK_FULL_STEPS_MAX = 10;
constexpr int PROGRAM_FAULT_STEPS_MIN = 2, PROGRAM_FAULT_STEPS_MAX = 8;

constexpr const char* NAMES[] = {"send-one-page", "send-many-pages", "send-refused", "settings-save", "job-edit",
                                 "job-delete", "export-csv", "page-load", "log-print", "queue-add", "designer-doc",
                                 "prepare-send", "designer-upload", "autoprep-send", "lan-device", "lan-flood", "route-call",
                                 "settle", "kill", "power-cut", "lost-table", "clock-jump", "rip-stop", "rip-start", "held-connections", "disk-full", "disk-free",
                                 "program-disk-fault", "program-disk-back", "share-stall"};
static_assert(std::size(NAMES) == static_cast<size_t>(Op::Count));

}  // namespace

const char* op_name(Op op) { return NAMES[static_cast<size_t>(op)]; }

bool is_drawn(Op op) {
  return op != Op::RipStart && op != Op::DiskFree && op != Op::ProgramDiskBack && op != Op::Count;
}

bool is_fault(Op op) {
  return op == Op::Kill || op == Op::PowerCut || op == Op::LostTable || op == Op::ClockJump || op == Op::RipStop || op == Op::RipStart || op == Op::HeldConnections ||
         op == Op::DiskFull || op == Op::DiskFree || op == Op::ProgramDiskFault || op == Op::ProgramDiskBack ||
         op == Op::ShareStall;
}

std::optional<Op> op_of_name(const std::string& name) {
  for (size_t i = 0; i < std::size(NAMES); ++i)
    if (name == NAMES[i]) return static_cast<Op>(i);
  return std::nullopt;
}

Schedule::Schedule(uint64_t seed, const Aims& aims) : seed_(seed), rng_(seed) {
  for (const auto& w : WEIGHTS) weights_.emplace_back(w.op, w.weight);
  weights_.emplace_back(Op::DiskFull, DISK_FULL_WEIGHT);
  for (auto& [op, weight] : weights_)
    if (const auto it = aims.find(op); it != aims.end()) weight = it->second;
  for (const auto& sh : SHARES) {
    Share share{sh.share, sh.of, sh.shift, sh.weight, 0};
    if (const auto it = aims.find(sh.share); it != aims.end()) {
      share.share_weight = it->second;
      for (auto& [op, w] : weights_)
        if (op == sh.of) w += share.share_weight;
    }
    shares_.push_back(share);
  }
  // Each share is of its kind's whole draws, the aims at every share of that kind among them.
  for (auto& share : shares_)
    for (const auto& [op, w] : weights_)
      if (op == share.of) share.whole_weight = w;
  for (const auto& w : weights_) total_ += w.second;
  if (total_ <= 0) {  // nothing left to draw: a day of settles
    weights_ = {{Op::Settle, 1}};
    total_ = 1;
  }
}

Step Schedule::next() {
  Step s;
  s.index = index_++;
  s.pick = rng_();
  s.preset = static_cast<int>(rng_() % 2);
  if (s.index == rip_back_at_) {
    s.op = Op::RipStart;
    rip_back_at_ = -1;
    if (disk_free_at_ == s.index) ++disk_free_at_;
    if (program_back_at_ == s.index) ++program_back_at_;
    return s;
  }
  if (s.index == disk_free_at_) {
    s.op = Op::DiskFree;
    disk_free_at_ = -1;
    if (program_back_at_ == s.index) ++program_back_at_;
    return s;
  }
  if (s.index == program_back_at_) {
    s.op = Op::ProgramDiskBack;
    program_back_at_ = -1;
    return s;
  }
  int roll = static_cast<int>(rng_() % static_cast<uint64_t>(total_));
  for (const auto& [op, weight] : weights_) {
    s.op = op;
    if (roll < weight) break;
    roll -= weight;
  }
  for (const auto& sh : shares_)
    if (s.op == sh.of && sh.whole_weight > 0 &&
        static_cast<int>((s.pick >> sh.shift) % static_cast<uint64_t>(sh.whole_weight)) >= sh.whole_weight - sh.share_weight)
      s.op = sh.share;
  // A fault that lasts is ended by a later step of the schedule; while it lasts, it is not drawn again.
  const auto span = [&](int lo, int hi) { return lo + static_cast<int64_t>(rng_() % static_cast<uint64_t>(hi - lo + 1)); };
  if (s.op == Op::RipStop) {
    if (rip_back_at_ >= 0) s.op = Op::Settle;
    else rip_back_at_ = s.index + span(RIP_STOPPED_STEPS_MIN, RIP_STOPPED_STEPS_MAX);
  } else if (s.op == Op::DiskFull) {
    if (disk_free_at_ >= 0) s.op = Op::Settle;
    else disk_free_at_ = s.index + span(DISK_FULL_STEPS_MIN, DISK_FULL_STEPS_MAX);
  } else if (s.op == Op::ProgramDiskFault) {
    if (program_back_at_ >= 0) s.op = Op::Settle;
    else program_back_at_ = s.index + span(PROGRAM_FAULT_STEPS_MIN, PROGRAM_FAULT_STEPS_MAX);
  }
  return s;
}

std::string describe(const Step& s) {
  return std::to_string(s.index) + " " + op_name(s.op) + " " + std::to_string(s.pick) + " " + std::to_string(s.preset);
}

}  // namespace tollmark::shopday
