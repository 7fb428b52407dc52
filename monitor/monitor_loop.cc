#include <unistd.h>

#include <cstdint>
#include <string>

#include "clocktext/clocktext.h"
#include "monitor/call_watch.h"
#include "monitor/monitor.h"
#include "notify/notifiers.h"
#include "platform/dos/clock.h"
#include "platform/dos/exit.h"
#include "platform/dos/journal.h"
#include "platform/screen/screen_kit.h"

using platform::NothingShowsFor;

namespace {

constexpr std::uint8_t kBullet = 0x07;
constexpr std::uint8_t kCircle = 0x09;
constexpr std::string_view kBulletText = "\x07";
constexpr std::string_view kCircleText = "\x09";

constexpr char LeftSpinGlyphs[4] = {'\xB3', '/', '\xC4', '\\'};
constexpr char RightSpinGlyphs[4] = {'\\', '\xC4', '/', '\xB3'};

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

std::string_view Glyph(const char (&table)[4]) { return {&table[SpinPhase], 1}; }

void PostRingPass() {
  if (OuterRightCol > 79) {
    ScreenWrite(" ", 2, OuterRightCol - 1, 0);
    OuterRightCol = 61;
  }
  if (OuterLeftCol < 1) {
    ScreenWrite(" ", 2, OuterLeftCol + 1, 0);
    OuterLeftCol = 19;
  }
  if (OuterRightCol > 61 && OuterRightCol <= 79) ScreenWrite(" ", 2, OuterRightCol - 1, 0);
  if (OuterLeftCol >= 1 && OuterLeftCol < 19) ScreenWrite(" ", 2, OuterLeftCol + 1, 0);
  ScreenWrite(kBulletText, 2, OuterRightCol, 10);
  ScreenWrite(kBulletText, 2, OuterLeftCol, 10);
  if (++AnimTick >= kPassesPerStep) {
    ++OuterRightCol;
    --OuterLeftCol;
    AnimTick = 0;
  }
}

// Milliseconds of the post-ring wait's pauses from the one about to begin
// until a pass changes what the user sees: the pass that draws the bullets
// after their step, or the end of the wait, whichever comes first. Passes
// between them draw the bullets where they already are.
unsigned PostRingQuietMs() {
  const int passes = AnimTick == 0 ? 1 : kPassesPerStep + 1 - AnimTick;
  unsigned ms = static_cast<unsigned>(passes) * kPostRingPassMs;
  // The clock shows hundredths, so the end is known to a hundredth: the
  // pauses sleep through to a hundredth before it and go on at their own
  // pace from there.
  const double now = ClockSeconds();
  const double start = platform::DayStartBefore(RingStart, now);
  const double left_ms = (start + WaitSeconds - now) * 1000 - 10;
  if (left_ms < ms) ms = left_ms > 0 ? static_cast<unsigned>(left_ms) : 0;
  return ms;
}

// True when a key (or a stop) ended the wait early: the monitor is about
// to end, and a Ring Indicator still held must not be recorded again at
// each of the cycle's remaining polls before the key is looked at.
bool HandleRing() {
  ScreenWrite(kBulletText, 4, MarkerCol, 9);
  ScreenWrite(" ", 2, 21, 15);
  ScreenWrite(" ", 2, 59, 15);
  ScreenWrite("RING DETECTED ", 1, 34, 141);
  // One reading for the whole record of the ring.
  const platform::LocalTime at = platform::TheClock().Now();
  AppendRingLog(at);
  ShowRingHistory(at);
  CallerIdRingRecorded();
  RingStart = ClockSeconds();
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
    if (key || WaitElapsed(RingStart, WaitSeconds)) break;
    // Nothing the passes look at is on the line: only a key or a stop ends
    // the stretch early.
    NothingShowsFor(PostRingQuietMs(), false);
    DelayMs(kPostRingPassMs);
  }
  ScreenClearBlock(1, 2, 19, 2, ' ', 15);
  ScreenClearBlock(61, 2, 80, 2, ' ', 15);
  ScreenWrite("MONITOR MODE  ", 1, 34, 15);
  if (Parts != nullptr && Parts->notifiers != nullptr) Parts->notifiers->Watching();
  return key;
}

void EndOfCycle() {
  ++SpinPhase;
  if (++AnimTick > 1) {
    MarkerCol = static_cast<std::uint8_t>(MarkerRight ? MarkerCol + 1 : MarkerCol - 1);
    AnimTick = 0;
  }
  if (MarkerCol > 60) {
    ScreenWrite(kBulletText, 4, MarkerCol - 1, 9);
    MarkerCol = 59;
    MarkerRight = false;
  }
  if (MarkerCol < 20) {
    ScreenWrite(kBulletText, 4, MarkerCol + 1, 9);
    MarkerCol = 21;
    MarkerRight = true;
  }
  if (MarkerRight && MarkerCol > 20) {
    ScreenWrite(kBulletText, 4, MarkerCol - 1, 9);
  } else {
    ScreenWrite(kBulletText, 4, MarkerCol + 1, 9);
  }
  WatchLine();
  ScreenWrite(kCircleText, 4, MarkerCol, LineLost ? kMarkerLostAttr : kMarkerAttr);
  if (SpinPhase > 3) SpinPhase = 0;
  ScreenWrite(Glyph(LeftSpinGlyphs), 2, 21, 14);
  ScreenWrite(Glyph(RightSpinGlyphs), 2, 59, 14);
}

}  // namespace

void MonitorLoop() {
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
      if (!ring) NothingShowsFor(static_cast<unsigned>(kPollsPerCycle - PollCount));
      DelayMs(1);
    }
    EndOfCycle();
    CallerIdTick();
  }
}
