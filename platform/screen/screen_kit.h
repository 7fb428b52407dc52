// The screen kit: screen, cursor, keyboard test, delay and tone operations
// over the program-wide text page. Rows and columns count from 1; writes go
// straight into video memory, every byte shows as its code-page-437 glyph, a
// text that runs past column 80 goes on in the next row, and the cursor does
// not move.
#ifndef BELLSCAN_PLATFORM_SCREEN_SCREEN_KIT_H_
#define BELLSCAN_PLATFORM_SCREEN_SCREEN_KIT_H_

#include <cstdint>
#include <string_view>

#include "platform/screen/video.h"

void ScreenWrite(std::string_view text, int row, int column, TextAttr attr);
void ScreenFill(int count, std::uint8_t glyph, int row, int column, TextAttr attr);
void ScreenClearBlock(int left, int top, int right, int bottom, std::uint8_t glyph,
                      TextAttr attr);
void ScreenFrame(int left, int top, int right, int bottom, TextAttr frame_attr,
                 TextAttr header_attr, std::string_view header);
void ScreenCenter(std::string_view text, int row, TextAttr attr);
void ScreenClear();

void CursorHide();
// position = row * 256 + column; shape = start scan line * 256 + end scan line.
void CursorSave(std::uint16_t& position, std::uint16_t& shape);
void CursorRestore(std::uint16_t position, std::uint16_t shape);
void CursorMoveTo(int column, int row);

bool KeyWaiting();
void DelayMs(unsigned ms);
void ToneStart(unsigned hertz);
void ToneStop();

namespace platform {

// Something to run whenever the program waits (DelayMs) or looks at the
// keyboard: the modelled PC uses it to move its hardware on. One at a time.
using IdleHook = void (*)();
void SetIdleHook(IdleHook hook);

// Asked before a wait that may sleep through a stretch in which only a
// change of a line would show: true when every line wakes the program's
// waits when it changes (see Line::HowWatched). Without a test, such waits
// sleep to their deadlines.
using LinesWakeTest = bool (*)();
void SetLinesWakeTest(LinesWakeTest test);
// For the lines that do not wake the waits: takes a look at them now, as a
// sample of their inputs would, and says whether it found them as the
// machine last saw them, with nothing of theirs waiting to be handed on.
// With one, such a stretch is slept a millisecond at a time with a look
// after each, instead of each of its waits returning to the program.
using LinesLookTest = bool (*)();
void SetLinesLookTest(LinesLookTest test);

// Said just before a DelayMs: nothing the user sees changes in the next ms
// milliseconds of waits, counted from the start of this one, unless
// something wakes the program (a key, a stop signal, a wake source, and
// with line_changes_show a change of a line too). The wait may then sleep
// through the whole stretch in one; the waits it slept through return at
// once afterwards, so that polls between them still run, and the waits
// add up to the same time as when each was waited in turn. Holds for the
// next wait only.
void NothingShowsFor(unsigned ms, bool line_changes_show = true);
// For NothingShowsFor: until something wakes the program, however long.
inline constexpr unsigned kUntilWoken = ~0u;

// Just after a DelayMs(ms) that slept through a stretch: the waits of ms
// that would follow it and return at once, their deadlines passed, up to
// `most`, are taken as done, and their number returned. A caller whose
// passes between the waits change nothing it shows skips that many passes
// in one step: nothing woke the program during them, so they would have
// found what the next pass finds.
std::int64_t SkipSleptDelays(unsigned ms, std::int64_t most);
// Whether the last DelayMs was let sleep through the stretch NothingShowsFor
// gave it: false when no stretch was given, or a line that changes
// unannounced had it wait to its own deadline.
bool DelaySleptThrough();

// True when nobody can see the screen or type on the keyboard (a service):
// what is drawn and the key tests come to nothing.
bool NobodyAttends();

}  // namespace platform

#endif  // BELLSCAN_PLATFORM_SCREEN_SCREEN_KIT_H_
