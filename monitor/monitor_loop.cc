#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "clocktext/clocktext.h"
#include "monitor/call_watch.h"
#include "monitor/monitor.h"
#include "notify/notifiers.h"
#include "platform/cycle_tables.h"
#include "platform/dos/clock.h"
#include "platform/dos/exit.h"
#include "platform/dos/journal.h"
#include "platform/pc/board.h"
#include "platform/screen/screen_kit.h"

using platform::NothingShowsFor;

namespace {

constexpr std::uint8_t kBullet = 0x07;
constexpr std::uint8_t kCircle = 0x09;
// What the animation draws, all in one place: a cycle reads its glyphs from
// one spot in memory, not from literals the linker scatters. The views are
// made where they are used: a view kept as an object holds a pointer, which
// a position-independent program relocates at start, and so keeps on a
// page of its own.
CYCLE_TABLE constexpr char kGlyphs[3] = {'\x07', '\x09', ' '};
constexpr std::string_view BulletText() { return {&kGlyphs[0], 1}; }
constexpr std::string_view CircleText() { return {&kGlyphs[1], 1}; }
constexpr std::string_view BlankText() { return {&kGlyphs[2], 1}; }

CYCLE_TABLE constexpr char LeftSpinGlyphs[4] = {'\xB3', '/', '\xC4', '\\'};
CYCLE_TABLE constexpr char RightSpinGlyphs[4] = {'\\', '\xC4', '/', '\xB3'};

constexpr int kPollsPerCycle = 100;
// The post-ring passes need no pause of their own, but without one they
// would spin a core and race the bullets across on a fast machine. The wait
// itself is measured on the clock, so this only sets the bullets' speed.
constexpr unsigned kPostRingPassMs = 2;
// The bullets step in the 51st pass after the last step, and the pass after
// that draws them where they went.
constexpr int kPassesPerStep = 51;

std::uint8_t MarkerCol = 20;
bool MarkerRight = true;
std::uint8_t AnimTick = 0;
std::uint8_t SpinPhase = 0;
std::uint16_t PollCount = 0;
double RingStart = 0;
// The same moment on the monotonic clock, which no one sets.
std::int64_t RingStartNs = 0;
std::uint8_t OuterRightCol = 61;
std::uint8_t OuterLeftCol = 19;

// The marker runs light green while the line works and light red while the
// device behind it is away, whose reason then stands on row 25 (a row the
// monitor leaves empty otherwise).
constexpr TextAttr kMarkerAttr = 10;
constexpr TextAttr kMarkerLostAttr = 12;
constexpr int kTroubleRow = 25;
bool LineLost = false;
std::string TroubleShown;

// Tells the user once when the line is lost, and once when it is back: on
// the screen, or as a line on standard error for the journal.
void WatchLine() {
  if (LineTrouble == nullptr) return;
  std::string trouble = LineTrouble(ActivePort);
  if (trouble.size() > 80) trouble.resize(80);
  if (trouble == TroubleShown) return;
  const bool lost = !trouble.empty();
  if (NoScreen && lost != LineLost && !LineTellsItsLosses) {
    const std::string port = "COM" + LongText(ActivePort);
    if (lost) {
      platform::Journal(platform::Priority::kWarning, port + ": line lost: " + trouble);
    } else {
      platform::Journal(platform::Priority::kNotice, port + ": line is back");
    }
  }
  ScreenClearBlock(1, kTroubleRow, 80, kTroubleRow, ' ', 7);
  if (lost) ScreenWrite(trouble, kTroubleRow, 1, kMarkerLostAttr);
  LineLost = lost;
  if (!lost) CallsRedrawCallerRow();
  TroubleShown = std::move(trouble);
}

[[gnu::hot]] std::string_view Glyph(const char (&table)[4]) { return {&table[SpinPhase], 1}; }

[[gnu::hot]] void PostRingPass() {
  if (OuterRightCol > 79) {
    ScreenWrite(BlankText(), 2, OuterRightCol - 1, 0);
    OuterRightCol = 61;
  }
  if (OuterLeftCol < 1) {
    ScreenWrite(BlankText(), 2, OuterLeftCol + 1, 0);
    OuterLeftCol = 19;
  }
  if (OuterRightCol > 61 && OuterRightCol <= 79) ScreenWrite(BlankText(), 2, OuterRightCol - 1, 0);
  if (OuterLeftCol >= 1 && OuterLeftCol < 19) ScreenWrite(BlankText(), 2, OuterLeftCol + 1, 0);
  ScreenWrite(BulletText(), 2, OuterRightCol, 10);
  ScreenWrite(BulletText(), 2, OuterLeftCol, 10);
  if (++AnimTick >= kPassesPerStep) {
    ++OuterRightCol;
    --OuterLeftCol;
    AnimTick = 0;
  }
}

// With nobody to see the screen or press a key (a service), nothing the
// monitor draws shows: its waits sleep until something wakes the program
// (the line, a signal, a descriptor or a timer of the loop: caller ID's
// wait for the modem's report, the end of a call and a lost line's next
// try are timers, which wake the program). A call under way counts every
// ring, those of the post-ring wait too: a line that tells no change is
// looked at by its passes.
[[gnu::hot]] bool SleepsUntilWoken() {
  if (!platform::NobodyAttends()) return false;
  if (CallsUnderWay() && !platform::LinesWakeOnChange()) return false;
  // The line as it is now, and as last told: it may have gone before the
  // cycle's end looked, or come back after it (reopened while the keyboard
  // was looked at), which only a cycle's end tells; a sleep now would keep
  // the change untold until something else woke the program.
  return LineTrouble == nullptr || LineTrouble(ActivePort).empty() != LineLost;
}

// The wait is timed on the clock of the day. A step of that clock while it
// runs (summer time begins or ends, NTP or an admin sets it) is no time
// that passed: RingStart moves with the clock, so that the wait keeps its
// length, and a ring still ringing when a wait ended early by a clock put
// back is not recorded a second time. The two clocks agree to well within
// a second otherwise (the day's clock reads in hundredths, and NTP slews
// it slowly), so that much is left as it is.
[[gnu::hot]] void FollowClockSteps() {
  constexpr double kDay = 86400;
  const double passed =
      static_cast<double>(platform::TheClock().MonotonicNs() - RingStartNs) / 1e9;
  // Both readings lie within a day of each other (the wait is at most 255
  // seconds): the step is what is left over a whole number of days.
  double step = ClockSeconds() - (RingStart + passed);
  while (step > kDay / 2) step -= kDay;
  while (step <= -kDay / 2) step += kDay;
  if (step > -1 && step < 1) return;
  RingStart += step;
  if (RingStart < 0) RingStart += kDay;
  if (RingStart >= kDay) RingStart -= kDay;
}

// Milliseconds of the post-ring wait's pauses from the one about to begin
// until a pass changes what the user sees: the pass that draws the bullets
// after their step, or the end of the wait, whichever comes first. Passes
// between them draw the bullets where they already are.
[[gnu::hot]] unsigned PostRingQuietMs() {
  const int passes = AnimTick == 0 ? 1 : kPassesPerStep + 1 - AnimTick;
  unsigned ms = SleepsUntilWoken() ? platform::kUntilWoken
                                   : static_cast<unsigned>(passes) * kPostRingPassMs;
  // The clock shows hundredths, so the end is known to a hundredth: the
  // pauses sleep through to a hundredth before it and go on at their own
  // pace from there.
  const double now = ClockSeconds();
  const double start = platform::DayStartBefore(RingStart, now);
  const double left_ms = (start + WaitSeconds - now) * 1000 - 10;
  if (left_ms < ms) ms = left_ms > 0 ? static_cast<unsigned>(left_ms) : 0;
  return ms;
}

// The bullets come back to the frame every 19 steps: passes a whole run
// apart leave the same picture.
constexpr int kPassesPerRun = 19 * kPassesPerStep;

// After a pause that slept through: the passes whose pauses it covered are
// done in one step. They draw the bullets where they are and would find no
// key (one would have ended the sleep): only the bullets' count moves on.
// The pass that steps the bullets, and with it the pass that shows them
// moved, are left to run, and none is skipped once the wait is over.
[[gnu::hot]] void CatchUpPostRingPasses() {
  FollowClockSteps();
  if (WaitElapsed(RingStart, WaitSeconds)) return;
  const bool seen = !platform::NobodyAttends();
  const std::int64_t most = !seen ? INT64_MAX : AnimTick == 0 ? 0 : kPassesPerStep - 1 - AnimTick;
  std::int64_t passes = platform::SkipSleptDelays(kPostRingPassMs, most);
  if (passes > kPassesPerRun) passes = 1 + (passes - 1) % kPassesPerRun;
  while (passes > 0) {
    PostRingPass();
    --passes;
    // Until the pass that steps them, the passes after one that did not
    // draw the bullets where it drew them, which changes no cell: only
    // their count moves on. (One replay each cost a woken stretch of the
    // wait some fifty passes' drawing, most of its work.)
    if (AnimTick == 0) continue;
    const std::int64_t alike = std::min<std::int64_t>(passes, kPassesPerStep - 1 - AnimTick);
    AnimTick = static_cast<std::uint8_t>(AnimTick + alike);
    passes -= alike;
  }
}

// True when a key (or a stop) ended the wait early: the monitor is about
// to end, and a Ring Indicator still held must not be recorded again at
// each of the cycle's remaining polls before the key is looked at.
[[gnu::hot]] bool HandleRing() {
  ScreenWrite(BulletText(), 4, MarkerCol, 9);
  ScreenWrite(" ", 2, 21, 15);
  ScreenWrite(" ", 2, 59, 15);
  ScreenWrite("RING DETECTED ", 1, 34, 141);
  // One reading for the whole record of the ring.
  const platform::LocalTime at = platform::TheClock().Now();
  AppendRingLog(at);
  ShowRingHistory(at);
  CallerIdRingRecorded();
  RingStart = ClockSeconds();
  RingStartNs = platform::TheClock().MonotonicNs();
  OuterRightCol = 61;
  OuterLeftCol = 19;
  AnimTick = 0;
  bool key = false;
  for (;;) {
    PostRingPass();
    CallerIdPoll();
    CallsWatch();
    CallerIdTick();
    key = KeyWaiting();
    if (key) break;
    FollowClockSteps();
    if (WaitElapsed(RingStart, WaitSeconds)) break;
    // Nothing the passes look at is on the line: only a key or a stop ends
    // the stretch early.
    NothingShowsFor(PostRingQuietMs(), false);
    DelayMs(kPostRingPassMs);
    CatchUpPostRingPasses();
  }
  ScreenClearBlock(1, 2, 19, 2, ' ', 15);
  ScreenClearBlock(61, 2, 80, 2, ' ', 15);
  ScreenWrite("MONITOR MODE  ", 1, 34, 15);
  if (Parts != nullptr && Parts->notifiers != nullptr) Parts->notifiers->Watching();
  return key;
}

[[gnu::hot]] void EndOfCycle() {
  ++SpinPhase;
  if (++AnimTick > 1) {
    MarkerCol = static_cast<std::uint8_t>(MarkerRight ? MarkerCol + 1 : MarkerCol - 1);
    AnimTick = 0;
  }
  if (MarkerCol > 60) {
    ScreenWrite(BulletText(), 4, MarkerCol - 1, 9);
    MarkerCol = 59;
    MarkerRight = false;
  }
  if (MarkerCol < 20) {
    ScreenWrite(BulletText(), 4, MarkerCol + 1, 9);
    MarkerCol = 21;
    MarkerRight = true;
  }
  if (MarkerRight && MarkerCol > 20) {
    ScreenWrite(BulletText(), 4, MarkerCol - 1, 9);
  } else {
    ScreenWrite(BulletText(), 4, MarkerCol + 1, 9);
  }
  WatchLine();
  ScreenWrite(CircleText(), 4, MarkerCol, LineLost ? kMarkerLostAttr : kMarkerAttr);
  if (SpinPhase > 3) SpinPhase = 0;
  ScreenWrite(Glyph(LeftSpinGlyphs), 2, 21, 14);
  ScreenWrite(Glyph(RightSpinGlyphs), 2, 59, 14);
}

}  // namespace

[[gnu::hot]] void MonitorLoop() {
  MarkerRight = true;
  AnimTick = 0;
  MarkerCol = 20;
  SpinPhase = 0;
  LineLost = false;
  TroubleShown.clear();
  ScreenFill(41, kBullet, 4, 20, 9);
  CursorMoveTo(1, 5);
  while (!KeyWaiting()) {
    for (PollCount = 0; PollCount < kPollsPerCycle; ++PollCount) {
      const bool ring = ComRing(ActivePort);
      // The call is known before its ring is recorded, so that the ring's
      // facts carry the call's caller.
      CallsWatch();
      if (ring && HandleRing()) break;
      CallerIdPoll();
      // Until the cycle's end only a ring would show (its caller comes
      // with it), and with none now only a change of the line brings one.
      // Only the cycle's first poll, just after its end looked at the
      // keyboard, the stop and the line, sleeps until woken: one that
      // follows a ring, or a wait that something cut short, sleeps no
      // further than the cycle's end, where that is looked at again.
      const bool until_woken = PollCount == 0 && SleepsUntilWoken();
      if (!ring) {
        NothingShowsFor(until_woken ? platform::kUntilWoken
                                    : static_cast<unsigned>(kPollsPerCycle - PollCount));
      }
      DelayMs(1);
      if (!platform::DelaySleptThrough()) continue;
      if (until_woken) {
        // Unseen, the cycles slept through are folded into this one, which
        // ends at once with what woke the program: the line is looked at by
        // the next cycle's first poll, a stop and a lost line at its end.
        platform::SkipSleptDelays(1, INT64_MAX);
        PollCount = kPollsPerCycle - 1;
        continue;
      }
      // The polls whose waits that one slept through would each find what
      // the next poll finds, since nothing woke the program before their
      // time: they are done in one step. Woken before the cycle's end, by
      // a ring say, the poll at the time of waking still runs; slept to
      // the end, the cycle ends at once.
      const int left = kPollsPerCycle - 1 - PollCount;
      if (left > 0) PollCount = static_cast<std::uint16_t>(PollCount + platform::SkipSleptDelays(1, left));
    }
    EndOfCycle();
    CallerIdTick();
  }
}
