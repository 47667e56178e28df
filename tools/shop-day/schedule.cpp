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
// A LAN device's floods came after the schedule was fixed, and days kept for their replays must
// keep their steps: a flood is not drawn of its own but takes this many parts of the LAN device's
// draws (its weight, 4, and this together), so that a seed gives the steps it always gave, some
// LAN device steps now floods.
constexpr int LAN_FLOOD_WEIGHT = 3;
// The route calls came later still, and take this many of the page loads' eight parts in the same
// way (an aim at them adds its weight to the page loads' and takes that).
constexpr int ROUTE_CALL_WEIGHT = 3;
// The power cuts came after them, and take this many of the kills' two parts in the same way.
constexpr int POWER_CUT_WEIGHT = 1;
// The clock jumps came later still, and take this many of the settles' three parts in the same way.
constexpr int CLOCK_JUMP_WEIGHT = 1;
constexpr int RIP_STOPPED_STEPS_MIN = 3, RIP_STOPPED_STEPS_MAX = 12;
constexpr int DISK_FULL_STEPS_MIN = 3, DISK_FULL_STEPS_MAX = 10;
constexpr int PROGRAM_FAULT_STEPS_MIN = 2, PROGRAM_FAULT_STEPS_MAX = 8;

constexpr const char* NAMES[] = {"send-one-page", "send-many-pages", "send-refused", "settings-save", "job-edit",
                                 "job-delete", "export-csv", "page-load", "log-print", "queue-add", "designer-doc",
                                 "prepare-send", "designer-upload", "autoprep-send", "lan-device", "lan-flood", "route-call",
                                 "settle", "kill", "power-cut", "clock-jump", "rip-stop", "rip-start", "held-connections", "disk-full", "disk-free",
                                 "program-disk-fault", "program-disk-back", "share-stall"};
static_assert(std::size(NAMES) == static_cast<size_t>(Op::Count));

}  // namespace

const char* op_name(Op op) { return NAMES[static_cast<size_t>(op)]; }

bool is_drawn(Op op) {
  return op != Op::RipStart && op != Op::DiskFree && op != Op::ProgramDiskBack && op != Op::Count;
}

bool is_fault(Op op) {
  return op == Op::Kill || op == Op::PowerCut || op == Op::ClockJump || op == Op::RipStop || op == Op::RipStart || op == Op::HeldConnections ||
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
  // A kind drawn as a share of another's draws (the floods of the LAN device's, the route calls of
  // the page loads'): an aim at it adds its weight to the other's. Sets its share and the other's
  // whole weight, its share among it.
  const auto share_of = [&](Op share, Op of, int weight, int& share_weight, int& whole_weight) {
    share_weight = weight;
    if (const auto it = aims.find(share); it != aims.end()) {
      share_weight = it->second;
      for (auto& [op, w] : weights_)
        if (op == of) w += share_weight;
    }
    for (const auto& [op, w] : weights_)
      if (op == of) whole_weight = w;
  };
  share_of(Op::LanFlood, Op::LanDevice, LAN_FLOOD_WEIGHT, flood_weight_, device_weight_);
  share_of(Op::RouteCall, Op::PageLoad, ROUTE_CALL_WEIGHT, route_weight_, page_weight_);
  share_of(Op::PowerCut, Op::Kill, POWER_CUT_WEIGHT, cut_weight_, kill_weight_);
  share_of(Op::ClockJump, Op::Settle, CLOCK_JUMP_WEIGHT, jump_weight_, settle_weight_);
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
  if (s.op == Op::LanDevice && device_weight_ > 0 &&
      static_cast<int>((s.pick >> 56) % static_cast<uint64_t>(device_weight_)) >= device_weight_ - flood_weight_)
    s.op = Op::LanFlood;
  if (s.op == Op::PageLoad && page_weight_ > 0 &&
      static_cast<int>((s.pick >> 52) % static_cast<uint64_t>(page_weight_)) >= page_weight_ - route_weight_)
    s.op = Op::RouteCall;
  // Bits no kill reads (a kill reads the lowest ones and those from the 40th up).
  if (s.op == Op::Kill && kill_weight_ > 0 &&
      static_cast<int>((s.pick >> 20) % static_cast<uint64_t>(kill_weight_)) >= kill_weight_ - cut_weight_)
    s.op = Op::PowerCut;
  // A settle reads no bits of its pick; a clock jump reads the lowest eight, and is drawn from those
  // above them (which leave the settles of the days kept in the schedule's test settles).
  if (s.op == Op::Settle && settle_weight_ > 0 &&
      static_cast<int>((s.pick >> 8) % static_cast<uint64_t>(settle_weight_)) >= settle_weight_ - jump_weight_)
    s.op = Op::ClockJump;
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
