/*
 * Feeds scripted calls to SlotCycle and single inputs to take_within_limit, and compares the
 * answers with tables. The cycle's answer depends on the calls before it, so the rows of one case
 * run in order on one cycle, and the next case starts with a new one. Its finished state is read
 * after the last call of a case. take_within_limit changes the done flag it is given, so both the
 * count it returns and the flag it leaves are checked.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <orsane_benchmark_run/slot_cycle.hpp>

namespace orsane_benchmark_run {
namespace {

// Allocates a new string on every call, so two slots made from the same text differ as pointers
// and agree only as text.
SlotName slot(std::string name) { return std::make_shared<const std::string>(std::move(name)); }

struct Call {
  char slot;             // 'A', 'B', 'C' or 'X' (a slot out of turn)
  bool ending;           // the run reached its end in this call
  bool due;              // expected answer
  // Rows with three values keep this default; a fourth value of false marks a frame that leaves
  // its slot nothing to drain.
  bool recorded = true;  // this call's frame is recorded
};

TEST(SlotCycle, AnswersOnceARotationLaterAndDrainsAfterTheEnd) {
  struct Case {
    std::string name;
    std::vector<Call> calls;
    bool finished;
  };
  const std::vector<Case> cases = {
      {"first rotation answers no, then every slot again",
       {{'A', false, false}, {'B', false, false}, {'C', false, false}, {'A', false, true}, {'B', false, true}},
       false},
      {"ending on C drains A, B and C",
       {{'A', false, false},
        {'B', false, false},
        {'C', false, false},
        {'A', false, true},
        {'B', false, true},
        {'C', true, true},
        {'A', false, true},
        {'B', false, true},
        {'C', false, true},
        {'A', false, false}},
       true},
      {"a slot out of turn while draining changes nothing",
       {{'A', false, false},
        {'B', false, false},
        {'C', true, false},
        {'X', false, false},
        {'A', false, true},
        {'B', false, true},
        {'C', false, true}},
       true},
      {"ending on the very first call leaves that slot to drain",
       {{'A', true, false}, {'B', false, false}, {'A', false, true}, {'A', false, false}},
       true},
      {"ending on an unrecorded frame drains the recorded frames' slots only",
       {{'A', false, false},
        {'B', false, false},
        {'C', false, false},
        {'A', false, true},
        {'B', true, true, false},
        {'C', false, true},
        {'A', false, true},
        {'B', false, false}},
       true},
      {"an unrecorded first frame ends with nothing to drain", {{'A', true, false, false}, {'B', false, false}}, true},
  };
  const SlotName a = slot("frame 0");
  const SlotName b = slot("frame 1");
  const SlotName c = slot("frame 2");
  const SlotName x = slot("frame 7");
  for (const Case& test : cases) {
    SlotCycle cycle;
    for (std::size_t i = 0; i < test.calls.size(); ++i) {
      const Call& call = test.calls[i];
      // Any letter but A, B or C selects the slot out of turn.
      const SlotName& item = call.slot == 'A' ? a : call.slot == 'B' ? b : call.slot == 'C' ? c : x;
      EXPECT_EQ(cycle.observe(item, call.ending, call.recorded), call.due) << test.name << ", call " << i;
    }
    EXPECT_EQ(cycle.is_finished(), test.finished) << test.name;
  }
}

TEST(SlotCycle, SlotsWithEqualNamesAreTheSameSlot) {
  SlotCycle cycle;
  EXPECT_FALSE(cycle.observe(slot("frame 0"), true));
  // A different pointer to equal text: the first call left its slot to drain, so a cycle that
  // compared pointers would answer false here.
  EXPECT_TRUE(cycle.observe(slot("frame 0"), false));
  EXPECT_TRUE(cycle.is_finished());
}

TEST(TakeWithinLimit, StopsAtTheFrameCount) {
  struct Case {
    bool done_before;
    std::size_t pending, recorded, limit;
    bool limiting;
    std::size_t taken;
    bool done_after;
  };
  // While limiting, the room is limit minus recorded: 100 - 95 = 5, so 10 pending give 5 and 3
  // pending give 3. With 120 recorded the unsigned difference 100 - 120 would wrap to a huge room,
  // and that row would take 10 instead of 0.
  const std::vector<Case> cases = {
      {false, 10, 95, 100, true, 5, true},    // room of 5 fills the run
      {true, 10, 95, 100, true, 0, true},     // done: nothing more
      {false, 3, 95, 100, true, 3, false},    // room left after these
      {false, 5, 95, 100, true, 5, true},     // exactly the room
      {false, 10, 0, 100, true, 0, true},     // nothing recorded when limiting starts
      {false, 10, 0, 100, false, 10, false},  // not limiting: everything
      {false, 10, 100, 100, true, 0, true},   // already full
      {false, 10, 120, 100, true, 0, true},   // past the limit
      {false, 0, 50, 100, true, 0, false},    // nothing pending
  };
  for (const Case& c : cases) {
    bool done = c.done_before;
    EXPECT_EQ(take_within_limit(done, c.pending, c.recorded, c.limit, c.limiting), c.taken)
        << c.pending << " pending, " << c.recorded << " recorded, limit " << c.limit;
    EXPECT_EQ(done, c.done_after) << c.pending << " pending, " << c.recorded << " recorded";
  }
}

}  // namespace
}  // namespace orsane_benchmark_run
